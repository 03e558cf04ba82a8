#include "app/stage/stage_mapping.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace kestrova::app {

namespace {

bool real(float v) {
  return std::isfinite(v) && std::abs(v) < FLT_MAX;
}

}  // namespace

std::optional<StagePoint> stage_point(const StageGeometry& stage, std::optional<Vec2> screen) {
  if (!screen || !real(screen->x) || !real(screen->y)) return std::nullopt;
  const Rect& r = stage.rect;
  const float ox =
      (screen->x - r.min.x) * static_cast<float>(stage.output_width) / std::max(r.width(), 1.0f);
  const float oy =
      (screen->y - r.min.y) * static_cast<float>(stage.output_height) / std::max(r.height(), 1.0f);
  const render::StageTransform& t = stage.transform;
  const render::VideoRect& v = t.video_rect;
  const project::Vec2Norm raw{
      ((ox - v.x) / v.width - 0.5f) / t.zoom_factor + t.zoom_center[0],
      ((oy - v.y) / v.height - 0.5f) / t.zoom_factor + t.zoom_center[1],
  };
  if (!real(raw.x) || !real(raw.y)) return std::nullopt;
  const project::Vec2Norm clamped = raw.clamped();
  return StagePoint{clamped, clamped == raw};
}

Vec2 screen_point(const StageGeometry& stage, project::Vec2Norm p) {
  const render::Point o = stage.transform.map(p);
  const Rect& r = stage.rect;
  return {r.min.x + o.x * r.width() / std::max(static_cast<float>(stage.output_width), 1.0f),
          r.min.y + o.y * r.height() / std::max(static_cast<float>(stage.output_height), 1.0f)};
}

}  // namespace kestrova::app
