// The Select tool: picking drawings, and moving and reshaping them by their handles with one
// undoable update per drag.
#include "app/stage/selection.hpp"

#include <algorithm>
#include <cmath>

#include "app/kestrova_app.hpp"
#include "app/stage/drawing_tools.hpp"
#include "app/stage/stage_mapping.hpp"
#include "project/motion_drawing.hpp"

namespace kestrova::app {

using project::Drawing;
using project::DrawingKind;
using project::Ticks;
using project::Vec2Norm;

namespace {

bool near(Vec2Norm a, Vec2Norm b) {
  return distance(a, b) <= kHandleTolerance;
}
Vec2Norm add(Vec2Norm a, Vec2Norm b) {
  return {a.x + b.x, a.y + b.y};
}
Vec2Norm sub(Vec2Norm a, Vec2Norm b) {
  return {a.x - b.x, a.y - b.y};
}
Vec2Norm mid(Vec2Norm a, Vec2Norm b) {
  return {(a.x + b.x) / 2, (a.y + b.y) / 2};
}

template <typename Arrow>
Arrow* arrow_of(Drawing& d) {
  return std::get_if<Arrow>(&d.kind.value);
}

// The start and end of an arrow (pass or run), none for other kinds.
struct ArrowEnds {
  Vec2Norm* start;
  Vec2Norm* end;
  std::optional<Vec2Norm>* control;
};
std::optional<ArrowEnds> arrow_ends(Drawing& d) {
  if (auto* a = std::get_if<DrawingKind::PassArrow>(&d.kind.value)) {
    return ArrowEnds{&a->start, &a->end, &a->control};
  }
  if (auto* a = std::get_if<DrawingKind::RunArrow>(&d.kind.value)) {
    return ArrowEnds{&a->start, &a->end, &a->control};
  }
  return std::nullopt;
}

bool visible_at(const Drawing& d, Ticks t) {
  return d.start <= t && t <= d.start + d.duration;
}

}  // namespace

std::optional<std::pair<DragHandle, std::size_t>> hit_test_handle(const Drawing& pose, Vec2Norm p) {
  Drawing d = pose;
  if (const std::optional<ArrowEnds> a = arrow_ends(d)) {
    if (near(*a->start, p)) return std::pair{DragHandle::Start, std::size_t{0}};
    if (near(*a->end, p)) return std::pair{DragHandle::End, std::size_t{0}};
    if (near(a->control->value_or(mid(*a->start, *a->end)), p)) {
      return std::pair{DragHandle::Control, std::size_t{0}};
    }
    return std::nullopt;
  }
  if (const auto* s = std::get_if<DrawingKind::Spotlight>(&d.kind.value)) {
    if (near({std::clamp(s->center.x + s->radius_x, 0.0f, 1.0f), s->center.y}, p)) {
      return std::pair{DragHandle::Radius, std::size_t{0}};
    }
    return std::nullopt;
  }
  if (const auto* l = std::get_if<DrawingKind::PlayerLine>(&d.kind.value)) {
    if (near(l->start, p)) return std::pair{DragHandle::Start, std::size_t{0}};
    if (near(l->end, p)) return std::pair{DragHandle::End, std::size_t{0}};
    return std::nullopt;
  }
  if (const auto* z = std::get_if<DrawingKind::ShadedZone>(&d.kind.value)) {
    for (std::size_t i = 0; i < z->points.size(); ++i) {
      if (near(z->points[i], p)) return std::pair{DragHandle::Vertex, i};
    }
  }
  return std::nullopt;
}

std::optional<project::Uuid> KestrovaApp::drawing_under(Vec2Norm p, Ticks t) const {
  const project::MediaAsset* clip = project.active_clip();
  if (!clip) return std::nullopt;
  const std::vector<const Drawing*> list = project.drawings_for_clip_at(clip->id, t);
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    const std::optional<Drawing> pose = project::editable_pose(**it, *clip, project.ball_tracks, t);
    if (pose && pose->hit_test(p, kBodyTolerance)) return (*it)->id;
  }
  return std::nullopt;
}

