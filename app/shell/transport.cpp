// The playhead: seeks, frame steps, play and pause, scrubbing, loading the active clip and the
// playback clock that moves the playhead each frame.
#include <algorithm>
#include <chrono>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "app/kestrova_app.hpp"
#include "project/numeric.hpp"

namespace kestrova::app {

using project::Ticks;

namespace {

constexpr project::FrameRate kDefaultFps{30, 1};
constexpr Ticks kDefaultDuration{900'000};

}  // namespace

project::FrameRate KestrovaApp::active_fps() const {
  const project::MediaAsset* clip = project.active_clip();
  return clip ? clip->fps : kDefaultFps;
}

void KestrovaApp::pause() {
  const bool was_playing = playing;
  playing = false;
  clock_tick.reset();
  player->set_speed(speed);
  player->set_playing(false);
  if (was_playing) settle_on_playhead_frame();
}

void KestrovaApp::settle_on_playhead_frame() {
  const project::MediaAsset* clip = project.active_clip();
  // A seek asked for meanwhile lands on its own frame, where it put the playhead.
  if (!clip || clip->kind != project::MediaKind::Video || !player->has_media() ||
      player->is_seeking()) {
    return;
  }
  const auto span = clip_timeline.span_at(playhead);
  if (!span) return;
  const Ticks start = shown_frame_start(playhead);
  const Ticks source = span->source_at(start);
  // The player stops at its own position and shows the frame there; when that is another frame
  // (the playhead ran ahead of it), an exact seek brings the playhead's. A hold shows its frame
  // all along.
  if (!span->is_freeze &&
      player->position().frame_at_or_before(clip->fps) != source.frame_at_or_before(clip->fps)) {
    seek_output(start, true);
    return;
  }
  playhead = start;
  playhead_source = source;
}

Ticks KestrovaApp::shown_frame_start(Ticks t) const {
  const project::MediaAsset* clip = project.active_clip();
  if (!clip || clip->kind != project::MediaKind::Video) return t;
  return clip_timeline.frame_start(t, clip->fps, clip->duration);
}

Ticks KestrovaApp::last_frame_start() const {
  const Ticks end = clip_timeline.duration();
  if (end <= Ticks(0)) return Ticks(0);
  const project::MediaAsset* clip = project.active_clip();
  if (clip && clip->kind == project::MediaKind::Video) {
    return std::clamp(clip_timeline.frame_start(end - Ticks(1), clip->fps, clip->duration),
                      Ticks(0), end);
  }
  const project::FrameRate fps = active_fps();
  return std::min(Ticks::from_frame((end - Ticks(1)).frame_at_or_before(fps), fps), end);
}

void KestrovaApp::seek_output(Ticks t, bool exact) {
  playhead = t.clamp(Ticks(0), last_frame_start());
  clock_tick.reset();
  player->set_playing(false);
  const auto span = clip_timeline.span_at(playhead);
  if (!span) return;
  playhead_source = span->source_at(playhead);
  const project::MediaAsset* clip = project.active_clip();
  const project::FrameRate fps = clip ? clip->fps : kDefaultFps;
  const Ticks duration = clip ? clip->duration : kDefaultDuration;
  const std::int64_t last =
      std::max<std::int64_t>(0, (duration - Ticks(1)).frame_at_or_before(fps));
  const std::int64_t frame =
      std::clamp<std::int64_t>(playhead_source.frame_at_or_before(fps), 0, last);
  const Ticks target = span->is_freeze || playhead_source >= duration
                           ? Ticks::from_frame(frame, fps)
                           : playhead_source;
  player->seek(target, exact);
}

void KestrovaApp::seek_source(Ticks s) {
  seek_output(clip_timeline.output_at(s), true);
}

void KestrovaApp::step_frame(std::int64_t n) {
  pause();
  seek_output(playhead.step_frames(n, active_fps(), clip_timeline.duration()), true);
}

std::pair<Ticks, Ticks> KestrovaApp::play_range() const {
  if (mark_in && mark_out && *mark_out > *mark_in) {
    const Ticks a = clip_timeline.output_at(*mark_in);
    const Ticks b = clip_timeline.output_at(*mark_out);
    const Ticks lo = std::min(a, b);
    const Ticks hi = std::max(a, b);
    if (project::TimeRange{lo, hi}.duration() > Ticks(0)) return {lo, hi};
  }
  return {Ticks(0), clip_timeline.duration()};
}

void KestrovaApp::set_playing(bool on) {
  if (!on) {
    pause();
    return;
  }
  if (!player->has_media()) return;
  playing = true;
  clock_tick.reset();
  player->set_speed(speed);
  const auto [lo, hi] = play_range();
  // Played to the end of the timeline, the playhead rests on the last frame, short of hi.
  if (playhead < lo || playhead >= std::min(hi, last_frame_start())) seek_output(lo, true);
}

void KestrovaApp::select_clip(const project::Uuid& id) {
  project.active_clip_id = id;
  mark_changed();
  load_active_clip();
}

void KestrovaApp::load_active_clip() {
  player->stop_and_clear();
  reset_explain_interaction();
  explain_mark_drag.reset();
  crossing_key.reset();
  crossing_marks.clear();
  selected_explain_mark.reset();
  playing = false;
  playhead_source = Ticks(0);
  clip_timeline = {};
  playhead = Ticks(0);
  clock_tick.reset();
  mark_in.reset();
  mark_out.reset();
  selected_drawing.reset();
  selected_ball_track.reset();
  ball_message.reset();
  if (tool.kind == DrawingToolKind::PassFromBall) tool = {DrawingToolKind::Pass, std::nullopt};
  pending_drawing.reset();
  drag_edit.reset();
  zone_points.clear();
  const project::MediaAsset* clip = project.active_clip();
  if (clip && std::holds_alternative<project::MediaStatus::Ready>(clip->status.value)) {
    const auto path =
        folder.resolve_rel(clip->analysis_path ? *clip->analysis_path : clip->original_path);
    std::expected<void, media::MediaError> loaded;
    if (auto problem = clip_file_problem(folder, *clip)) {
      loaded = std::unexpected(media::MediaError::process(std::move(*problem)));
    } else if (clip->kind == project::MediaKind::Image) {
      loaded = player->load_image(clip->id, path);
    } else {
      explain_data.prewarm(*clip);
      loaded = player->load_video(clip->id, path, clip->fps, clip->duration);
    }
    if (!loaded) {
      spdlog::warn("could not load clip {}: {}", clip->id.to_string(), loaded.error().text());
      set_toast(fmt::format("Load failed: {}", loaded.error().text()));
    }
  }
  refresh_timeline();
}

void KestrovaApp::refresh_timeline() {
  const project::MediaAsset* clip = project.active_clip();
  project::ClipTimeline fresh =
      clip ? project::ClipTimeline::full(*clip, project.timeline) : project::ClipTimeline{};
  if (fresh == clip_timeline) return;
  clip_timeline = std::move(fresh);
  seek_output(clip_timeline.output_at(playhead_source), true);
}

std::optional<Ticks> KestrovaApp::displayed_frame_time() const {
  if (player->is_seeking() || player->frame_width() == 0 || player->frame_height() == 0 ||
      player->frame().empty()) {
    return std::nullopt;
  }
  return player->frame_time();
}

void KestrovaApp::advance_clock() {
  if (!playing || player->is_seeking()) return;
  const auto span = clip_timeline.span_at(playhead);
  if (!span) return;
  const auto [lo, hi] = play_range();
  const project::MediaAsset* clip = project.active_clip();
  const bool manual = (clip && clip->kind == project::MediaKind::Image) || span->is_freeze;
  Ticks t;
  if (manual) {
    const std::optional<Instant> previous = clock_tick;
    const Instant current = now();
    clock_tick = current;
    std::int64_t delta = 0;
    if (previous) {
      const double seconds =
          std::max(0.0, std::chrono::duration<double>(current - *previous).count());
      // The factor stretches output length; the clock moves by its inverse.
      const auto factor = project::speed_factor(speed);
      delta = Ticks(project::round_saturating<std::int64_t>(seconds * Ticks::kPerSecond))
                  .scale_rational(factor.div, factor.mul)
                  .value;
    }
    t = std::min(playhead + Ticks(delta), span->output_end);
  } else {
    clock_tick.reset();
    player->set_segment_speed(span->speed);
    player->set_playing(true);
    t = std::max(span->output_at(player->position()), playhead);
  }
  if (t >= hi) {
    if (looping) {
      seek_output(lo, true);
    } else {
      seek_output(hi, true);
      set_playing(false);
    }
    return;
  }
  const auto next = clip_timeline.span_at(t);
  if (!next) return;
  const bool contiguous = !span->is_freeze && !next->is_freeze &&
                          next->source_start == span->source_end && next->speed == span->speed;
  if (*next == *span || contiguous) {
    playhead = t;
    playhead_source = next->source_at(t);
  } else {
    seek_output(t, true);
  }
}

void KestrovaApp::scrub(const PointerResponse& response, float left, float width) {
  if (response.drag_stopped) {
    seek_output(shown_frame_start(playhead), true);
    return;
  }
  const bool clicked = response.clicked;
  if ((!clicked && !response.dragged) || !response.pointer) return;
  if (response.dragged) pause();
  const float frac = std::clamp((response.pointer->x - left) / std::max(width, 1.0f), 0.0f, 1.0f);
  const double t = static_cast<double>(clip_timeline.duration().value) * static_cast<double>(frac);
  const Ticks target(project::round_saturating<std::int64_t>(t));
  // A click lands on the start of the frame it shows; a drag follows the pointer until it ends.
  seek_output(clicked ? shown_frame_start(target) : target, clicked);
}

}  // namespace kestrova::app
