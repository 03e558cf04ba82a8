// Speed of the Explain people detector on full-size 1920 x 1080 frames: one detection (the
// letterboxed pass, then the frame at its own size since the players are small) and one
// refinement of the small players it found.
#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>

#include <opencv2/imgproc.hpp>

#include "media/ball/people_detector.hpp"
#include "media/ball/people_refine.hpp"

namespace {

using namespace kestrova::media::ball;

const std::filesystem::path& people_model() {
  static const auto path = std::filesystem::path(KESTROVA_MODEL_DIR) / "yolox_s.onnx";
  return path;
}

// Grass with fine texture and twelve red and blue players of broadcast size (60 to 150 rows).
cv::Mat players_frame() {
  cv::Mat frame(1080, 1920, CV_8UC3, cv::Scalar(50, 140, 60));
  cv::Mat noise(1080, 1920, CV_8UC3);
  cv::RNG rng(11);
  rng.fill(noise, cv::RNG::UNIFORM, 0, 30);
  frame += noise;
  for (int i = 0; i < 12; ++i) {
    const int x = 150 + 140 * i;
    const int feet = 420 + 100 * (i % 6);
    const int h = static_cast<int>(0.1216 * feet + 33.9);
    const int w = h / 3;
    const cv::Scalar shirt = i % 2 ? cv::Scalar(215, 70, 40) : cv::Scalar(40, 40, 215);
    cv::rectangle(frame, cv::Rect(x - w / 2, feet - h + h / 8, w, 3 * h / 8), shirt, cv::FILLED);
    cv::rectangle(frame, cv::Rect(x - w / 2, feet - h / 2, w, h / 2), cv::Scalar(30, 30, 30),
                  cv::FILLED);
  }
  return frame;
}

void BM_PeopleDetect1080p(benchmark::State& state) {
  const cv::Mat frame = players_frame();
  if (auto warm = detect(people_model(), KESTROVA_BENCH_ORT_LIBRARY, frame); !warm) {
    state.SkipWithError(warm.error().text().c_str());
    return;
  }
  for (auto _ : state) {
    auto found = detect(people_model(), KESTROVA_BENCH_ORT_LIBRARY, frame);
    if (!found) {
      state.SkipWithError(found.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(found->data());
  }
}
BENCHMARK(BM_PeopleDetect1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PeopleRefine1080p(benchmark::State& state) {
  const cv::Mat frame = players_frame();
  const auto found = detect(people_model(), KESTROVA_BENCH_ORT_LIBRARY, frame);
  if (!found) {
    state.SkipWithError(found.error().text().c_str());
    return;
  }
  const std::atomic<bool> idle{false};
  for (auto _ : state) {
    auto boxes = *found;
    if (auto ok = refine(people_model(), KESTROVA_BENCH_ORT_LIBRARY, frame, boxes, idle); !ok) {
      state.SkipWithError(ok.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(boxes.data());
  }
  state.counters["windows"] =
      static_cast<double>(people::refine_tiles(*found, static_cast<std::uint64_t>(frame.cols),
                                               static_cast<std::uint64_t>(frame.rows))
                              .size());
}
BENCHMARK(BM_PeopleRefine1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
