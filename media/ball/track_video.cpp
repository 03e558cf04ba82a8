#include "media/ball/track_video.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "media/ball/frames.hpp"
#include "media/ball/guided.hpp"
#include "media/ball/scan_key.hpp"
#include "media/ball/scan_mode.hpp"
#include "media/ball/scan_pass.hpp"
#include "media/ball/window_solve.hpp"
#include "project/numeric.hpp"

namespace kestrova::media::ball {

namespace {

// Scans the key's frames and stores the scan; the frame source is gone when this returns.
std::expected<BallScan, MediaError> scan_and_store(const TrackRequest& request, const ScanKey& key,
                                                   BallDetector& detector, const BallCache& cache,
                                                   const std::atomic<bool>& cancel,
                                                   const std::function<void(float)>& progress) {
  auto frames = VideoFrames::for_mode(request.ffmpeg, request.video, key, request.mode);
  if (!frames) return std::unexpected(frames.error());
  frames->timed(detector.timings);
  const SeedPoint seed = video_seed(request.seed, key);
  std::optional<GuidedScan> guided = guide(request.mode, seed, key.fps);
  auto scan =
      is_pipelined(request.mode)
          ? scan_pipelined(key, *std::move(frames), detector, cancel, std::move(guided),
                           scan_progress(progress))
          : scan_frames(key, *frames, detector, cancel, std::move(guided), scan_progress(progress));
  if (!scan) return std::unexpected(scan.error());
  if (auto stored = cache.store(*scan); !stored) return std::unexpected(stored.error());
  return scan;
}

template <typename T>
void keep(std::vector<T>& list, std::size_t offset, std::size_t count) {
  const std::size_t from = std::min(offset, list.size());
  const std::size_t to = std::min(offset + count, list.size());
  list = std::vector<T>(std::make_move_iterator(list.begin() + static_cast<std::ptrdiff_t>(from)),
                        std::make_move_iterator(list.begin() + static_cast<std::ptrdiff_t>(to)));
}

}  // namespace

std::expected<BallScan, MediaError> cut_scan(BallScan scan, std::int64_t first_frame,
                                             std::int64_t last_frame) {
  const std::int64_t frames = project::sat_add(project::sat_sub(last_frame, first_frame), 1);
  const std::int64_t offset = project::sat_sub(first_frame, scan.key.first_frame);
  if (frames <= 0 || offset < 0 || static_cast<std::uint64_t>(frames) > scan.key.count ||
      static_cast<std::uint64_t>(offset) > scan.key.count - static_cast<std::uint64_t>(frames)) {
    return std::unexpected(
        MediaError::process("The shared ball scan does not cover the track window"));
  }
  const auto o = static_cast<std::uint64_t>(offset);
  const auto n = static_cast<std::uint64_t>(frames);
  if (o == 0 && n == scan.key.count) return scan;

  scan.crop_frames = scan.crops_in(o, o + n);
  keep(scan.base, o, n);
  keep(scan.camera, o, n);
  if (scan.people) keep(*scan.people, o, n);
  scan.pitch_scales.clear();
  scan.calibrate_shots();
  if (o != 0) scan.key.source_revision += ":camera-origin=" + std::to_string(scan.key.first_frame);
  scan.key.first_frame = first_frame;
  scan.key.count = n;
  return scan;
}

std::expected<VideoTrack, MediaError> track_video(const TrackRequest& request,
                                                  BallDetector& detector, const BallCache& cache,
                                                  const std::atomic<bool>& cancel,
                                                  const std::function<void(float)>& progress) {
  if (auto running = check_cancel(cancel); !running) return std::unexpected(running.error());
  auto key = configured_scan_key(request, detector, cache, cancel);
  if (!key) return std::unexpected(key.error());

  auto cached = cache.load(*key);
  if (!cached) return std::unexpected(cached.error());
  std::expected<BallScan, MediaError> whole =
      *cached ? std::move(**cached)
              : scan_and_store(request, *key, detector, cache, cancel, progress);
  if (!whole) return std::unexpected(whole.error());

  auto scan = cut_scan(*std::move(whole), request.first_frame, request.last_frame);
  if (!scan) return std::unexpected(scan.error());
  const SeedPoint seed = video_seed(request.seed, scan->key);
  auto solution = solve_video_window(request, *scan, seed, detector, cache, cancel, progress);
  if (!solution) return std::unexpected(solution.error());
  if (progress) progress(1.0f);

  VideoTrack out;
  out.path = solution->drawing_path(*scan);
  out.path.shots = scan->pitch_shots();
  out.seed = project::BallAnchor{
      request.seed.time, normalize(solution->seed_point, scan->key.dims[0], scan->key.dims[1])};
  out.model = scan->key.model_hash;
  return out;
}

}  // namespace kestrova::media::ball
