// The ball under the pointer that an arrow end may snap to.
#pragma once

#include "app/input.hpp"
#include "project/uuid.hpp"
#include "project/vec2_norm.hpp"

namespace kestrova::app {

class Painter;

struct BallSnap {
  project::Uuid track_id;
  project::Vec2Norm ball;  // frame-normalised
  Vec2 screen;             // on the stage, screen points

  bool operator==(const BallSnap&) const = default;

  // The ring and label around the ball; nothing is painted yet.
  void show(Painter&) const {}
};

}  // namespace kestrova::app
