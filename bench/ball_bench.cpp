// Speed of the ball engine on full-size 1920 x 1080 frames: detection through the tile grid (one
// tile per run and eight per run), through a whole-frame model, one camera-estimator step, and
// filling a whole-frame model's input from a frame.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <optional>

#include <opencv2/imgproc.hpp>

#include "media/ball/camera.hpp"
#include "media/ball/detector.hpp"
#include "media/ball/yolox.hpp"

namespace {

using namespace kestrova::media::ball;

std::filesystem::path model(const char* name) {
  return std::filesystem::path(KESTROVA_MODEL_DIR) / name;
}

// A pitch with a ball and two shirt-coloured figures over fine grass texture.
cv::Mat match_frame() {
  cv::Mat frame(1080, 1920, CV_8UC3, cv::Scalar(50, 140, 60));
  cv::Mat noise(1080, 1920, CV_8UC3);
  cv::RNG rng(7);
  rng.fill(noise, cv::RNG::UNIFORM, 0, 40);
  cv::GaussianBlur(noise, noise, cv::Size(0, 0), 2.0);
  frame += noise;
  cv::line(frame, {0, 700}, {1920, 720}, cv::Scalar(235, 235, 235), 3);
  cv::circle(frame, {1234, 567}, 6, cv::Scalar(255, 255, 255), cv::FILLED, cv::LINE_AA);
  cv::rectangle(frame, cv::Rect(790, 350, 20, 22), cv::Scalar(40, 40, 220), cv::FILLED);
  cv::rectangle(frame, cv::Rect(1190, 560, 16, 18), cv::Scalar(220, 60, 40), cv::FILLED);
  return frame;
}

// The frame moved `dx` pixels to the right.
cv::Mat panned(const cv::Mat& frame, double dx) {
  cv::Mat moved;
  const cv::Mat m = (cv::Mat_<double>(2, 3) << 1, 0, dx, 0, 1, 0);
  cv::warpAffine(frame, moved, m, frame.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
  return moved;
}

void detect(benchmark::State& state, TileInference layout,
            std::optional<WholeFrameRequest> request) {
  auto detector = BallDetector::open_with_frame(model("yolox_s.onnx"), KESTROVA_BENCH_ORT_LIBRARY,
                                                Execution::Cpu, layout, request);
  if (!detector) {
    state.SkipWithError(detector.error().text().c_str());
    return;
  }
  const cv::Mat frame = match_frame();
  // The runtime's first run prepares its kernels; it is not part of the steady state.
  if (auto warm = detector->frame(frame); !warm) {
    state.SkipWithError(warm.error().text().c_str());
    return;
  }
  for (auto _ : state) {
    auto found = detector->frame(frame);
    if (!found) {
      state.SkipWithError(found.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(found->data());
  }
}

void BM_TileDetectionSingle(benchmark::State& state) {
  detect(state, TileInference::Single, std::nullopt);
}
BENCHMARK(BM_TileDetectionSingle)->Unit(benchmark::kMillisecond);

void BM_TileDetectionBatchEight(benchmark::State& state) {
  detect(state, TileInference::BatchEight, std::nullopt);
}
BENCHMARK(BM_TileDetectionBatchEight)->Unit(benchmark::kMillisecond);

void BM_WholeFrameDetectionTiny(benchmark::State& state) {
  detect(state, TileInference::WholeTiny,
         WholeFrameRequest{model("yolox_tiny.onnx"), 1920, 1080, std::nullopt, std::nullopt,
                           TileInference::WholeTiny});
}
BENCHMARK(BM_WholeFrameDetectionTiny)->Unit(benchmark::kMillisecond);

// One update on a frame panned from the previous one; state.range(0) selects compact mode.
void BM_CameraStep(benchmark::State& state) {
  const bool compact = state.range(0) != 0;
  const cv::Mat base = match_frame();
  const cv::Mat frames[2] = {base, panned(base, 3.0)};
  CameraEstimator camera(compact);
  std::size_t k = 0;
  for (auto _ : state) {
    auto step = camera.update(frames[k++ % 2]);
    if (!step) {
      state.SkipWithError(step.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(step->from_previous);
  }
}
BENCHMARK(BM_CameraStep)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The frame's bytes into the planes of a 1920 x 1088 input, the rows below it padded.
void BM_FillWholeFrameInput(benchmark::State& state) {
  const cv::Mat frame = match_frame();
  const std::span<const std::uint8_t> bytes(frame.data, frame.total() * frame.elemSize());
  std::vector<float> input(3 * 1088 * 1920);
  for (auto _ : state) {
    auto filled = fill_input(input, bytes, 1920, 1080, 0, 0, 1088, 1920);
    if (!filled) {
      state.SkipWithError(filled.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(input.data());
  }
}
BENCHMARK(BM_FillWholeFrameInput)->Unit(benchmark::kMillisecond);

}  // namespace
