// Whole-video ball tracking: the clip's frames are scanned once (or the scan is taken from the
// ball cache) and, while the scan goes on, every camera shot is cut out as soon as its last frame
// is in, seeded (the user's click in its shot, automatic seeds elsewhere, after a re-detection of
// the shot's frames when need be), solved and handed to the caller at once.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "media/ball/cache.hpp"
#include "media/ball/detector.hpp"
#include "media/ball/scan.hpp"
#include "media/ball/track.hpp"
#include "media/error.hpp"
#include "project/ball.hpp"
#include "project/time.hpp"

namespace kestrova::media::ball::whole {

// The variants of WholeTrackUpdate.
namespace whole_track_update {
// The fraction of the clip's frames scanned.
struct Progress {
  float fraction = 0.0f;

  bool operator==(const Progress&) const = default;
};
// One finished shot; start is its first frame's time, end the time of the frame after its last.
struct Partial {
  std::vector<project::BallSample> samples;
  project::BallPath path;  // holds the shot's own PitchShot
  project::Ticks start;
  project::Ticks end;

  bool operator==(const Partial&) const = default;
};
}  // namespace whole_track_update

struct WholeTrackUpdate {
  using Progress = whole_track_update::Progress;
  using Partial = whole_track_update::Partial;

  std::variant<Progress, Partial> value;

  bool operator==(const WholeTrackUpdate&) const = default;
};

// "Progress" or "Partial".
std::string_view name_of(const WholeTrackUpdate& update);

using UpdateCallback = std::function<void(WholeTrackUpdate)>;

// The scan's frames [start, end) as a scan of their own, plus, with `cut_frame`, the frame at end
// with no detections and no people but its own camera step. The key gets ":whole-shot" appended to
// its source revision, the first frame moved by start; pruned frames stay absolute, crop frames are
// renumbered from start and the shot is calibrated afresh. The caller keeps start ≤ end ≤ the
// frames in base (and people), and end + cut_frame ≤ the camera steps.
BallScan shot_scan(const BallScan& scan, std::size_t start, std::size_t end, bool cut_frame);

// The confident detection (score ≥ 0.5) whose chain of links (score ≥ 0.3, nearest within
// min(60, max(12, 2.5 × width)) pixels, up to three frames either side, at least five frames in
// all, along which the ball moves at least its width) has the highest mean score, the earliest of
// equals; none when no detection qualifies. Fails with "Invalid camera transforms for this shot"
// when the camera steps cannot be chained.
std::expected<std::optional<SeedPoint>, MediaError> automatic_seed(const BallScan& scan);

// What solving a seeded shot gives.
struct ShotSolve {
  std::vector<project::BallSample> samples;
  project::BallPath path;
  std::array<double, 2> seed_point{};  // frame pixels
};

// Solves one shot scan from a seed. The tracker's is window_solver; tests put in their own.
using ShotSolver = std::function<std::expected<ShotSolve, MediaError>(
    const BallScan& shot, const SeedPoint& seed, BallDetector& detector)>;

// solve_video_window (refinement from the cache or a refine pass, cleaned when the request asks),
// then the solution's project samples and drawing path. While `scanning` is set a refine pass
// refines on one thread, leaving the other cores to the scan, except in the request's last shot,
// which nothing is left to scan beside; otherwise on pipelined_refiners().
ShotSolver window_solver(const TrackRequest& request, const BallCache& cache,
                         const std::atomic<bool>& cancel, const std::atomic<bool>& scanning);

// The frame callback of a whole-video scan: after frame k − 1 has joined the scan, closes the
// shots that end there (at a cut, then at the last frame), solves and hands each over as a
// Partial, then reports Progress k ÷ count. Reads the scan's first k frames only, so a stored scan
// replays through it exactly as a scan being built.
//
// With a detector of its own handed over (solve_beside), a shot is cut out on the calling thread
// and seeded, rescued and solved on a worker thread while the scan goes on. The updates still
// reach the callback on the calling thread in the same order, each Progress held back behind the
// Partial of a shot still being solved; finish() waits for the last shot.
class WholeVideoFrameHandler {
 public:
  // `key` is the whole range's scan key; `request` gives the seed and the paths of a rescue.
  WholeVideoFrameHandler(const TrackRequest& request, const ScanKey& key, const BallCache& cache,
                         const std::atomic<bool>& cancel, ShotSolver solve,
                         UpdateCallback on_update);
  ~WholeVideoFrameHandler();
  WholeVideoFrameHandler(const WholeVideoFrameHandler&) = delete;
  WholeVideoFrameHandler& operator=(const WholeVideoFrameHandler&) = delete;

  // Solves the shots closed from now on with `detector` on a worker thread.
  void solve_beside(BallDetector detector);

  std::expected<void, MediaError> step(const BallScan& scan, std::uint64_t done,
                                       BallDetector& detector);

  // Waits for the shots handed to the worker and delivers the updates held back; the first error
  // of a shot, if any.
  std::expected<void, MediaError> finish();

  // The result so far: model, cut times, joined path and the seed as tracked (complete for the
  // frames stepped once finish() has returned).
  const VideoTrack& track() const { return track_; }

 private:
  struct Shot;
  struct Worker;

  std::expected<void, MediaError> close_shot(const BallScan& scan, std::size_t start,
                                             std::size_t end, bool cut_frame,
                                             BallDetector& detector);
  // Seeds and solves a cut-out shot and records it in the track; the shot's Partial.
  std::expected<WholeTrackUpdate, MediaError> solve_shot(BallScan shot, std::size_t start,
                                                         std::size_t end, BallDetector& detector);
  // Re-detects the shot's own frames (not an added cut frame) whole, or takes them from the cache.
  std::expected<std::optional<SeedPoint>, MediaError> rescue(BallScan& shot,
                                                             std::size_t frames_of_shot,
                                                             BallDetector& detector) const;
  void deliver(WholeTrackUpdate update);
  // Delivers the updates whose turn has come; with `wait`, waits for every shot handed over.
  std::expected<void, MediaError> drain(bool wait);

  const TrackRequest& request_;
  const BallCache& cache_;
  const std::atomic<bool>& cancel_;
  ShotSolver solve_;
  UpdateCallback on_update_;
  SeedPoint user_seed_;
  std::size_t shot_start_ = 0;
  std::uint64_t frame_total_ = 0;
  VideoTrack track_;
  std::unique_ptr<Worker> worker_;
};

// Tracks the request's whole range: the scan from the cache (replayed, not stored again) or a
// fresh scan pass in the request's mode, stored once it is complete. `on_update` gets a Partial
// for every shot and a Progress after every frame, the last exactly 1. Fails with the errors of
// the scan key, the cache, the frame sources, the detector and the window solve, "Invalid camera
// transforms for this shot" and Cancelled; Partials sent before a failure stay sent, and a failed
// or cancelled scan stores no whole scan.
std::expected<VideoTrack, MediaError> track_whole_video(const TrackRequest& request,
                                                        BallDetector& detector,
                                                        const BallCache& cache,
                                                        const std::atomic<bool>& cancel,
                                                        const UpdateCallback& on_update);

}  // namespace kestrova::media::ball::whole
