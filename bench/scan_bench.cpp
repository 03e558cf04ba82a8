// Frames per second of the ball scan pass on the synthetic match clip (1920 x 1080), sequential
// and pipelined, next to its two halves alone: decoding with camera estimation (the work of the
// pipelined pass's reading and estimating threads) and detection (the detecting thread's). The
// sequential pass pays for both; `kestrova-devtool ball-speed` prints each stage on its own.
#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "media/ball/camera.hpp"
#include "media/ball/detector.hpp"
#include "media/ball/frames.hpp"
#include "media/ball/scan_pass.hpp"
#include "tools/fixture/fixture_clip.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kestrova::media::ball;

constexpr std::uint64_t kFrames = 60;
const std::atomic<bool> kNoCancel{false};

using Clip = kestrova::fixture::FixtureClip;

struct Setup {
  Clip clip;
  BallDetector detector;
  ScanKey key;
};

std::optional<Setup> setup(benchmark::State& state) {
  auto clip = kestrova::fixture::read_fixture_clip(KESTROVA_BENCH_MATCH_FIXTURE_DIR);
  if (!clip) {
    state.SkipWithError(clip.error().c_str());
    return std::nullopt;
  }
  auto detector = BallDetector::open_with_frame(
      fs::path(KESTROVA_MODEL_DIR) / "yolox_s.onnx", KESTROVA_BENCH_ORT_LIBRARY, Execution::Cpu,
      TileInference::WholeTiny,
      WholeFrameRequest{fs::path(KESTROVA_MODEL_DIR) / "yolox_tiny.onnx", clip->width, clip->height,
                        std::nullopt, std::nullopt, TileInference::WholeTiny});
  if (!detector) {
    state.SkipWithError(detector.error().text().c_str());
    return std::nullopt;
  }
  ScanKey key;
  key.model_hash = detector->model_hash;
  key.first_frame = 0;
  key.count = kFrames;
  key.dims = {clip->width, clip->height};
  key.fps = {25, 1};
  return Setup{*clip, std::move(*detector), key};
}

std::optional<VideoFrames> open(benchmark::State& state, const Setup& s) {
  auto frames = VideoFrames::open("ffmpeg", s.clip.video, s.key);
  if (!frames) {
    state.SkipWithError(frames.error().text().c_str());
    return std::nullopt;
  }
  return std::move(*frames);
}

void finish(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kFrames));
  state.counters["fps"] = benchmark::Counter(
      static_cast<double>(state.iterations() * static_cast<std::int64_t>(kFrames)),
      benchmark::Counter::kIsRate);
}

// The decoding thread's work alone: read each frame and compute its camera step.
void BM_ScanDecodeAndCamera(benchmark::State& state) {
  auto s = setup(state);
  if (!s) return;
  for (auto _ : state) {
    auto frames = open(state, *s);
    if (!frames) return;
    CameraEstimator camera;
    for (std::uint64_t i = 0; i < kFrames; ++i) {
      auto frame = frames->frame(static_cast<std::int64_t>(i));
      auto step = frame ? camera.update(*frame) : std::unexpected(frame.error());
      if (!step) {
        state.SkipWithError(step.error().text().c_str());
        return;
      }
      benchmark::DoNotOptimize(step->from_previous);
    }
  }
  finish(state);
}
BENCHMARK(BM_ScanDecodeAndCamera)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The detecting thread's work alone, on frames decoded beforehand.
void BM_ScanDetection(benchmark::State& state) {
  auto s = setup(state);
  if (!s) return;
  auto frames = open(state, *s);
  if (!frames) return;
  std::vector<cv::Mat> decoded;
  for (std::uint64_t i = 0; i < kFrames; ++i) {
    auto frame = frames->frame(static_cast<std::int64_t>(i));
    if (!frame) {
      state.SkipWithError(frame.error().text().c_str());
      return;
    }
    decoded.push_back(std::move(*frame));
  }
  for (auto _ : state) {
    for (const cv::Mat& frame : decoded) {
      auto found = s->detector.frame(frame);
      if (!found) {
        state.SkipWithError(found.error().text().c_str());
        return;
      }
      benchmark::DoNotOptimize(s->detector.take_people());
    }
  }
  finish(state);
}
BENCHMARK(BM_ScanDetection)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// state.range(0): 0 sequential, 1 pipelined.
void BM_ScanPass(benchmark::State& state) {
  auto s = setup(state);
  if (!s) return;
  for (auto _ : state) {
    auto frames = open(state, *s);
    if (!frames) return;
    auto scan = state.range(0) == 0
                    ? scan_frames(s->key, *frames, s->detector, kNoCancel, std::nullopt, nullptr)
                    : scan_pipelined(s->key, std::move(*frames), s->detector, kNoCancel,
                                     std::nullopt, nullptr);
    if (!scan) {
      state.SkipWithError(scan.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(scan->base.data());
  }
  finish(state);
}
BENCHMARK(BM_ScanPass)
    ->ArgName("pipelined")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
