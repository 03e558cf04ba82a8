// The starts of the background jobs: local and YouTube imports, the export and pin-and-track, each
// on a named thread that reports through its channel.
#include "app/jobs/job_starts.hpp"

#include <algorithm>
#include <expected>
#include <functional>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "app/jobs/explain_export.hpp"
#include "app/jobs/import_jobs.hpp"
#include "app/kestrova_app.hpp"
#include "media/image_header.hpp"
#include "media/picture_source.hpp"
#include "media/text.hpp"
#include "media/tracker.hpp"
#include "project/follow.hpp"
#include "project/motion_drawing.hpp"

namespace kestrova::app {

namespace fs = std::filesystem;
using project::Ticks;

namespace {

constexpr std::uint32_t kPlaceholderWidth = 1920;
constexpr std::uint32_t kPlaceholderHeight = 1080;
constexpr Ticks kImageDuration{450'000};

std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Runs the export on its thread, reporting progress through `tx`.
std::expected<fs::path, exporter::ExportError> run_export(const exporter::ExportRequest& request,
                                                          const std::string& ffmpeg,
                                                          const std::atomic<bool>& cancel,
                                                          media::Sender<ExportMsg>& tx) {
  return exporter::export_clip(ffmpeg, request, cancel, [&](std::string_view text, float fraction) {
    (void)tx.send({ExportMsg::Progress{std::string(text), fraction}});
  });
}

// Everything the tracker thread is given.
struct TrackJob {
  std::string ffmpeg;
  fs::path video;
  project::MediaAsset clip;
  Ticks start;
  Ticks end;
  std::vector<project::Vec2Norm> points;
  std::optional<EndpointIndices> indices;
  project::Drawing drawing;
  std::optional<project::PitchShot> ball_shot;
};

void run_tracking(const TrackJob& job, const std::atomic<bool>& cancel,
                  media::Sender<TrackMsg>& tx) {
  auto tracked = media::track_points_in_video(
      job.ffmpeg, job.video, job.clip.fps, job.clip.width, job.clip.height, job.start, job.end,
      job.points, cancel, [&](float fraction) { (void)tx.send({TrackMsg::Progress{fraction}}); });
  if (!tracked) {
    if (tracked.error().is_cancelled()) {
      (void)tx.send({TrackMsg::Cancelled{}});
    } else {
      (void)tx.send({TrackMsg::Failed{tracked.error().text()}});
    }
    return;
  }
  const std::vector<project::PointTrack>& tracks = *tracked;
  const bool lost = std::any_of(tracks.begin(), tracks.end(),
                                [](const auto& t) { return t.lost_at.has_value(); });
  project::Drawing after = job.drawing;
  const Ticks lo = std::min(job.start, job.end);
  const Ticks hi = std::max(job.start, job.end);
  const project::PitchShot* shot = job.ball_shot ? &*job.ball_shot : nullptr;
  if (!job.indices) {
    std::optional<project::FollowDrawing> follow;
    if (!tracks.empty() && !job.points.empty()) {
      follow = project::sampled_follow(tracks.front(), job.clip, shot, lo, hi, job.points.front());
    }
    if (follow) {
      after.style.follow = std::move(*follow);
    } else {
      after.style.follow.reset();
    }
  } else if (after.style.motion) {
    const std::size_t n = std::min({job.indices->size(), job.points.size(), tracks.size()});
    for (std::size_t i = 0; i < n; ++i) {
      auto follow = project::sampled_follow(tracks[i], job.clip, shot, lo, hi, job.points[i]);
      if (!follow) continue;
      project::MotionAnchor anchor{
          project::MotionAnchor::Player{std::move(follow->player), follow->initial}};
      if ((*job.indices)[i] == 0) {
        after.style.motion->from = std::move(anchor);
      } else {
        after.style.motion->to = std::move(anchor);
      }
    }
  }
  apply_tracking(after, job.indices, job.points, tracks);
  (void)tx.send({TrackMsg::MotionTracked{job.drawing, std::move(after), lost}});
}

bool is_import_running(const project::MediaStatus& status) {
  return std::holds_alternative<project::MediaStatus::Downloading>(status.value) ||
         std::holds_alternative<project::MediaStatus::Converting>(status.value);
}

}  // namespace

std::optional<project::MediaAsset> local_placeholder(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec) || ec) return std::nullopt;
  std::string extension = path.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  if (!media::is_utf8(extension)) extension.clear();
  extension = ascii_lower(std::move(extension));
  // An animated PNG is a video whatever it is named: only its first frame would make a still.
  const auto animated = [&] {
    const auto source = media::PictureSource::open_file(path);
    return source && media::is_animated_png(*source);
  };
  const bool image = (extension == "png" && !animated()) || extension == "jpg" ||
                     extension == "jpeg" || extension == "webp";
  const std::string stem = path.stem().string();
  project::MediaAsset clip;
  clip.id = project::Uuid::new_v4();
  clip.name = media::is_utf8(stem) && !stem.empty() ? stem : "Clip";
  clip.source_label = "Local";
  clip.kind = image ? project::MediaKind::Image : project::MediaKind::Video;
  clip.width = kPlaceholderWidth;
  clip.height = kPlaceholderHeight;
  clip.fps = {30, 1};
  clip.duration = image ? kImageDuration : Ticks(0);
  clip.has_audio = false;
  clip.status = {project::MediaStatus::Converting{0.0f}};
  return clip;
}

