// The ball section of the right inspector: a running job's progress and cancel button, then, with
// the Ball tool, the tracking scope, the clip's tracks, a track's look and pitch tilt, its removal
// and the start of a pass from the tracked ball.
#include "app/panels/ball_panel.hpp"

#include <imgui.h>

#include <algorithm>

#include <fmt/format.h>

#include "app/kestrova_app.hpp"
#include "app/panels/arrow_controls.hpp"
#include "app/shell/theme.hpp"
#include "project/arrow_ball.hpp"

namespace kestrova::app {

using project::Ticks;

namespace {

std::string track_label(const project::BallTrack& track, project::FrameRate fps) {
  const Ticks at = track.anchors.empty() ? track.range.start : track.anchors.front().time;
  return at.format_timecode(fps);
}

}  // namespace

std::vector<const project::BallTrack*> clip_ball_tracks(const KestrovaApp& app) {
  std::vector<const project::BallTrack*> list;
  if (!app.project.active_clip_id) return list;
  for (const project::BallTrack& track : app.project.ball_tracks) {
    if (track.clip_id == *app.project.active_clip_id &&
        track.model != project::kLegacyTemplateModel) {
      list.push_back(&track);
    }
  }
  return list;
}

const project::BallTrack* shown_ball_track(const std::vector<const project::BallTrack*>& list,
                                           const std::optional<project::Uuid>& selected) {
  if (selected) {
    const auto it =
        std::ranges::find_if(list, [&](const project::BallTrack* t) { return t->id == *selected; });
    if (it != list.end()) return *it;
  }
  return list.empty() ? nullptr : list.back();
}

std::string ball_progress_text(const KestrovaApp& app) {
  const char* status = app.migrating            ? "Updating ball tracks"
                       : app.pending_ball_track ? "Tracking whole video"
                                                : "Tracking ball";
  return fmt::format("{} {:.0f}%", status, app.track_progress * 100.0f);
}

CancelButton ball_cancel_button(const KestrovaApp& app) {
  if (app.track_cancel && app.track_cancel->load()) return {"Cancelling…", false};
  return {"Cancel tracking", true};
}

Ticks ball_panel_time(const KestrovaApp& app) {
  const Ticks t = app.displayed_frame_time().value_or(app.playhead_source);
  const project::FrameRate fps = app.active_fps();
  return Ticks::from_frame(t.frame_at_or_before(fps), fps);
}

BallLookChoice look_of(const project::BallTrack& track) {
  return {track.trail, track.marker, track.preset, track.pass_lines, track.ball_movement};
}

void choose_preset(BallLookChoice& look, project::BallPreset preset) {
  if (preset == look.preset) return;
  look.preset = preset;
  look.pass_lines = preset != project::BallPreset::Comet;
}

std::optional<project::BallTrack> edited_ball_track(const project::BallTrack& track,
                                                    const BallLookChoice& look,
                                                    const std::optional<TiltChange>& tilt) {
  if (look == look_of(track) && !tilt) return std::nullopt;
  project::BallTrack copy = track;
  copy.trail = look.trail;
  copy.marker = look.marker;
  copy.preset = look.preset;
  copy.pass_lines = look.pass_lines;
  copy.ball_movement = look.ball_movement;
  if (tilt) {
    const auto shot =
        std::ranges::find(copy.metadata.shots, tilt->shot_start, &project::PitchShot::start);
    if (shot != copy.metadata.shots.end()) shot->scale.tilt = tilt->tilt;
    copy.metadata.events.clear();
    copy.update_events(0);
  }
  return copy;
}

std::optional<project::Uuid> ball_at_displayed_frame(const KestrovaApp& app) {
  const project::MediaAsset* clip = app.project.active_clip();
  const std::optional<Ticks> shown = app.displayed_frame_time();
  if (!clip || !shown) return std::nullopt;
  const auto found =
      project::ball_for_attachment(app.project.ball_tracks, *clip, *shown, app.selected_ball_track);
  if (!found || !found->track) return std::nullopt;
  return found->track->id;
}

void remove_ball_track(KestrovaApp& app, const project::Uuid& id) {
  const auto it = std::ranges::find(app.project.ball_tracks, id, &project::BallTrack::id);
  if (it == app.project.ball_tracks.end()) return;
  app.execute_cmd({project::Command::SetBallTrack{id, *it, std::nullopt}});
  app.selected_ball_track.reset();
}

void replace_ball_track(KestrovaApp& app, const project::BallTrack& before,
                        project::BallTrack after) {
  app.execute_cmd({project::Command::SetBallTrack{before.id, before, std::move(after)}});
}

void KestrovaApp::show_ball_controls() {
  // Its own id scope: the drawing section below has buttons with the same labels.
  ImGui::PushID("ball_panel");
  show_ball_panel_rows();
  ImGui::PopID();
}

void KestrovaApp::show_ball_panel_rows() {
  if (ball_message) text(*ball_message, Family::Proportional, kBodySize, colors::kRed);

  if (migrating || ball_tracking) {
    const std::string status = ball_progress_text(*this);
    ImGui::ProgressBar(std::clamp(track_progress, 0.0f, 1.0f), ImVec2(-1.0f, 0.0f), status.c_str());
    if (track_cancel) {
      const CancelButton cancel = ball_cancel_button(*this);
      ImGui::BeginDisabled(!cancel.enabled);
      if (button(cancel.label.c_str())) track_cancel->store(true);
      ImGui::EndDisabled();
    }
    return;
  }
  if (tool.kind != DrawingToolKind::Ball) return;

  const project::MediaAsset* clip = project.active_clip();
  if (!clip || clip->kind != project::MediaKind::Video) {
    text("Open a video to track the ball.", Family::Proportional, kBodySize, colors::kHint);
    return;
  }

  for (const BallTrackingScope scope : {BallTrackingScope::WholeVideo, BallTrackingScope::Moment}) {
    if (scope == BallTrackingScope::Moment) ImGui::SameLine();
    const std::string label(label_of(scope));
    if (ImGui::Selectable(label.c_str(), ball_scope == scope, 0,
                          ImGui::CalcTextSize(label.c_str())) &&
        ball_scope != scope) {
      ball_scope = scope;
      ball_message.reset();
    }
  }
  ImGui::PushTextWrapPos(0.0f);
  text(ball_scope == BallTrackingScope::Moment
           ? "Click near the ball inside your marks. Without marks, tracking covers five seconds "
             "either side."
           : "Click the ball once. Kestrova looks for it again after each cut.",
       Family::Proportional, 11.0f, colors::kMuted);
  ImGui::PopTextWrapPos();

  const std::vector<const project::BallTrack*> list = clip_ball_tracks(*this);
  const project::BallTrack* shown = shown_ball_track(list, selected_ball_track);
  if (!list.empty()) {
    ImGui::SetNextItemWidth(-1.0f);
    if (ImGui::BeginCombo("##ball-track-selection", track_label(*shown, clip->fps).c_str())) {
      for (std::size_t i = 0; i < list.size(); ++i) {
        ImGui::PushID(static_cast<int>(i));
        if (ImGui::Selectable(track_label(*list[i], clip->fps).c_str(), list[i] == shown)) {
          shown = list[i];
        }
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
  }
  selected_ball_track = shown ? std::optional(shown->id) : std::nullopt;
  if (!shown) return;
  const project::BallTrack& track = *shown;

  text(fmt::format("{} to {}", track.range.start.format_timecode(clip->fps),
                   track.range.end.format_timecode(clip->fps)),
       Family::Proportional, 12.0f, colors::kHint);

  std::optional<TiltChange> tilt;
  if (!track.metadata.shots.empty()) {
    const project::PitchShot* shot = track.pitch_shot(ball_panel_time(*this));
    float value = shot ? shot->scale.tilt : 0.1f;
    ImGui::BeginDisabled(shot == nullptr);
    if (slider_float("Pitch tilt", &value, 0.1f, 1.0f, shot ? "%.2f" : "—") && shot) {
      tilt = TiltChange{shot->start, value};
    }
    ImGui::EndDisabled();
    if (!shot) arrow_controls::hover_text("This frame has no pitch calibration.");
  }

  text("Ball appearance", Family::Proportional, kBodySize, colors::kText);
  if (!track.metadata.camera.empty()) {
    ImGui::TextDisabled("%zu measured passes", track.metadata.passes.size());
  }
  BallLookChoice look = look_of(track);
  ImGui::Checkbox("Trail", &look.trail);
  ImGui::SameLine();
  ImGui::Checkbox("Ring", &look.marker);
  ImGui::SameLine();
  ImGui::SetNextItemWidth(110.0f);
  const std::string preset_name(project::name_of(look.preset));
  if (ImGui::BeginCombo("##ball-preset", preset_name.c_str())) {
    for (const project::BallPreset preset :
         {project::BallPreset::Broadcast, project::BallPreset::Comet, project::BallPreset::Speed}) {
      const std::string name(project::name_of(preset));
      if (ImGui::Selectable(name.c_str(), preset == look.preset)) choose_preset(look, preset);
    }
    ImGui::EndCombo();
  }
  ImGui::Checkbox("Pass lines", &look.pass_lines);
  ImGui::SameLine();
  ImGui::Checkbox("Ball movement", &look.ball_movement);
  arrow_controls::hover_text("Show the passes and carries measured from this ball track.");
  if (button("Remove track")) {
    remove_ball_track(*this, track.id);
    return;
  }
  if (auto edited = edited_ball_track(track, look, tilt)) {
    replace_ball_track(*this, track, std::move(*edited));
  }

  // `track` may have been replaced above; read the project again.
  ImGui::Dummy(ImVec2(0.0f, 6.0f));
  const std::optional<project::Uuid> at_frame = ball_at_displayed_frame(*this);
  const bool ready = at_frame && selected_ball_track && *at_frame == *selected_ball_track;
  ImGui::BeginDisabled(!ready && !playing);
  if (button("Pass from ball", {.accent = true}, ImVec2(-1.0f, 30.0f))) {
    place_pass_from_frame(ready ? selected_ball_track : std::nullopt);
  }
  ImGui::EndDisabled();
  if (!ready && !playing) {
    arrow_controls::hover_text("Move to a frame with a ball position on this track.");
  } else {
    arrow_controls::hover_text(
        playing ? "Pause here to start a pass from the tracked ball."
                : "Choose a destination on the video. The arrow starts at the tracked ball.");
  }
}

}  // namespace kestrova::app
