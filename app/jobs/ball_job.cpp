#include "app/jobs/ball_job.hpp"

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "media/ball/track_video.hpp"
#include "project/numeric.hpp"

namespace kestrova::app {

namespace fs = std::filesystem;
using media::MediaError;
using media::ball::TileInference;
using project::Ticks;

namespace {

constexpr std::string_view kBundleMessage =
    "Ball tracking requires the bundled app. Build it with scripts/run.sh.";
constexpr Ticks kClickReach{450'000};  // five seconds either side of a click without marks

bool exists_as_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// The first frame that begins at or after t.
std::int64_t first_frame_from(Ticks t, project::FrameRate fps) {
  const std::int64_t frame = t.frame_at_or_before(fps);
  return Ticks::from_frame(frame, fps) < t ? project::sat_add(frame, 1) : frame;
}

// The last frame that begins before t.
std::int64_t last_frame_before(Ticks t, project::FrameRate fps) {
  return (t - Ticks(1)).frame_at_or_before(fps);
}

// The new track over the range: the seed as tracked is its first anchor, then the driver's path
// and model. The cut times are left to the whole-video run.
project::BallTrack new_track(const project::Uuid& clip, project::TimeRange range,
                             media::ball::VideoTrack& tracked) {
  auto track = project::BallTrack::make(clip, range);
  track.anchors.push_back(tracked.seed);
  track.set_path(std::move(tracked.path));
  track.model = std::move(tracked.model);
  return track;
}

}  // namespace

std::expected<fs::path, MediaError> running_executable() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(MediaError::io(ec, "read /proc/self/exe"));
  return exe;
}

std::expected<BundledAssets, MediaError> bundled_assets(const fs::path& executable) {
  // A trailing separator names the same file.
  const fs::path exe = executable.has_filename() ? executable : executable.parent_path();
  const fs::path folder = exe.parent_path();
  const fs::path contents = folder.parent_path();
  if (folder.empty() || folder == exe || contents.empty() || contents == folder ||
      contents.filename() != "Contents") {
    return std::unexpected(MediaError::process(std::string(kBundleMessage)));
  }
  BundledAssets assets;
  if (const char* model = std::getenv("KESTROVA_BALL_MODEL")) {
    assets.model = model;
  } else {
    assets.model = contents / "Resources" / "models" / "yolox_s.onnx";
  }
  assets.runtime = contents / "Frameworks" / "libonnxruntime-compat.so";
  if (!exists_as_file(assets.model)) {
    return std::unexpected(MediaError::process(
        fmt::format("{} is missing at {}", "Ball model", assets.model.string())));
  }
  if (!exists_as_file(assets.runtime)) {
    return std::unexpected(MediaError::process(
        fmt::format("{} is missing at {}", "ONNX Runtime", assets.runtime.string())));
  }
  return assets;
}

DetectorOpening detector_opening(TileInference layout, const fs::path& tile_model,
                                 const project::MediaAsset& clip, bool model_from_environment) {
  const auto byte = static_cast<std::uint8_t>(layout);
  if (byte < static_cast<std::uint8_t>(TileInference::WholeSmall) ||
      byte > static_cast<std::uint8_t>(TileInference::WholeSmallSkip)) {
    return {layout, std::nullopt};
  }
  if (model_from_environment) return {TileInference::BatchEight, std::nullopt};
  const auto beside = [&](std::string_view name) {
    return fs::path(tile_model).replace_filename(name);
  };
  std::string_view primary = "yolox_tiny.onnx";
  if (layout == TileInference::WholeSmall || layout == TileInference::WholeSmallSparse ||
      layout == TileInference::WholeSmallSkip) {
    primary = "yolox_s.onnx";
  } else if (layout == TileInference::WholeNano) {
    primary = "yolox_nano.onnx";
  }
  media::ball::WholeFrameRequest whole;
  whole.model = beside(primary);
  whole.width = clip.width;
  whole.height = clip.height;
  if (layout == TileInference::Ladder) whole.nano = beside("yolox_nano.onnx");
  if (byte >= static_cast<std::uint8_t>(TileInference::Ladder))
    whole.crop = beside("yolox_tiny.onnx");
  whole.layout = layout;
  return {layout, std::move(whole)};
}

std::expected<media::ball::BallDetector, MediaError> open_detector_for_clip(
    TileInference layout, media::ball::Execution execution, const project::MediaAsset& clip) {
  auto exe = running_executable();
  if (!exe) return std::unexpected(std::move(exe.error()));
  auto assets = bundled_assets(*exe);
  if (!assets) return std::unexpected(std::move(assets.error()));
  const bool from_environment = std::getenv("KESTROVA_BALL_MODEL") != nullptr;
  const DetectorOpening opening = detector_opening(layout, assets->model, clip, from_environment);
  if (!opening.whole) {
    return media::ball::BallDetector::open_with_tiles(assets->model, assets->runtime, execution,
                                                      opening.layout);
  }
  return media::ball::BallDetector::open_with_frame(assets->model, assets->runtime, execution,
                                                    opening.layout, opening.whole);
}

fs::path BallJob::video() const {
  return folder.resolve_rel(clip.analysis_path ? *clip.analysis_path : clip.original_path);
}

ClickRequest BallJob::request_for(project::TimeRange range, std::int64_t first, std::int64_t last,
                                  Ticks seed_time) const {
  ClickRequest out;
  out.range = range;
  auto& request = out.request;
  request.ffmpeg = ffmpeg;
  request.video = video();
  request.clip_id = clip.id;
  request.width = clip.width;
  request.height = clip.height;
  request.frame_rate = clip.fps;
  request.first_frame = first;
  request.last_frame = last;
  request.seed = {seed_time, click_pos};
  request.clean_path = clean_path;
  request.mode = mode;
  return out;
}

std::expected<ClickRequest, MediaError> BallJob::click_request(
    const std::optional<project::TimeRange>& shared_scan) const {
  if (clip.kind != project::MediaKind::Video) {
    return std::unexpected(MediaError::process("Ball tracking requires a video clip"));
  }
  const project::FrameRate fps = clip.fps;
  const std::int64_t click_frame = click_time.to_frame(fps);
  const Ticks click_start = Ticks::from_frame(click_frame, fps);
  // A negative stored duration is an empty clip: every click then lies outside its range.
  const Ticks duration = std::max(clip.duration, Ticks(0));
  const Ticks start = mark_in.value_or(click_start - kClickReach).clamp(Ticks(0), duration);
  const Ticks end = mark_out.value_or(click_start + kClickReach).clamp(Ticks(0), duration);
  if (!(start <= click_start && click_start < end && start < end)) {
    return std::unexpected(
        MediaError::process("Click the ball within the selected tracking range"));
  }
  const std::int64_t first = first_frame_from(start, fps);
  const std::int64_t last = last_frame_before(end, fps);
  if (!(first <= click_frame && click_frame <= last)) {
    return std::unexpected(MediaError::process("Click a video frame inside the tracking range"));
  }

  ClickRequest out = request_for({start, end}, first, last, click_start);
  if (shared_scan) {
    out.request.scan_window = std::pair(first_frame_from(shared_scan->start, fps),
                                        last_frame_before(shared_scan->end, fps));
  }
  return out;
}

std::expected<project::BallTrack, MediaError> BallJob::run(const media::ball::BallCache& cache,
                                                           const std::atomic<bool>& cancel,
                                                           const TrackProgress& progress) const {
  auto detector = open_detector_for_clip(inference, media::ball::Execution::CoreMl, clip);
  if (!detector) return std::unexpected(std::move(detector.error()));
  return run_in_scan(std::nullopt, *detector, cache, cancel, progress);
}

std::expected<ClickRequest, MediaError> BallJob::whole_request(
    const media::VideoProbe& probe) const {
  const Ticks probed = probe.stream_duration.value_or(probe.duration);
  const Ticks length = std::min(probed, clip.duration);
  if (length <= Ticks(0)) {
    return std::unexpected(MediaError::process("This video has no playable frames."));
  }
  const project::FrameRate fps = clip.fps;
  const std::int64_t first = first_frame_from(Ticks(0), fps);
  const std::int64_t last = last_frame_before(length, fps);
  const std::int64_t seed_frame =
      std::clamp(click_time.to_frame(fps), first, std::max(first, last));

  return request_for({Ticks(0), length}, first, last, Ticks::from_frame(seed_frame, fps));
}

std::expected<project::BallTrack, MediaError> BallJob::run_whole(
    const std::string& ffprobe, const media::ball::BallCache& cache,
    const std::atomic<bool>& cancel, const media::ball::whole::UpdateCallback& on_update) const {
  auto detector = open_detector_for_clip(inference, media::ball::Execution::CoreMl, clip);
  if (!detector) return std::unexpected(std::move(detector.error()));
  return run_whole_with_detector(ffprobe, *detector, cache, cancel, on_update);
}

std::expected<project::BallTrack, MediaError> BallJob::run_whole_with_detector(
    const std::string& ffprobe, media::ball::BallDetector& detector,
    const media::ball::BallCache& cache, const std::atomic<bool>& cancel,
    const media::ball::whole::UpdateCallback& on_update) const {
  auto probe = media::probe_video(ffprobe, video());
  if (!probe) return std::unexpected(std::move(probe.error()));
  auto whole = whole_request(*probe);
  if (!whole) return std::unexpected(std::move(whole.error()));
  auto tracked =
      media::ball::whole::track_whole_video(whole->request, detector, cache, cancel, on_update);
  if (!tracked) return std::unexpected(std::move(tracked.error()));
  auto track = new_track(clip.id, whole->range, *tracked);
  track.cut_times = std::move(tracked->cut_times);
  return track;
}

std::expected<project::BallTrack, MediaError> BallJob::run_in_scan(
    const std::optional<project::TimeRange>& shared_scan, media::ball::BallDetector& detector,
    const media::ball::BallCache& cache, const std::atomic<bool>& cancel,
    const TrackProgress& progress) const {
  auto click = click_request(shared_scan);
  if (!click) return std::unexpected(std::move(click.error()));
  auto tracked = media::ball::track_video(click->request, detector, cache, cancel, progress);
  if (!tracked) return std::unexpected(std::move(tracked.error()));
  return new_track(clip.id, click->range, *tracked);
}

}  // namespace kestrova::app
