// A Ball-tool click on the stage starts a ball-tracking job on its own thread, over a moment
// around the click or over the whole clip; the job reports over the tracking channel and ends
// with exactly one final message.
#include "app/jobs/ball_tracking.hpp"

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "app/jobs/ball_job.hpp"
#include "app/kestrova_app.hpp"
#include "media/ball/cache.hpp"

namespace kestrova::app {

using project::Ticks;

std::string_view label_of(BallTrackingScope scope) {
  return scope == BallTrackingScope::Moment ? "Moment" : "Whole video";
}

std::string ball_track_ready_text(const project::BallTrack& track) {
  switch (track.samples.size()) {
    case 0:
      return "Ball track ready: no samples. The ball was not found.";
    case 1:
      return "Ball track ready: 1 sample. The ball was not followed past the click.";
    default:
      return "Ball track ready";
  }
}

TrackMsg final_ball_message(const std::expected<project::BallTrack, media::MediaError>& result,
                            bool cancel_set) {
  if (cancel_set) return {TrackMsg::Cancelled{}};
  if (result) return {TrackMsg::BallTracked{*result}};
  const media::MediaError& error = result.error();
  if (const auto* process = std::get_if<media::MediaError::Process>(&error.value)) {
    return {TrackMsg::BallFailed{process->message}};
  }
  if (error.is_cancelled()) return {TrackMsg::Cancelled{}};
  return {TrackMsg::BallFailed{error.text()}};
}

TrackMsg ball_update_message(media::ball::whole::WholeTrackUpdate update) {
  if (auto* partial = std::get_if<media::ball::whole::WholeTrackUpdate::Partial>(&update.value)) {
    return {TrackMsg::BallPartial{std::move(partial->path), partial->start, partial->end}};
  }
  return {TrackMsg::Progress{
      std::get<media::ball::whole::WholeTrackUpdate::Progress>(update.value).fraction}};
}

bool TrackReporter::send(TrackMsg message) {
  bool sent = false;
  try {
    sent = sender.send(std::move(message));
  } catch (const std::exception& e) {
    spdlog::warn("could not send a tracking message: {}", e.what());
  }
  repaint.wake();
  return sent;
}

void run_ball_job(
    TrackReporter& reporter, const std::atomic<bool>& cancel,
    const std::function<std::expected<project::BallTrack, media::MediaError>()>& run) {
  TrackMsg last;
  try {
    auto result = run();
    last = final_ball_message(result, cancel.load());
  } catch (const std::exception& e) {
    spdlog::error("ball tracking stopped: {}", e.what());
    last =
        cancel.load() ? TrackMsg{TrackMsg::Cancelled{}} : TrackMsg{TrackMsg::BallFailed{e.what()}};
  } catch (...) {
    last = cancel.load() ? TrackMsg{TrackMsg::Cancelled{}}
                         : TrackMsg{TrackMsg::BallFailed{"Ball tracking stopped unexpectedly"}};
  }
  reporter.send(std::move(last));
}

void KestrovaApp::start_ball_track(Ticks click_time, float x, float y) {
  const std::optional<Ticks> shown = displayed_frame_time();
  if (!shown || *shown != click_time) {
    ball_message = "Wait for the selected video frame to load before clicking the ball.";
    return;
  }
  if (export_cancel) {
    ball_message = "Finish or cancel the current export before tracking the ball.";
    return;
  }
  if (track_cancel) {
    ball_message = "Finish or cancel the current track first.";
    return;
  }
  const project::MediaAsset* active = project.active_clip();
  if (!active || active->kind != project::MediaKind::Video) {
    ball_message = "Open a video to track the ball.";
    return;
  }

  ball_message.reset();
  // The thread's own copies: the project may change while it runs.
  struct Copies {
    project::MediaAsset clip;
    project::ProjectFolder folder;
    std::optional<Ticks> mark_in;
    std::optional<Ticks> mark_out;
    std::string ffmpeg;
    std::string ffprobe;
    std::filesystem::path cache;
    BallTrackingScope scope;
  };
  auto copies = std::make_shared<const Copies>(Copies{
      .clip = *active,
      .folder = folder,
      .mark_in = mark_in,
      .mark_out = mark_out,
      .ffmpeg = deps.ffmpeg_path(),
      .ffprobe = deps.ffprobe_path(),
      .cache = folder.media_dir() / ".ball-cache",
      .scope = ball_scope,
  });
  const SharedFlag cancel = std::make_shared<std::atomic<bool>>(false);
  const project::Vec2Norm click{x, y};
  auto body = [copies, cancel, click, click_time,
               reporter = TrackReporter{track_tx, repaint}]() mutable {
    const Copies& c = *copies;
    const BallJob job{
        .mark_in = c.mark_in,
        .mark_out = c.mark_out,
        .folder = c.folder,
        .clip = c.clip,
        .ffmpeg = c.ffmpeg,
        .click_time = click_time,
        .click_pos = click,
        .clean_path = true,
        .inference = media::ball::TileInference::Ladder,
        .mode = media::ball::ScanMode::WholeAlternateFastIo,
    };
    const media::ball::BallCache cache(c.cache, *cancel);
    run_ball_job(reporter, *cancel, [&]() -> std::expected<project::BallTrack, media::MediaError> {
      if (c.scope == BallTrackingScope::Moment) {
        return job.run(cache, *cancel, [&](float p) { reporter.send({TrackMsg::Progress{p}}); });
      }
      return job.run_whole(c.ffprobe, cache, *cancel,
                           [&](media::ball::whole::WholeTrackUpdate update) {
                             reporter.send(ball_update_message(std::move(update)));
                           });
    });
  };
  if (auto started = start_job("kestrova-ball-track", std::move(body)); !started) {
    ball_message = fmt::format("Could not start tracking: {}", started.error());
    return;
  }

  track_cancel = cancel;
  track_progress = 0.0f;
  ball_tracking = true;
  ball_job_clip = active->id;
  if (ball_scope == BallTrackingScope::WholeVideo) {
    pending_ball_track = project::BallTrack::make(active->id, {Ticks(0), Ticks(0)});
  }
  if (playing) {
    pause();
    seek_source(click_time);
  }
}

}  // namespace kestrova::app
