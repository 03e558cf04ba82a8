// Speed of the ball path solver and the path cleaning over a long window: 15 s at 25 frames per
// second with 12 candidates per frame (the ball, moving clutter and a few parked spots), the
// camera panning, the seed in the middle.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "media/ball/path_post.hpp"
#include "media/ball/solver.hpp"

namespace {

using namespace kestrova::media::ball;

constexpr std::size_t kFrames = 375;
constexpr std::size_t kPerFrame = 12;

Candidates long_window() {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> anywhere(0.0, 1.0);
  std::normal_distribution<double> jitter(0.0, 1.0);
  std::vector<std::vector<Detection>> detections(kFrames);
  std::vector<CameraStep> steps(kFrames);
  double pan = 0.0;
  for (std::size_t f = 0; f < kFrames; ++f) {
    const double t = static_cast<double>(f);
    const double step = 4.0 * std::sin(t / 40.0);
    if (f > 0) steps[f] = {Affine::translation(step, 0.5 * std::cos(t / 25.0)), false};
    pan += step;
    auto& list = detections[f];
    // The ball, missed on every ninth frame.
    if (f % 9 != 4) {
      list.push_back({{600 + 300 * std::sin(t / 60.0) + pan + jitter(rng),
                       500 + 200 * std::cos(t / 45.0) + jitter(rng)},
                      11.0,
                      0.7});
    }
    // Parked spots (a logo, a penalty mark) and clutter anywhere in the frame.
    list.push_back({{200 + pan, 150}, 14.0, 0.8});
    list.push_back({{1500 + pan, 900}, 9.0, 0.6});
    while (list.size() < kPerFrame) {
      list.push_back(
          {{1920 * anywhere(rng), 1080 * anywhere(rng)}, 10.0, 0.05 + 0.5 * anywhere(rng)});
    }
  }
  return *Candidates::create(detections, steps);
}

void BM_SolveLongWindow(benchmark::State& state) {
  const Candidates window = long_window();
  const std::size_t seed = kFrames / 2;
  const auto seed_point = window.frames[seed].front().detection.pos;
  for (auto _ : state) {
    Candidates candidates = window;
    auto path = solve_at(candidates, seed, seed_point, true);
    benchmark::DoNotOptimize(path);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFrames));
}
BENCHMARK(BM_SolveLongWindow)->Unit(benchmark::kMillisecond);

void BM_CleanLongWindow(benchmark::State& state) {
  Candidates candidates = long_window();
  const std::size_t seed = kFrames / 2;
  const auto solved =
      solve_at(candidates, seed, candidates.frames[seed].front().detection.pos, true);
  for (auto _ : state) {
    auto path = solved;
    auto touches = clean(path, candidates.camera);
    benchmark::DoNotOptimize(touches);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFrames));
}
BENCHMARK(BM_CleanLongWindow)->Unit(benchmark::kMillisecond);

}  // namespace