void KestrovaApp::handle_select_pointer(const PointerResponse& r, const StageGeometry& stage,
                                        Ticks t) {
  const project::MediaAsset* clip = project.active_clip();
  const auto stored = [this](const project::Uuid& id) -> Drawing* {
    const auto it = std::ranges::find(project.drawings, id, &Drawing::id);
    return it == project.drawings.end() ? nullptr : &*it;
  };
  const auto pose_of = [&](const Drawing& d) -> std::optional<Drawing> {
    if (!clip) return std::nullopt;
    return project::editable_pose(d, *clip, project.ball_tracks, t);
  };

  // Press.
  if (r.drag_started && r.press_origin) {
    if (const std::optional<StagePoint> origin = stage_point(stage, r.press_origin)) {
      const Vec2Norm p = origin->point;
      bool grabbed = false;
      if (selected_drawing) {
        if (const Drawing* d = stored(*selected_drawing); d && visible_at(*d, t)) {
          if (const std::optional<Drawing> pose = pose_of(*d)) {
            if (const auto hit = hit_test_handle(*pose, p)) {
              drag_edit = DragEdit{*d, hit->first, hit->second, p};
              grabbed = true;
            }
          }
        }
      }
      if (!grabbed) {
        selected_drawing = drawing_under(p, t);
        if (selected_drawing)
          drag_edit = DragEdit{*stored(*selected_drawing), DragHandle::Body, 0, p};
      }
    }
  }

  // Drag.
  const std::optional<Vec2> pos = r.pointer ? r.pointer : r.hover;
  const std::optional<StagePoint> at = stage_point(stage, pos);
  if ((r.dragged || r.drag_stopped) && drag_edit && at) {
    const Drawing& o = drag_edit->saved;
    Drawing w = o;
    const Vec2Norm q = at->point;
    const Vec2Norm off = o.offset_at(t);
    const Vec2Norm b = sub(q, off).clamped();
    switch (drag_edit->handle) {
      case DragHandle::Body: {
        const Vec2Norm d = sub(q, drag_edit->press);
        if (!w.arrow_tracking) {
          if (!w.keyframes.empty()) {
            w.set_keyframe(t, add(off, d));
          } else {
            w.translate(d);
          }
        } else if (w.arrow_tracking->move_with_ball) {
          if (const std::optional<ArrowEnds> a = arrow_ends(w)) {
            const bool tail_on_ball = w.arrow_tracking->tail_anchor &&
                                      std::holds_alternative<project::EndpointAnchor::Ball>(
                                          w.arrow_tracking->tail_anchor->value);
            Vec2Norm& moved = tail_on_ball ? *a->end : *a->start;
            moved = add(moved, d);
            if (*a->control) *a->control = add(**a->control, {d.x / 2, d.y / 2});
          }
        } else {
          w.translate(d);
        }
        break;
      }
      case DragHandle::Start:
      case DragHandle::End: {
        const project::ArrowEndpoint e = drag_edit->handle == DragHandle::Start
                                             ? project::ArrowEndpoint::Tail
                                             : project::ArrowEndpoint::Tip;
        if (clip) w.detach_ball(e, *clip, project.ball_tracks, t);
        Vec2Norm target = b;
        if (const std::optional<ArrowEnds> a = arrow_ends(w)) {
          if (std::optional<Drawing> pose = pose_of(w)) {
            if (const std::optional<ArrowEnds> pa = arrow_ends(*pose)) {
              const bool tail = e == project::ArrowEndpoint::Tail;
              target = add(q, sub(tail ? *a->start : *a->end, tail ? *pa->start : *pa->end));
            }
          }
        }
        if (w.correct_arrow_endpoint(e, t, q)) break;
        if (const std::optional<ArrowEnds> a = arrow_ends(w)) {
          (e == project::ArrowEndpoint::Tail ? *a->start : *a->end) = target;
        } else if (auto* l = std::get_if<DrawingKind::PlayerLine>(&w.kind.value)) {
          (e == project::ArrowEndpoint::Tail ? l->start : l->end) = b;
        }
        break;
      }
      case DragHandle::Control: {
        Vec2Norm c = w.arrow_curve_offset(t);
        const std::optional<ArrowEnds> a = arrow_ends(w);
        if (clip && a) {
          if (std::optional<Drawing> pose = pose_of(w)) {
            if (const std::optional<ArrowEnds> pa = arrow_ends(*pose)) {
              c = mid(sub(*pa->start, *a->start), sub(*pa->end, *a->end));
            }
          }
        }
        if (a) *a->control = sub(q, c);
        break;
      }
      case DragHandle::Radius:
        if (auto* s = std::get_if<DrawingKind::Spotlight>(&w.kind.value)) {
          const float radius =
              std::clamp(distance(s->center, b), kSpotlightMinRadius, kRadiusHandleMax);
          s->radius_x = radius;
          s->radius_y = kSpotlightAspect * radius;
        }
        break;
      case DragHandle::Vertex:
        if (auto* z = std::get_if<DrawingKind::ShadedZone>(&w.kind.value);
            z && drag_edit->vertex < z->points.size()) {
          z->points[drag_edit->vertex] = b;
        }
        break;
    }
    if (Drawing* d = stored(w.id)) *d = std::move(w);
  }

  // Drag stop.
  if (r.drag_stopped && drag_edit) {
    Drawing before = std::move(drag_edit->saved);
    drag_edit.reset();
    if (Drawing* d = stored(before.id); d && *d != before) {
      Drawing after = *d;
      if (clip) project::update_motion_edit(before, after, *clip, project.ball_tracks);
      *d = before;
      execute_cmd({project::Command::UpdateDrawing{std::move(before), std::move(after)}});
    }
  }

  // Click.
  if (r.clicked) {
    if (const std::optional<StagePoint> p = stage_point(stage, r.pointer)) {
      selected_drawing = drawing_under(p->point, t);
    }
  }
}

}  // namespace kestrova::app
