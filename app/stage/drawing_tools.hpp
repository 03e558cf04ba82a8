// The stage tools: the active one, what a drag grabbed, and constants of the drawings they make.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "project/model.hpp"
#include "project/time.hpp"

namespace kestrova::app {

// The active stage tool (tags 0 to 11); PassFromBall carries its ball track.
enum class DrawingToolKind : std::uint8_t {
  Select,
  Pass,
  PassFromBall,
  Run,
  Through,
  Spotlight,
  PlayerLine,
  Zone,
  Pen,
  Text,
  Zoom,
  Ball,
};
struct DrawingTool {
  DrawingToolKind kind = DrawingToolKind::Select;
  std::optional<project::Uuid> ball_track;  // PassFromBall only

  bool operator==(const DrawingTool&) const = default;
};

enum class FromBallMode : std::uint8_t { FollowBall, Animate };

// What a press on a drawing grabbed: the whole drawing or one of its handles.
enum class DragHandle : std::uint8_t { Body, Start, End, Control, Radius, Vertex };

// A drag of a drawing on the stage: the drawing as it was at the press, the grabbed handle (with
// the vertex index for Vertex) and the clamped press point.
struct DragEdit {
  project::Drawing saved;
  DragHandle handle = DragHandle::Body;
  std::size_t vertex = 0;
  project::Vec2Norm press;
};

inline constexpr project::Ticks kNewDrawingDuration{360'000};
inline constexpr project::Ticks kZoomDuration{270'000};
inline constexpr float kBallSnapDistance = 14.0f;  // screen points
inline constexpr float kSpotlightRadiusX = 0.045f;
inline constexpr float kSpotlightRadiusY = 0.02f;
inline constexpr float kSpotlightMinRadius = 0.02f;
inline constexpr float kSpotlightMaxRadius = 0.25f;
inline constexpr float kSpotlightAspect = 0.45f;
inline constexpr float kPenMinStep = 0.004f;
inline constexpr float kZoneCloseDistance = 0.025f;
inline constexpr float kTextSize = 0.044f;
inline constexpr float kZoomScale = 1.75f;
inline constexpr project::ColorRgba kRunColor{61, 214, 245, 255};
inline constexpr project::ColorRgba kTextColor{255, 255, 255, 255};

// The arrow's tail is anchored to the ball of that track.
inline bool tail_on_track(const project::Drawing& d, const project::Uuid& track) {
  if (!d.arrow_tracking || !d.arrow_tracking->tail_anchor) return false;
  const auto* ball =
      std::get_if<project::EndpointAnchor::Ball>(&d.arrow_tracking->tail_anchor->value);
  return ball && ball->track_id == track;
}

}  // namespace kestrova::app
