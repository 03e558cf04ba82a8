// Speed of the real nano detector (the model beside the repository) on a real photograph scaled to
// 1920 x 1080 and 1280 x 720: one whole-frame ball detection, and one run of the people detector's
// full-frame pass. Skipped when the model or the photograph is missing.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "media/ball/detector.hpp"
#include "media/ball/model_rewrite.hpp"
#include "media/ball/people_detector.hpp"
#include "project/atomic_file.hpp"

namespace {

using namespace kestrova::media::ball;
namespace fs = std::filesystem;

const fs::path& nano_model() {
  static const fs::path path = fs::path(KESTROVA_BENCH_REAL_MODEL_DIR) / "yolox_nano.onnx";
  return path;
}

// The nano model with its input redeclared to 640 x 640 (tile and people model), made once.
std::expected<fs::path, std::string> tile_model() {
  const fs::path target = fs::path(KESTROVA_BENCH_CLIP_DIR) / "yolox_nano_640.onnx";
  if (fs::exists(target)) return target;
  auto text = kestrova::project::read_file(nano_model());
  if (!text) return std::unexpected(text.error().describe());
  auto resized = resized_model(Bytes(text->begin(), text->end()), 640, 640);
  if (!resized) return std::unexpected(resized.error().text());
  fs::create_directories(target.parent_path());
  const fs::path part = target.string() + "." + std::to_string(::getpid());
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(resized->data()),
              static_cast<std::streamsize>(resized->size()));
  }
  fs::rename(part, target);
  return target;
}

// darknet's kite photograph (people on a beach) at the given size; empty when it is missing.
cv::Mat photograph(int width, int height) {
  const cv::Mat picture =
      cv::imread((fs::path(KESTROVA_BENCH_DARKNET_SAMPLES_DIR) / "kite.jpg").string());
  if (picture.empty()) return {};
  cv::Mat frame;
  cv::resize(picture, frame, cv::Size(width, height), 0.0, 0.0, cv::INTER_LINEAR);
  return frame;
}

void BM_RealNanoWholeFrame(benchmark::State& state) {
  const auto width = static_cast<int>(state.range(0));
  const auto height = static_cast<int>(state.range(1));
  const cv::Mat frame = photograph(width, height);
  auto tile = tile_model();
  if (frame.empty() || !fs::exists(nano_model()) || !tile) {
    state.SkipWithError("needs the real yolox_nano.onnx and darknet's kite.jpg");
    return;
  }
  WholeFrameRequest request{nano_model(),
                            static_cast<std::uint32_t>(width),
                            static_cast<std::uint32_t>(height),
                            std::nullopt,
                            std::nullopt,
                            TileInference::WholeNano};
  auto detector = BallDetector::open_with_frame(*tile, KESTROVA_BENCH_ORT_LIBRARY, Execution::Cpu,
                                                TileInference::WholeNano, request);
  if (!detector) {
    state.SkipWithError(detector.error().text().c_str());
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
BENCHMARK(BM_RealNanoWholeFrame)
    ->Args({1920, 1080})
    ->Args({1280, 720})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_RealNanoPeopleFullFrame(benchmark::State& state) {
  const cv::Mat frame =
      photograph(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  auto tile = tile_model();
  if (frame.empty() || !tile) {
    state.SkipWithError("needs the real yolox_nano.onnx and darknet's kite.jpg");
    return;
  }
  // The first run builds the session for this frame size.
  if (auto warm = predict(PeopleSlot::Full, *tile, KESTROVA_BENCH_ORT_LIBRARY, frame); !warm) {
    state.SkipWithError(warm.error().text().c_str());
    return;
  }
  for (auto _ : state) {
    auto found = predict(PeopleSlot::Full, *tile, KESTROVA_BENCH_ORT_LIBRARY, frame);
    if (!found) {
      state.SkipWithError(found.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(found->data());
  }
}
BENCHMARK(BM_RealNanoPeopleFullFrame)
    ->Args({1920, 1080})
    ->Args({1280, 720})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
