#include "media/ball/window_solve.hpp"

#include <utility>

#include "media/ball/frames.hpp"
#include "media/ball/refine.hpp"
#include "media/ball/scan_mode.hpp"
#include "media/ball/stage_timings.hpp"

namespace kestrova::media::ball {

namespace {

void record(const BallDetector& detector, Stage stage, StageTimings::Clock::time_point start) {
  if (detector.timings) detector.timings->record(stage, start);
}

// Decodes the frames around a first path and re-detects there; stores the result.
std::expected<RefinedDetections, MediaError> refine_and_store(
    const TrackRequest& request, const BallScan& scan, const SeedPoint& seed,
    BallDetector& detector, const BallCache& cache, const std::atomic<bool>& cancel,
    const std::function<void(float)>& progress, std::size_t refiners) {
  auto frames = VideoFrames::for_mode(request.ffmpeg, request.video, scan.key, request.mode);
  if (!frames) return std::unexpected(frames.error());
  frames->timed(detector.timings);

  const auto start = StageTimings::Clock::now();
  auto initial = refinement_window(scan, seed);
  if (!initial) return std::unexpected(initial.error());
  record(detector, Stage::Solve, start);

  const PathSpan span{initial->first, initial->last};
  auto refinement =
      is_pipelined(request.mode)
          ? refine_pipelined(*std::move(frames), scan.key, initial->samples, span, detector, cancel,
                             progress, refiners)
          : refine(*frames, scan.key, initial->samples, span, detector, cancel, progress);
  if (!refinement) return std::unexpected(refinement.error());
  if (auto stored = cache.store_refinement(scan.key, seed, refinement->detections); !stored) {
    return std::unexpected(stored.error());
  }
  return std::move(refinement->detections);
}

}  // namespace

std::expected<TrackSolution, MediaError> solve_video_window(
    const TrackRequest& request, const BallScan& scan, const SeedPoint& seed,
    BallDetector& detector, const BallCache& cache, const std::atomic<bool>& cancel,
    const std::function<void(float)>& progress, std::size_t refiners) {
  auto cached = cache.load_refinement(scan.key, seed);
  if (!cached) return std::unexpected(cached.error());
  RefinedDetections refined;
  if (*cached) {
    refined = std::move(**cached);
  } else {
    auto fresh = refine_and_store(request, scan, seed, detector, cache, cancel, progress, refiners);
    if (!fresh) return std::unexpected(fresh.error());
    refined = std::move(*fresh);
  }

  if (auto running = check_cancel(cancel); !running) return std::unexpected(running.error());
  const auto start = StageTimings::Clock::now();
  auto solution = solve_cached(scan, seed, refined);
  if (!solution) return std::unexpected(solution.error());
  if (request.clean_path) solution->clean_path();
  record(detector, Stage::Solve, start);
  return solution;
}

}  // namespace kestrova::media::ball
