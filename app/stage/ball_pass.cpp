// A pass from the tracked ball: entering the pass-from-ball tool, the draft from the ball to the
// pointer, the pass-source row of the tool bar, and the snap ring and label on the stage.
#include "app/stage/ball_pass.hpp"

#include <imgui.h>

#include <algorithm>
#include <cfloat>

#include "app/kestrova_app.hpp"
#include "app/panels/arrow_controls.hpp"
#include "app/panels/ball_panel.hpp"
#include "app/shell/painter.hpp"
#include "app/shell/theme.hpp"

namespace kestrova::app {

using project::Ticks;

namespace {

constexpr Ticks kPassDuration{360'000};
constexpr float kRingRadius = 11.0f;
constexpr float kLabelSize = 12.0f;

}  // namespace

namespace ball_pass {

std::string_view snap_label(bool attached) {
  return attached ? "Ball attached" : "Snap to ball";
}

Rect snap_label_box(Vec2 screen, const Rect& stage, Vec2 text_size) {
  const float w = text_size.x + 12.0f;
  const float h = text_size.y + 6.0f;
  const float left = std::min(screen.x + 14.0f, stage.max.x - w);
  const float top = std::max(screen.y - h - 8.0f, stage.min.y);
  return {{left, top}, {left + w, top + h}};
}

std::optional<project::Drawing> pass_to_target(const project::MediaAsset& clip,
                                               const project::BallTrack& track,
                                               project::DrawingStyle style, Ticks time,
                                               std::int32_t z_order, float x, float y) {
  const Ticks t = Ticks::from_frame(time.frame_at_or_before(clip.fps), clip.fps);
  const std::optional<project::Vec2Norm> ball = track.position_at(t);
  if (!ball) return std::nullopt;
  project::Drawing d;
  d.id = project::Uuid::nil();
  d.clip_id = clip.id;
  d.start = t;
  d.duration = std::min(kPassDuration, std::max(clip.duration - t, Ticks(0)));
  d.kind = {project::DrawingKind::PassArrow{*ball, {x, y}, std::nullopt}};
  style.draw_on_animation = false;
  d.style = std::move(style);
  d.z_order = z_order;
  if (!d.attach_ball(project::ArrowEndpoint::Tail, track, clip, t)) return std::nullopt;
  return d;
}

}  // namespace ball_pass

void BallSnap::paint(Painter& painter, const Rect& stage, bool attached, Vec2 text_size) const {
  painter.circle_stroke(screen, kRingRadius, 3.0f, colors::kDeep);
  painter.circle_stroke(screen, kRingRadius, 1.5f, colors::kAccent);
  const Rect box = ball_pass::snap_label_box(screen, stage, text_size);
  painter.rect_filled(box, colors::kDeep, 4.0f);
  painter.text({box.min.x + 6.0f, box.min.y + 3.0f}, ball_pass::snap_label(attached),
               Family::Proportional, kLabelSize, colors::kText);
}

void BallSnap::show(ImDrawList* list, const Rect& stage, bool attached) const {
  const std::string_view label = ball_pass::snap_label(attached);
  const ImVec2 size =
      font(Family::Proportional, kLabelSize)
          ->CalcTextSizeA(kLabelSize, FLT_MAX, 0.0f, label.data(), label.data() + label.size());
  list->PushClipRect(ImVec2(stage.min.x, stage.min.y), ImVec2(stage.max.x, stage.max.y), true);
  DrawListPainter painter(list);
  paint(painter, stage, attached, {size.x, size.y});
  list->PopClipRect();
}

void KestrovaApp::place_pass_from_frame(std::optional<project::Uuid> track) {
  pause();
  if (!track) {
    set_toast("Move to a frame with a tracked ball to start the pass.");
    return;
  }
  selected_ball_track = *track;
  selected_drawing.reset();
  pending_drawing.reset();
  tool = {DrawingToolKind::PassFromBall, *track};
}

std::optional<project::Drawing> KestrovaApp::ball_pass_draft(Ticks t, float x, float y) const {
  if (tool.kind != DrawingToolKind::PassFromBall || !tool.ball_track) return std::nullopt;
  const project::MediaAsset* clip = project.active_clip();
  if (!clip) return std::nullopt;
  const auto track =
      std::ranges::find(project.ball_tracks, *tool.ball_track, &project::BallTrack::id);
  if (track == project.ball_tracks.end()) return std::nullopt;
  return ball_pass::pass_to_target(*clip, *track, new_drawing_style, t, project.next_z_order(), x,
                                   y);
}

void KestrovaApp::show_pass_source() {
  if (tool.kind == DrawingToolKind::PassFromBall) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Click the pass destination");
    ImGui::SameLine();
    if (button("Back to drag", {.small = true})) tool = {DrawingToolKind::Pass, std::nullopt};
    return;
  }
  if (tool.kind != DrawingToolKind::Pass) return;
  const project::MediaAsset* clip = project.active_clip();
  if (!clip || clip->kind != project::MediaKind::Video) return;
  if (clip_ball_tracks(*this).empty()) {
    if (button("Track ball", {.small = true})) {
      tool = {DrawingToolKind::Ball, std::nullopt};
      selected_drawing.reset();
    }
    return;
  }
  const std::optional<project::Uuid> found = ball_at_displayed_frame(*this);
  ImGui::BeginDisabled(!found && !playing);
  if (button("Start at tracked ball")) place_pass_from_frame(found);
  ImGui::EndDisabled();
  arrow_controls::hover_text(
      found || playing
          ? "Place the pass destination with one click. During playback this pauses the video."
          : "Move to a frame with a tracked ball.");
}

}  // namespace kestrova::app
