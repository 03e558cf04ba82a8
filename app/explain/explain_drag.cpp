#include "app/explain/explain_drag.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <limits>
#include <utility>

#include "app/kestrova_app.hpp"
#include "project/arrow_ball.hpp"
#include "project/ball_look.hpp"
#include "project/numeric.hpp"

namespace kestrova::app {

namespace explain_drag {

using project::Drawing;
using project::DrawingKind;
using project::MotionAnchor;
using project::PixelPoint;
using project::Ticks;
using project::Uuid;
using project::Vec2Norm;

namespace {

PixelPoint frame_pixels(Vec2Norm p, const project::MediaAsset& clip) {
  return {p.x * static_cast<float>(clip.width), p.y * static_cast<float>(clip.height)};
}

// Within reach: a finite distance of at most kSubjectMetres.
bool within(float metres) {
  return std::isfinite(metres) && metres <= kSubjectMetres;
}

std::int32_t above(std::int32_t z) {
  return z == std::numeric_limits<std::int32_t>::max() ? z : z + 1;
}

}  // namespace

bool ArrowScene::ignored(const Uuid& player) const {
  const auto it = fixes.find(player);
  return it != fixes.end() && it->second == project::PlayerFix::NotPlayer;
}

std::optional<PixelPoint> ArrowScene::ground(Vec2Norm p) const {
  const auto camera = shot.camera_at(t);
  if (!camera) return std::nullopt;
  const auto inverse = project::ball_look::inverse(*camera);
  if (!inverse) return std::nullopt;
  return project::apply_camera(*inverse, frame_pixels(p, clip));
}

std::optional<PixelPoint> ArrowScene::ball_ground() const {
  const auto attachment = project::ball_for_attachment(tracks, clip, t, std::nullopt);
  if (!attachment || attachment->sample == nullptr) return std::nullopt;
  const project::BallSample& sample = *attachment->sample;
  if (sample.ref && !shot.on_demand) return *sample.ref;
  return ground(sample.pos);
}

DragSubject ArrowScene::subject(Vec2Norm p) const {
  const auto g = ground(p);
  if (!g) return {};
  const std::optional<PixelPoint> ball = ball_ground();
  const float ball_metres =
      ball ? shot.scale.distance(*ball, *g) : std::numeric_limits<float>::quiet_NaN();

  const auto hit = shot.hit_test_where(t, frame_pixels(p, clip),
                                       [&](const auto& player) { return !ignored(player.id); });
  const auto inverse = project::ball_look::inverse(*shot.camera_at(t));
  const project::ExplainPlayer* best = nullptr;
  float best_metres = std::numeric_limits<float>::quiet_NaN();
  for (const project::ExplainPlayer& player : shot.tracks) {
    if (ignored(player.id)) continue;
    float metres = std::numeric_limits<float>::quiet_NaN();
    if (const auto box = shot.player_box_at(player, t)) {
      metres = shot.scale.distance(project::apply_camera(*inverse, box->feet), *g);
    }
    if (!within(metres) && !(hit && *hit == player.id)) continue;
    // Smaller first, not-a-number after every number; the earlier player keeps a tie.
    if (!best || project::total_less_nan_last(metres, best_metres)) {
      best = &player;
      best_metres = metres;
    }
  }
  if (within(ball_metres) && (!best || !project::total_less_nan_last(best_metres, ball_metres))) {
    return DragSubject::ball();
  }
  if (best) return DragSubject::of_player(best->id);
  return {};
}

std::optional<MotionAnchor> ArrowScene::anchor(const DragSubject& subject) const {
  switch (subject.kind) {
    case DragSubject::Kind::Player: {
      const project::ExplainPlayer* player = shot.player(subject.player);
      if (!player) return std::nullopt;
      const auto at = player->path.at(t);
      if (!at) return std::nullopt;
      return MotionAnchor{MotionAnchor::Player{player->path, at->position}};
    }
    case DragSubject::Kind::Ball: {
      const auto ball = ball_ground();
      if (!ball) return std::nullopt;
      return MotionAnchor{MotionAnchor::Ball{*ball}};
    }
    case DragSubject::Kind::None:
      break;
  }
  return std::nullopt;
}

std::optional<std::vector<Drawing>> ArrowScene::drawings(const DragSubject& start, Modifiers mods,
                                                         const project::DrawingStyle& style,
                                                         std::int32_t z_order, Vec2Norm from,
                                                         Vec2Norm to) const {
  const DragSubject end = subject(to);
  if (end == start) return std::nullopt;
  auto start_anchor = anchor(start);
  if (!start_anchor) return std::nullopt;
  std::optional<MotionAnchor> end_anchor;
  if (end.kind == DragSubject::Kind::None) {
    const auto g = ground(to);
    if (!g) return std::nullopt;
    end_anchor = MotionAnchor{MotionAnchor::Pitch{*g}};
  } else {
    end_anchor = anchor(end);
  }
  if (!end_anchor) return std::nullopt;

  const auto camera = shot.camera_at(t);
  const auto make = [&](bool run, Vec2Norm a, MotionAnchor from_anchor, std::int32_t z,
                        bool lofted) {
    Drawing d;
    d.id = Uuid::new_v4();
    d.clip_id = clip.id;
    d.start = t;
    d.style = style;
    const project::ColorRgba colour = run ? kRunColor : kPassColor;
    d.style.color = {colour.r, colour.g, colour.b, style.color.a};
    d.z_order = z;
    if (run) {
      d.kind.value = DrawingKind::RunArrow{a, to, std::nullopt};
    } else {
      d.kind.value = DrawingKind::PassArrow{a, to, std::nullopt};
    }
    project::attach_anchored_arrow(d, std::move(from_anchor), *end_anchor, shot.scale, shot.start,
                                   camera, lofted);
    return d;
  };

  if (start.kind == DragSubject::Kind::Player && mods.shift) {
    auto ball = anchor(DragSubject::ball());
    if (!ball) return std::nullopt;
    const auto attachment = project::ball_for_attachment(tracks, clip, t, std::nullopt);
    const Vec2Norm ball_at = attachment && attachment->sample ? attachment->sample->pos : from;
    Drawing pass = make(false, ball_at, std::move(*ball), above(z_order), mods.alt);
    Drawing run = make(true, from, std::move(*start_anchor), z_order, false);
    auto pair = project::time_through_pair(std::move(run), std::move(pass));
    if (!pair) return std::nullopt;
    return std::vector<Drawing>{std::move((*pair)[0]), std::move((*pair)[1])};
  }
  const bool run =
      start.kind == DragSubject::Kind::Player && end.kind == DragSubject::Kind::None && !mods.alt;
  return std::vector<Drawing>{make(run, from, std::move(*start_anchor), z_order, mods.alt)};
}

}  // namespace explain_drag

namespace {

constexpr Rgba kPreviewColour{61, 220, 132};

bool in_gui_frame() {
  const ImGuiContext* context = ImGui::GetCurrentContext();
  return context != nullptr && context->WithinFrameScope;
}

void paint_preview(Vec2 from, Vec2 to) {
  if (!in_gui_frame()) return;
  DrawListPainter painter(ImGui::GetForegroundDrawList());
  painter.line(from, to, 2.0f, kPreviewColour);
  const float dx = to.x - from.x;
  const float dy = to.y - from.y;
  const float length = std::hypot(dx, dy);
  if (length < 1.0f) return;
  const float ux = dx / length;
  const float uy = dy / length;
  const float head = 10.0f;
  painter.line(to, {to.x - head * (ux - 0.5f * uy), to.y - head * (uy + 0.5f * ux)}, 2.0f,
               kPreviewColour);
  painter.line(to, {to.x - head * (ux + 0.5f * uy), to.y - head * (uy - 0.5f * ux)}, 2.0f,
               kPreviewColour);
}

}  // namespace

bool KestrovaApp::handle_explain_drag(const PointerResponse& r, const StageGeometry& stage,
                                      project::Ticks t) {
  const project::MediaAsset* clip = project.active_clip();
  if (r.drag_started && !explain_drag_start && clip) {
    const auto state = explain_state(t);
    const project::ExplainShot* shot = explain_shot(t);
    const auto origin = stage_point(stage, r.press_origin);
    if (state && state->enabled && shot && origin && origin->on_video) {
      const explain_drag::ArrowScene scene{*shot, *clip, project.ball_tracks, state->fixes, t};
      const explain_drag::DragSubject subject = scene.subject(origin->point);
      if (subject.kind != explain_drag::DragSubject::Kind::None) {
        explain_drag_start = ExplainDragStart{t, clip->id, subject, origin->point};
        pause();
      }
    }
  }
  if (!explain_drag_start) return false;

  if (r.dragged) {
    if (r.pointer) paint_preview(screen_point(stage, explain_drag_start->origin), *r.pointer);
    return true;
  }
  const ExplainDragStart drag = *std::exchange(explain_drag_start, std::nullopt);
  if (!r.drag_stopped) return true;  // released elsewhere

  const std::optional<StagePoint> release = stage_point(stage, r.pointer);
  if (!clip || clip->id != drag.clip || !release || !release->on_video) return true;
  const project::ExplainShot* shot = explain_shot(drag.time);
  if (!shot || !shot->index(drag.time)) return true;
  const auto state = explain_state(drag.time);
  const std::map<project::Uuid, project::PlayerFix> no_fixes;
  const explain_drag::ArrowScene scene{*shot, *clip, project.ball_tracks,
                                       state ? state->fixes : no_fixes, drag.time};
  auto drawings = scene.drawings(drag.subject, {r.shift, r.alt}, new_drawing_style,
                                 project.next_z_order(), drag.origin, release->point);
  if (drawings) {
    explain_gestures(drag.time,
                     {project::ExplainKind{project::ExplainKind::Arrow{std::move(*drawings)}}});
  } else if (r.shift && drag.subject.kind == explain_drag::DragSubject::Kind::Player &&
             !scene.ball_ground()) {
    set_toast("A through ball needs a tracked ball at this frame.");
  }
  return true;
}

}  // namespace kestrova::app