void apply_tracking(project::Drawing& drawing, const std::optional<EndpointIndices>& indices,
                    std::span<const project::Vec2Norm> points,
                    std::span<const project::PointTrack> tracks) {
  if (indices) {
    const std::size_t n = std::min({indices->size(), points.size(), tracks.size()});
    for (std::size_t i = 0; i < n; ++i) {
      const auto end =
          (*indices)[i] == 0 ? project::ArrowEndpoint::Tail : project::ArrowEndpoint::Tip;
      drawing.apply_arrow_track(end, tracks[i], points[i]);
    }
    return;
  }
  if (tracks.empty() || tracks.front().keyframes.empty()) return;
  const project::Vec2Norm base = drawing.offset_at(tracks.front().keyframes.front().time);
  std::vector<project::MotionKeyframe> keys = tracks.front().keyframes;
  for (project::MotionKeyframe& key : keys) {
    key.offset = {key.offset.x + base.x, key.offset.y + base.y};
  }
  drawing.keyframes = std::move(keys);
}

void KestrovaApp::mark_interrupted_imports() {
  for (project::MediaAsset& clip : project.media) {
    if (is_import_running(clip.status) && !import_cancels.contains(clip.id)) {
      clip.status = {project::MediaStatus::Failed{"Import interrupted"}};
    }
  }
}

void KestrovaApp::start_import_thread(
    const std::string& name, const project::Uuid& id,
    std::function<std::expected<project::MediaAsset, std::string>(const std::atomic<bool>&)> run) {
  const SharedFlag cancel = std::make_shared<std::atomic<bool>>(false);
  import_cancels[id] = cancel;
  auto started = start_job(name, [id, cancel, tx = import_tx, run = std::move(run)]() mutable {
    auto result = run(*cancel);
    if (result) {
      (void)tx.send({ImportMsg::Done{std::move(*result)}});
    } else {
      (void)tx.send({ImportMsg::Failed{id, std::move(result.error())}});
    }
  });
  if (!started) apply(ImportMsg{ImportMsg::Failed{id, started.error()}});
}

void KestrovaApp::start_local_import(const std::vector<fs::path>& paths) {
  if (!project_ok) {
    set_toast("Open a project before importing media");
    return;
  }
  if (!access.writable()) {
    set_toast("This project is read-only: imports would write into its folder");
    return;
  }
  for (const fs::path& path : paths) {
    std::optional<project::MediaAsset> clip = local_placeholder(path);
    if (!clip) continue;
    const project::Uuid id = clip->id;
    const std::string name = clip->name;
    const bool is_image = clip->kind == project::MediaKind::Image;
    project.media.push_back(std::move(*clip));
    start_import_thread("kestrova-local-import", id,
                        [id, name, path, is_image, folder = folder, deps = deps,
                         tx = import_tx](const std::atomic<bool>& cancel) mutable {
                          return run_local_import(id, name, path, is_image, folder, deps, cancel,
                                                  tx);
                        });
  }
}

