// The stage tools other than Select: pointer gestures become new drawings, each added as one
// undoable command.
#include "app/stage/drawing_tools.hpp"

#include <algorithm>
#include <cmath>

#include "app/kestrova_app.hpp"
#include "app/stage/ball_pass.hpp"
#include "app/stage/stage_mapping.hpp"
#include "project/motion_drawing.hpp"

namespace kestrova::app {

using project::Drawing;
using project::DrawingKind;
using project::Ticks;
using project::Vec2Norm;

namespace {

void set_arrow_end(Drawing& d, Vec2Norm end) {
  std::visit(
      [&](auto& k) {
        if constexpr (requires { k.end; }) k.end = end;
      },
      d.kind.value);
}

// The ball track a snapped arrow end binds to, when the project still has it.
const project::BallTrack* find_track(const std::vector<project::BallTrack>& tracks,
                                     const project::Uuid& id) {
  const auto it = std::ranges::find(tracks, id, &project::BallTrack::id);
  return it == tracks.end() ? nullptr : &*it;
}

// The time left in the clip from `start`, never negative.
Ticks left_in_clip(const project::MediaAsset& clip, Ticks start) {
  return std::max(clip.duration - start, Ticks(0));
}

}  // namespace

Drawing KestrovaApp::new_drawing(DrawingKind kind, Ticks start, Ticks duration) const {
  Drawing d;
  d.id = project::Uuid::new_v4();
  d.clip_id = project.active_clip_id.value_or(project::Uuid{});
  d.kind = std::move(kind);
  d.style = new_drawing_style;
  d.start = start;
  d.duration = duration;
  d.z_order = project.next_z_order();
  return d;
}

void KestrovaApp::add_drawing(Drawing drawing) {
  selected_drawing = drawing.id;
  execute_cmd({project::Command::AddDrawing{std::move(drawing)}});
}

void KestrovaApp::handle_stage_pointer(const PointerResponse& r, const StageGeometry& stage,
                                       Ticks stage_time, const std::optional<BallSnap>& candidate) {
  if (!project.active_clip_id) return;
  const project::MediaAsset* clip = project.active_clip();
  // Explain mode takes the pointer when it has players to work on.
  if (explain_pointer(r, stage, stage_time)) return;
  if (r.secondary_clicked) {
    if (tool.kind == DrawingToolKind::Zone && !zone_points.empty()) {
      finish_zone_polygon();
    } else {
      tool = {DrawingToolKind::Select, std::nullopt};
    }
    return;
  }
  const std::optional<StagePoint> at = stage_point(stage, r.pointer);
  const auto follow = [&](Drawing& d) {
    if (clip) project::attach_follow(d, *clip, project.ball_tracks, stage_time);
  };

  switch (tool.kind) {
    case DrawingToolKind::Pass:
    case DrawingToolKind::Run:
    case DrawingToolKind::Through:
    case DrawingToolKind::PlayerLine: {
      const DrawingToolKind kind = tool.kind;
      const bool snapping =
          (kind == DrawingToolKind::Pass && from_ball_mode == FromBallMode::FollowBall && !r.alt) ||
          (kind == DrawingToolKind::Run && from_ball_mode == FromBallMode::FollowBall);
      const bool lofted = kind == DrawingToolKind::Pass && r.alt;
      const auto near_candidate = [&](Vec2 p) {
        return snapping && candidate && !r.shift &&
               distance(candidate->screen, p) <= kBallSnapDistance;
      };

      if (r.pressed || (r.drag_started && !pending_drawing)) {
        const std::optional<StagePoint> origin = stage_point(stage, r.press_origin);
        if (origin && origin->on_video && stage.rect.contains(*r.press_origin)) {
          const bool snap = near_candidate(*r.press_origin);
          const Vec2Norm p = snap ? candidate->ball : origin->point;
          if (playing && kind != DrawingToolKind::PlayerLine) set_playing(false);
          Drawing d = [&] {
            switch (kind) {
              case DrawingToolKind::Pass:
                return new_drawing({DrawingKind::PassArrow{p, p, std::nullopt}}, stage_time,
                                   kNewDrawingDuration);
              case DrawingToolKind::PlayerLine:
                return new_drawing({DrawingKind::PlayerLine{p, p}}, stage_time,
                                   kNewDrawingDuration);
              default: {
                Drawing run = new_drawing({DrawingKind::RunArrow{p, p, std::nullopt}}, stage_time,
                                          kNewDrawingDuration);
                run.style.dashed = true;
                run.style.color = kRunColor;
                return run;
              }
            }
          }();
          if (snap && clip) {
            const project::BallTrack* track = find_track(project.ball_tracks, candidate->track_id);
            if (track && d.attach_ball(project::ArrowEndpoint::Tail, *track, *clip, stage_time)) {
              d.style.draw_on_animation = false;
              d.duration = std::min(kNewDrawingDuration, left_in_clip(*clip, stage_time));
            }
          }
          pending_drawing = std::move(d);
        }
      }

      if (r.dragged || r.drag_stopped) {
        const std::optional<Vec2> pos = r.pointer ? r.pointer : r.hover;
        bool tip_snapped = false;
        if (pending_drawing) {
          if (const std::optional<StagePoint> p = stage_point(stage, pos)) {
            tip_snapped = near_candidate(*pos) && stage.rect.contains(*pos) &&
                          !tail_on_track(*pending_drawing, candidate->track_id);
            set_arrow_end(*pending_drawing, tip_snapped ? candidate->ball : p->point);
          }
        }
        if (r.drag_stopped && pending_drawing) {
          Drawing d = std::move(*pending_drawing);
          pending_drawing.reset();
          if (tip_snapped && clip) {
            const project::BallTrack* track = find_track(project.ball_tracks, candidate->track_id);
            if (track && d.attach_ball(project::ArrowEndpoint::Tip, *track, *clip, d.start)) {
              d.style.draw_on_animation = false;
              d.duration = std::min(d.duration, left_in_clip(*clip, d.start));
            }
          }
          switch (kind) {
            case DrawingToolKind::Through: {
              std::optional<std::array<Drawing, 2>> pair;
              if (clip) {
                pair = project::through_pair(std::move(d), *clip, project.ball_tracks);
              }
              if (!pair) {
                set_toast("Track the ball at this frame before drawing a through ball.");
                break;
              }
              selected_drawing = (*pair)[1].id;
              execute_cmd({project::Command::AddDrawings{{(*pair)[0], (*pair)[1]}}});
              break;
            }
            case DrawingToolKind::PlayerLine:
              add_drawing(std::move(d));
              break;
            default:
              if (!d.arrow_tracking && !r.shift && clip) {
                project::attach_arrow(d, *clip, project.ball_tracks, lofted);
              }
              add_drawing(std::move(d));
              break;
          }
        }
      } else if (r.clicked || !r.press_origin) {
        pending_drawing.reset();
      }
      break;
    }

    case DrawingToolKind::Spotlight: {
      const auto spotlight = [&](Vec2Norm p) {
        return new_drawing({DrawingKind::Spotlight{p, kSpotlightRadiusX, kSpotlightRadiusY}},
                           playhead_source, kNewDrawingDuration);
      };
      if (r.clicked && at) {
        Drawing d = spotlight(at->point);
        follow(d);
        add_drawing(std::move(d));
      } else if (r.drag_started && at) {
        pending_drawing = spotlight(at->point);
      } else if (r.dragged && at && pending_drawing) {
        if (auto* s = std::get_if<DrawingKind::Spotlight>(&pending_drawing->kind.value)) {
          const float radius =
              std::clamp(distance(s->center, at->point), kSpotlightMinRadius, kSpotlightMaxRadius);
          s->radius_x = radius;
          s->radius_y = kSpotlightAspect * radius;
        }
      }
      if (r.drag_stopped && pending_drawing) {
        Drawing d = std::move(*pending_drawing);
        pending_drawing.reset();
        follow(d);
        add_drawing(std::move(d));
      }
      break;
    }

    case DrawingToolKind::Zone:
      if (r.double_clicked) {
        finish_zone_polygon();
      } else if (r.clicked && at) {
        if (zone_points.size() >= 3 &&
            distance(zone_points.front(), at->point) < kZoneCloseDistance) {
          finish_zone_polygon();
        } else {
          zone_points.push_back(at->point);
        }
      }
      break;

    case DrawingToolKind::Pen:
      if (r.drag_started && at) {
        pending_drawing = new_drawing({DrawingKind::FreehandPen{{at->point}}}, playhead_source,
                                      kNewDrawingDuration);
      } else if (r.dragged && at && pending_drawing) {
        if (auto* pen = std::get_if<DrawingKind::FreehandPen>(&pending_drawing->kind.value)) {
          if (pen->points.empty() || distance(pen->points.back(), at->point) > kPenMinStep) {
            pen->points.push_back(at->point);
          }
        }
      }
      if (r.drag_stopped && pending_drawing) {
        Drawing d = std::move(*pending_drawing);
        pending_drawing.reset();
        add_drawing(std::move(d));
      }
      break;

    case DrawingToolKind::Text:
      if (r.clicked && at) {
        Drawing d = new_drawing({DrawingKind::TextLabel{at->point, label_text, kTextSize}},
                                playhead_source, kNewDrawingDuration);
        d.style.color = kTextColor;
        follow(d);
        add_drawing(std::move(d));
        tool = {DrawingToolKind::Select, std::nullopt};
      }
      break;

    case DrawingToolKind::Zoom:
      if (r.clicked && at) {
        add_drawing(new_drawing({DrawingKind::ZoomRegion{at->point, kZoomScale}}, playhead_source,
                                kZoomDuration));
        tool = {DrawingToolKind::Select, std::nullopt};
      }
      break;

    case DrawingToolKind::Select:
      handle_select_pointer(r, stage, stage_time);
      break;
    case DrawingToolKind::PassFromBall: {
      if (!(r.clicked && r.pointer) && !r.drag_stopped) break;
      if (!displayed_frame_time()) break;
      const std::optional<Vec2> pos = r.pointer ? r.pointer : r.hover;
      const std::optional<StagePoint> p = stage_point(stage, pos);
      if (!p || !p->on_video || !stage.rect.contains(*pos)) break;
      if (std::optional<Drawing> d = ball_pass_draft(stage_time, p->point.x, p->point.y)) {
        d->id = project::Uuid::new_v4();
        add_drawing(std::move(*d));
        tool = {DrawingToolKind::Select, std::nullopt};
      }
      break;
    }
    case DrawingToolKind::Ball:
      if (r.clicked && at && at->on_video) start_ball_track(stage_time, at->point.x, at->point.y);
      break;
  }
}

}  // namespace kestrova::app
