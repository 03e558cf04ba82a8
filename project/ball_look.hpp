// What the ball overlays share: generated overlay polygons (`OverlayShape`), the presets and
// their accent colours, the ellipse generator, the inverse of a camera transform, the colour ramp
// of the speed look and a few small conversions.
#pragma once

#include <array>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "project/json.hpp"
#include "project/model.hpp"
#include "project/time.hpp"
#include "project/uuid.hpp"
#include "project/vec2_norm.hpp"

namespace kestrova::project {

// The overlay look of a ball track.
enum class BallPreset : std::uint8_t { Broadcast = 0, Comet = 1, Speed = 2 };

// One polygon of a generated overlay, in frame-normalised coordinates (points may lie outside
// 0..1).
struct OverlayShape {
  std::vector<Vec2Norm> points;
  // 0: a filled polygon; above 0: an open line of this width, in pixels of a 1080-high frame.
  float width = 0.0f;
  ColorRgba color;
  std::optional<ColorRgba> glow;
  bool foreground = false;  // drawn a second time in the top layer

  bool operator==(const OverlayShape&) const = default;
};

// All five keys are always written ("glow" as null when absent); "glow" and "foreground" may be
// missing on reading.
json::Status from_json(const json::Value& v, OverlayShape& out);
json::Value to_json(const OverlayShape& shape);

// "Broadcast", "Comet" or "Speed", matched exactly on reading.
std::string_view name_of(BallPreset preset);
json::Status from_json(const json::Value& v, BallPreset& out);
json::Value to_json(BallPreset preset);

// What the stage and the export are about to render: drawings with their draw progress (0..1).
using RenderList = std::vector<std::pair<Drawing, float>>;

namespace ball_look {

// A 2×3 affine camera transform c0..c5: x′ = c0·x + c1·y + c2, y′ = c3·x + c4·y + c5.
using Affine = std::array<float, 6>;

// The colour of a preset's camera-look overlays: amber for Broadcast and Speed, cyan for Comet.
ColorRgba accent_color(BallPreset preset);

// The alpha byte of a fraction: clamp to 0..1, times 255, rounded half away from zero (NaN: 0).
// A colour "with alpha x" is ColorRgba::with_alpha_f32(x), which gives the same byte.
std::uint8_t alpha_byte(float x);

// One frame in ticks, (90,000·den + ⌊num ÷ 2⌋) ÷ num in unsigned 64-bit arithmetic (num 0 read
// as 1), plus 2: the largest gap between consecutive samples of one run.
Ticks gap_limit(FrameRate fps);

// Seconds from `from` to `to`: the saturating tick difference in 64-bit floats, then narrowed.
float elapsed_seconds(Ticks from, Ticks to);

// Angle of point j of a 48-step ellipse: j × 2π ÷ 48 in 32-bit floats.
float ellipse_angle(int j);

// An ellipse of 48 points around `centre` (49 when `closed`, the last repeating the first at 2π),
// each point centre + (cos, sin) × radii handed to `project`. No glow, not foreground.
template <class Project>
requires std::is_invocable_r_v<Vec2Norm, Project&, float, float> OverlayShape
ellipse(std::array<float, 2> centre, std::array<float, 2> radii, ColorRgba color, bool closed,
        float width, Project&& project) {
  const int count = closed ? 49 : 48;
  OverlayShape shape;
  shape.points.reserve(static_cast<std::size_t>(count));
  for (int j = 0; j < count; ++j) {
    const float angle = ellipse_angle(j);
    const float x = centre[0] + radii[0] * std::cos(angle);
    const float y = centre[1] + radii[1] * std::sin(angle);
    shape.points.push_back(project(x, y));
  }
  shape.width = width;
  shape.color = color;
  return shape;
}

// The transform that carries frame pixels back into reference coordinates; none when
// |c0·c4 − c1·c3| is at most 1e-8 or not a number.
std::optional<Affine> inverse(const Affine& c);

// Blue (slow) through yellow at 20 to red at 40 and above; opaque.
ColorRgba speed_color(float speed);

// An Overlay drawing of the shapes, drawn complete from `start` for `duration`, in the ball look's
// amber style with glow and spotlight beam, stacked above everything (z_order the largest i32;
// callers that need another order set it). None for an empty shape list.
std::optional<Drawing> overlay_drawing(Uuid id, Uuid clip_id, Ticks start, Ticks duration,
                                       std::vector<OverlayShape> shapes, bool under_players);

}  // namespace ball_look
}  // namespace kestrova::project