void KestrovaApp::start_youtube_import(const media::YouTubeDownloadRequest& request,
                                       const std::optional<std::string>& title) {
  if (!access.writable()) {
    set_toast("This project is read-only: imports would write into its folder");
    return;
  }
  project::MediaAsset clip;
  clip.id = project::Uuid::new_v4();
  clip.name = title.value_or("YouTube Highlight");
  clip.source_label = "YouTube";
  clip.source_url = request.url;
  clip.kind = project::MediaKind::Video;
  clip.width = kPlaceholderWidth;
  clip.height = kPlaceholderHeight;
  clip.fps = {30, 1};
  clip.duration = Ticks(0);
  clip.has_audio = true;
  clip.status = {project::MediaStatus::Downloading{0.0f}};
  const project::Uuid id = clip.id;
  project.media.push_back(std::move(clip));
  start_import_thread("kestrova-yt-import", id,
                      [id, name = project.media.back().name, request, folder = folder, deps = deps,
                       tx = import_tx](const std::atomic<bool>& cancel) mutable {
                        return run_youtube_import(id, name, request, folder, deps, cancel, tx);
                      });
}

void KestrovaApp::start_export(const ExportAnswer& answer) {
  if (std::holds_alternative<ExportCancel>(answer)) {
    if (export_cancel) export_cancel->store(true);
    return;
  }
  const project::MediaAsset* clip = project.active_clip();
  if (!clip) return;
  if (ball_tracking && ball_job_clip == clip->id) {
    export_sheet.error = "Wait for ball tracking to finish before exporting.";
    return;
  }
  // A second export would orphan the running one, whose messages would then end this one.
  if (export_cancel) return;
  const ExportChoice& choice = std::get<ExportChoice>(answer);
  // Refused here already, not after the players of its freezes were prepared; the export checks
  // again when it starts.
  if (std::error_code ec; fs::exists(fs::symlink_status(choice.output, ec))) {
    export_sheet.error = fmt::format("A file already exists at {}. Choose another file name.",
                                     choice.output.string());
    return;
  }
  exporter::ExportRequest job;
  job.clip = *clip;
  job.explain_analysis = explain_data.ready(clip->id);
  job.project_folder = folder;
  job.segments = project.timeline;
  job.output = choice.output;
  job.range = choice.range;
  job.fps = choice.fps;
  job.match_source_resolution = choice.match_source_resolution;
  job.codec = choice.codec;
  job.quality = choice.quality;
  job.preset = choice.preset;
  for (const auto& d : project.drawings) {
    if (d.clip_id == clip->id) job.drawings.push_back(d);
  }
  for (const auto& t : project.ball_tracks) {
    if (t.clip_id == clip->id) job.ball_tracks.push_back(t);
  }
  for (const auto& e : project.explain_events) {
    if (e.clip == clip->id) job.explain_events.push_back(e);
  }
  const SharedFlag cancel = std::make_shared<std::atomic<bool>>(false);
  export_cancel = cancel;
  export_sheet.exporting = true;
  export_sheet.progress = 0.0f;
  export_sheet.status = "Starting...";
  export_sheet.error.reset();
  export_sheet.last_exported.reset();
  const std::string ffmpeg = deps.ffmpeg_path();
  auto started = start_job("kestrova-export", [job = std::move(job), ffmpeg, cancel,
                                               tx = export_tx]() mutable {
    // The export runs only once its freezes and Explain stops have their players.
    const auto prepared = explain_export::prepare(job, ffmpeg, *cancel, tx);
    std::expected<fs::path, exporter::ExportError> result =
        prepared ? run_export(job, ffmpeg, *cancel, tx)
                 : std::expected<fs::path, exporter::ExportError>(std::unexpect, prepared.error());
    if (result) {
      (void)tx.send({ExportMsg::Done{std::move(*result)}});
    } else if (result.error().kind == exporter::ExportError::Kind::Cancelled || cancel->load()) {
      (void)tx.send({ExportMsg::Cancelled{}});
    } else {
      (void)tx.send({ExportMsg::Failed{result.error().text()}});
    }
  });
  if (!started) {
    export_cancel.reset();
    export_sheet.exporting = false;
    export_sheet.error = started.error();
  }
}

