// The one mapping between screen points on the stage and frame-normalised video positions:
// screen → output pixel → (inverse stage transform, zoom included) → frame, and back.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

#include "app/shell/input.hpp"
#include "project/vec2_norm.hpp"
#include "render/vectors.hpp"

namespace kestrova::app {

struct StageGeometry {
  Rect rect;  // the stage on the screen
  std::uint32_t output_width = 0;
  std::uint32_t output_height = 0;
  render::StageTransform transform;
};

struct StagePoint {
  project::Vec2Norm point;  // clamped into the frame
  bool on_video = false;    // the clamp changed nothing
};

inline float distance(project::Vec2Norm a, project::Vec2Norm b) {
  return std::hypot(a.x - b.x, a.y - b.y);
}

// None for a missing position (ImGui's −FLT_MAX or anything not finite).
std::optional<StagePoint> stage_point(const StageGeometry& stage, std::optional<Vec2> screen);
// Where a frame-normalised point shows on the screen.
Vec2 screen_point(const StageGeometry& stage, project::Vec2Norm p);

}  // namespace kestrova::app
