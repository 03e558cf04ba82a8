// One ball-tracking request for one clip: where the detector's files lie in the application tree,
// how a detector is opened for a clip, and the job that turns a click (and optional in and out
// marks) into a tracking request, runs the click-seeded driver and builds the new BallTrack.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "media/ball/cache.hpp"
#include "media/ball/detector.hpp"
#include "media/ball/runtime.hpp"
#include "media/ball/scan_mode.hpp"
#include "media/ball/track.hpp"
#include "media/ball/whole.hpp"
#include "media/error.hpp"
#include "media/probe.hpp"
#include "project/ball.hpp"
#include "project/model.hpp"
#include "project/storage.hpp"
#include "project/time.hpp"
#include "project/vec2_norm.hpp"

namespace kestrova::app {

// The tile model and the ONNX Runtime library of the application tree.
struct BundledAssets {
  std::filesystem::path model;
  std::filesystem::path runtime;

  bool operator==(const BundledAssets&) const = default;
};

// The running program's own executable; an I/O error when it cannot be located.
std::expected<std::filesystem::path, media::MediaError> running_executable();

// Fails with "Ball tracking requires the bundled app. Build it with scripts/run.sh." unless the
// executable lies in a folder directly inside a folder named exactly "Contents". The model is
// KESTROVA_BALL_MODEL when set (even empty), else Contents/Resources/models/yolox_s.onnx; the
// runtime is Contents/Frameworks/libonnxruntime-compat.so. A missing file fails with "{} is
// missing at {}" ("Ball model" first, then "ONNX Runtime"). Nothing is remembered between calls.
std::expected<BundledAssets, media::MediaError> bundled_assets(
    const std::filesystem::path& executable);

// How a detector of a layout is opened: the tile model alone in `layout` (no whole-frame request),
// or with the whole-frame models beside the tile model for the clip's frame size. A tile model
// given by KESTROVA_BALL_MODEL always opens alone as BatchEight for the whole-frame layouts.
struct DetectorOpening {
  media::ball::TileInference layout = media::ball::TileInference::Single;
  std::optional<media::ball::WholeFrameRequest> whole;
};
DetectorOpening detector_opening(media::ball::TileInference layout,
                                 const std::filesystem::path& tile_model,
                                 const project::MediaAsset& clip, bool model_from_environment);

// Opens the ball detector of the running executable's application tree for the clip.
std::expected<media::ball::BallDetector, media::MediaError> open_detector_for_clip(
    media::ball::TileInference layout, media::ball::Execution execution,
    const project::MediaAsset& clip);

using TrackProgress = std::function<void(float)>;

// A tracking request ready for a driver, with the tracked range in ticks that the new track keeps:
// for a click run clamped to the clip but not snapped to frames, for a whole-video run 0 … length.
struct ClickRequest {
  media::ball::TrackRequest request;
  project::TimeRange range;
};

// Borrows what it refers to for the length of one operation. The application's own jobs use
// clean_path true, Ladder and WholeAlternateFastIo; their detectors run with Execution CoreMl.
struct BallJob {
  std::optional<project::Ticks> mark_in;  // source time
  std::optional<project::Ticks> mark_out;
  const project::ProjectFolder& folder;
  const project::MediaAsset& clip;
  const std::string& ffmpeg;
  project::Ticks click_time;  // source time of the clicked frame
  project::Vec2Norm click_pos;
  bool clean_path = true;
  media::ball::TileInference inference = media::ball::TileInference::Ladder;
  media::ball::ScanMode mode = media::ball::ScanMode::WholeAlternateFastIo;

  // The analysis copy when the clip has one, else its source file, resolved against the folder.
  std::filesystem::path video() const;

  // The request of a click run: the range is the marks, or five seconds either side of the
  // clicked frame, clamped to the clip; a shared scan range gives the scan window. Fails with
  // "Ball tracking requires a video clip", "Click the ball within the selected tracking range"
  // and "Click a video frame inside the tracking range".
  std::expected<ClickRequest, media::MediaError> click_request(
      const std::optional<project::TimeRange>& shared_scan) const;

  // Opens its own detector (before anything else, so a missing tree is reported first), tracks
  // and drops the detector.
  std::expected<project::BallTrack, media::MediaError> run(const media::ball::BallCache& cache,
                                                           const std::atomic<bool>& cancel,
                                                           const TrackProgress& progress) const;
  // With the caller's detector, so that several tracks can share one.
  std::expected<project::BallTrack, media::MediaError> run_in_scan(
      const std::optional<project::TimeRange>& shared_scan, media::ball::BallDetector& detector,
      const media::ball::BallCache& cache, const std::atomic<bool>& cancel,
      const TrackProgress& progress) const;

  // The request of a whole-video run from the video's probe: the length is the video stream's
  // duration (else the file's) cut to the clip's stored duration, the frames those that begin
  // inside it, and the seed the click's frame clamped to them. Fails with "This video has no
  // playable frames." for a length that is not above zero. The clip kind is not checked.
  std::expected<ClickRequest, media::MediaError> whole_request(
      const media::VideoProbe& probe) const;

  // The whole clip, shot by shot, with the whole-video driver's updates handed to `on_update`.
  // Opens its own detector first and drops it before returning.
  std::expected<project::BallTrack, media::MediaError> run_whole(
      const std::string& ffprobe, const media::ball::BallCache& cache,
      const std::atomic<bool>& cancel, const media::ball::whole::UpdateCallback& on_update) const;
  // With the caller's detector.
  std::expected<project::BallTrack, media::MediaError> run_whole_with_detector(
      const std::string& ffprobe, media::ball::BallDetector& detector,
      const media::ball::BallCache& cache, const std::atomic<bool>& cancel,
      const media::ball::whole::UpdateCallback& on_update) const;

 private:
  // The request over the frames first … last with the job's video, clip, click point and settings.
  ClickRequest request_for(project::TimeRange range, std::int64_t first, std::int64_t last,
                           project::Ticks seed_time) const;
};

}  // namespace kestrova::app