void KestrovaApp::start_tracking_selected_drawing() {
  start_tracking(std::nullopt);
}

void KestrovaApp::start_tracking(const std::optional<EndpointIndices>& indices) {
  if (track_cancel) {
    set_toast("Finish or cancel the current track first");
    return;
  }
  if (!selected_drawing) return;
  const auto found = std::find_if(project.drawings.begin(), project.drawings.end(),
                                  [&](const auto& d) { return d.id == *selected_drawing; });
  if (found == project.drawings.end()) return;
  const project::Drawing drawing = *found;
  const project::MediaAsset* clip_ptr = project.clip_by_id(drawing.clip_id);
  if (!clip_ptr) return;
  const project::MediaAsset clip = *clip_ptr;
  if (clip.kind == project::MediaKind::Image) {
    set_toast("Motion tracking requires a video clip");
    return;
  }
  const std::optional<Ticks> shown = player->frame_time();
  if (!shown || player->frame_width() == 0 || player->frame_height() == 0 ||
      player->frame().empty()) {
    set_toast("Wait for the video frame to load");
    return;
  }
  const Ticks t = *shown;
  if (t < drawing.start || t > drawing.start + drawing.duration || player->is_seeking()) {
    set_toast("Move to a settled video frame where the drawing is visible");
    return;
  }
  const Ticks end = std::min(clip.duration - Ticks(1), drawing.start + drawing.duration);
  if (end.frame_at_or_before(clip.fps) <= t.frame_at_or_before(clip.fps)) {
    set_toast("Move earlier in the drawing's duration to track forward");
    return;
  }
  if (!indices) {
    project::Drawing attached = drawing;
    if (project::attach_follow(attached, clip, project.ball_tracks, t)) {
      execute_cmd({project::Command::UpdateDrawing{drawing, std::move(attached)}});
      return;
    }
  }
  std::optional<project::PitchShot> ball_shot;
  if (const project::BallTrack* ball = project::motion_ball(project.ball_tracks, clip, t)) {
    if (const project::PitchShot* shot = ball->pitch_shot(t)) ball_shot = *shot;
  }
  const std::optional<project::Drawing> pose =
      project::editable_pose(drawing, clip, project.ball_tracks, t);
  if (!pose) {
    set_toast("Move to a frame where the attached ball is visible.");
    return;
  }
  std::vector<project::Vec2Norm> points;
  if (indices) {
    const auto* pass = std::get_if<project::DrawingKind::PassArrow>(&pose->kind.value);
    const auto* run = std::get_if<project::DrawingKind::RunArrow>(&pose->kind.value);
    if (!pass && !run) return;
    const project::Vec2Norm from = pass ? pass->start : run->start;
    const project::Vec2Norm to = pass ? pass->end : run->end;
    for (const std::uint8_t index : *indices) points.push_back(index == 0 ? from : to);
  } else {
    points.push_back(pose->anchor_point());
  }
  const SharedFlag cancel = std::make_shared<std::atomic<bool>>(false);
  TrackJob job{deps.ffmpeg_path(),
               folder.resolve_rel(clip.analysis_path ? *clip.analysis_path : clip.original_path),
               clip,
               t,
               end,
               std::move(points),
               indices,
               drawing,
               std::move(ball_shot)};
  auto started = start_job(
      "kestrova-tracker",
      [job = std::move(job), cancel, tx = track_tx]() mutable { run_tracking(job, *cancel, tx); });
  if (!started) {
    set_toast(fmt::format("Could not start tracking: {}", started.error()));
    return;
  }
  track_cancel = cancel;
  motion_tracking = true;
  tracked_drawing = drawing.id;
  track_progress = 0.0f;
}

}  // namespace kestrova::app
