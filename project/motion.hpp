// The metric toolkit of animated arrows: speed profiles over time, paths measured in metres in a
// shot's reference pixels, and the projection of metric shapes (arrowheads, ground rings, strokes,
// the flying ball) through a frame's camera into frame-normalised overlay shapes.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "project/ball_look.hpp"
#include "project/follow.hpp"
#include "project/json.hpp"
#include "project/model.hpp"
#include "project/pitch.hpp"
#include "project/vec2_norm.hpp"

namespace kestrova::project {

// 1 − (1 − clamp(x, 0, 1))³.
float ease_out(float x);

// The variants of MotionProfile (outside it for the reason given at camera_layout in model.hpp).
namespace motion_profile {
// Along the ground, slowing down.
struct GroundPass {
  bool operator==(const GroundPass&) const = default;
};
// In the air at constant speed.
struct LoftedPass {
  bool operator==(const LoftedPass&) const = default;
};
struct Run {
  bool jog = false;  // the slower pace

  bool operator==(const Run&) const = default;
};
}  // namespace motion_profile

// Distance covered (metres) at a time after the start, and the motion's duration (seconds).
struct MotionProgress {
  float distance = 0.0f;
  float duration = 0.0f;
};

struct MotionProfile {
  using GroundPass = motion_profile::GroundPass;
  using LoftedPass = motion_profile::LoftedPass;
  using Run = motion_profile::Run;

  std::variant<GroundPass, LoftedPass, Run> value;

  bool operator==(const MotionProfile&) const = default;

  // Metres covered t seconds after the start along a path of `metres`, never more than the path.
  MotionProgress distance(float t, float metres) const;
};

std::string_view name_of(const MotionProfile& profile);

// A polyline in reference pixels with the metric length from its first point to each point.
struct MetricPath {
  std::vector<PixelPoint> points;
  std::vector<float> lengths;  // lengths[0] = 0, never decreasing

  bool operator==(const MetricPath&) const = default;

  static MetricPath from_points(std::vector<PixelPoint> points, const ShotScale& scale);
  // 160 points of the quadratic curve from start to end through control's pull.
  static MetricPath from_control(PixelPoint start, PixelPoint control, PixelPoint end,
                                 const ShotScale& scale);
  // The curve from start to end bent sideways: its control point lies `bend` metres to the right
  // of the chord's midpoint as seen on the image (negative: to the left).
  static MetricPath with_bend_metres(PixelPoint start, PixelPoint end, const ShotScale& scale,
                                     float bend);
  // The control point of that curve.
  static PixelPoint bend_control(PixelPoint start, PixelPoint end, const ShotScale& scale,
                                 float bend);

  // The last length, 0 when there is none.
  float total() const;
  // The point d metres along the path (clamped to the path); (0, 0) for a path without points.
  PixelPoint at(float d) const;
};

// How MotionProjection::stroke draws a stretch of a path. Distances and widths in metres.
struct StrokeSpec {
  bool dashed = false;      // dashes of 0.9 m every 1.5 m
  float dash_phase = 0.0f;  // added to the distance before the dash pattern applies
  float from = 0.0f;
  float to = 0.0f;
  float width = 0.0f;  // full width at `to`; 35 % at `from`
  ColorRgba color;     // alpha tapers like the width
  float lift = 0.0f;   // peak height of a lofted path; 0 for none
  std::optional<ColorRgba> glow;
};
using StrokeStyle = StrokeSpec;

// The camera of the drawn frame, its size and the shot's scale: turns metric shapes around
// reference points into frame-normalised overlay shapes (not clamped).
struct MotionProjection {
  CameraTransform camera{};
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  ShotScale scale;

  // Reference pixels → frame pixels → ÷ (width, height).
  Vec2Norm project(PixelPoint p) const;
  // √|m0·m4 − m1·m3|: reference pixels to frame pixels.
  float camera_scale() const;

  // A filled arrowhead s metres long and wide, its tip a quarter of s beyond `tip`, pointing away
  // from `back`; none when the two are (nearly) the same point.
  std::optional<OverlayShape> head(PixelPoint tip, PixelPoint back, ColorRgba color,
                                   float size) const;
  // A ring lying flat on the pitch: one closed line of 49 points, or 10 dashes of 7 points.
  std::vector<OverlayShape> ring(PixelPoint centre, ColorRgba color, bool dashed,
                                 float radius) const;
  // Two-point pieces along the path from style.from to style.to, breaking at every path point and
  // dash end; empty for an empty range or a path of fewer than two points.
  std::vector<OverlayShape> stroke(const MetricPath& path, const StrokeSpec& style) const;
  // A filled disc of radius 0.13 m centred 0.11 m above the (already lifted) ground point.
  OverlayShape ghost_ball(PixelPoint ground, ColorRgba color) const;
};

json::Status from_json(const json::Value& v, MotionProfile& out);
json::Value to_json(const MotionProfile& profile);

}  // namespace kestrova::project
