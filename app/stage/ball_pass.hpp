// A pass arrow that starts at the tracked ball: the draft from the ball to a target point, and the
// ring and label the stage paints when the pointer snaps to the ball.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "app/shell/input.hpp"
#include "project/ball.hpp"
#include "project/model.hpp"
#include "project/time.hpp"
#include "project/uuid.hpp"
#include "project/vec2_norm.hpp"

struct ImDrawList;

namespace kestrova::app {

class Painter;

// The ball under the pointer that an arrow end may snap to.
struct BallSnap {
  project::Uuid track_id;
  project::Vec2Norm ball;  // frame-normalised
  Vec2 screen;             // on the stage, screen points

  bool operator==(const BallSnap&) const = default;

  // The ring and label around the ball on the draw list, clipped to the stage.
  void show(ImDrawList* list, const Rect& stage, bool attached) const;
  // The same with the label's text size given, without clipping.
  void paint(Painter& painter, const Rect& stage, bool attached, Vec2 text_size) const;
};

namespace ball_pass {

// "Ball attached" or "Snap to ball".
std::string_view snap_label(bool attached);
// The label's box for a text of `text_size`: right of the ball and above it, kept inside the stage
// at its right and top edges.
Rect snap_label_box(Vec2 screen, const Rect& stage, Vec2 text_size);

// The draft pass from the track's ball at the frame of `time` to (x, y): no keyframes, the style
// without draw-on, nil id, at most 4 s long and never past the clip's end, its tail attached to
// the ball. None without a usable ball there.
std::optional<project::Drawing> pass_to_target(const project::MediaAsset& clip,
                                               const project::BallTrack& track,
                                               project::DrawingStyle style, project::Ticks time,
                                               std::int32_t z_order, float x, float y);

}  // namespace ball_pass

}  // namespace kestrova::app
