#include "project/ball_look.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>

#include "project/numeric.hpp"

namespace kestrova::project {

json::Status from_json(const json::Value& v, OverlayShape& out) {
  OverlayShape s;
  json::Fields f(v, "OverlayShape", {"points", "width", "color", "glow", "foreground"});
  f.req("points", s.points)
      .req("width", s.width)
      .req("color", s.color)
      .opt("glow", s.glow)
      .opt("foreground", s.foreground);
  if (!f.ok()) return f.status();
  out = std::move(s);
  return {};
}

json::Value to_json(const OverlayShape& shape) {
  return json::ObjectBuilder()
      .field("points", shape.points)
      .field("width", shape.width)
      .field("color", shape.color)
      .field("glow", shape.glow)
      .field("foreground", shape.foreground);
}

namespace {
constexpr std::array<std::string_view, 3> kPresetNames{"Broadcast", "Comet", "Speed"};
}  // namespace

std::string_view name_of(BallPreset preset) {
  return kPresetNames.at(static_cast<std::size_t>(preset));
}

json::Status from_json(const json::Value& v, BallPreset& out) {
  return json::read_unit_enum(v, out, kPresetNames, "BallPreset");
}

json::Value to_json(BallPreset preset) {
  return json::write_unit_enum(preset, kPresetNames);
}

namespace ball_look {

ColorRgba accent_color(BallPreset preset) {
  if (preset == BallPreset::Comet) return ColorRgba{64, 214, 255, 255};
  return ColorRgba{255, 176, 11, 255};
}

std::uint8_t alpha_byte(float x) {
  return ColorRgba{}.with_alpha_f32(x).a;
}

Ticks gap_limit(FrameRate fps) {
  const std::uint64_t num = fps.num == 0 ? 1 : fps.num;
  const std::uint64_t frame = (90'000 * std::uint64_t{fps.den} + num / 2) / num;
  return Ticks(static_cast<std::int64_t>(frame + 2));  // below 2^49: always fits
}

float elapsed_seconds(Ticks from, Ticks to) {
  return static_cast<float>(static_cast<double>((to - from).value) / 90'000.0);
}

float ellipse_angle(int j) {
  constexpr float kTwoPi = 6.2831855f;
  return kTwoPi * static_cast<float>(j) / 48.0f;
}

std::optional<Affine> inverse(const Affine& c) {
  const float det = c[0] * c[4] - c[1] * c[3];
  if (!(std::fabs(det) > 1e-8f)) return std::nullopt;
  return Affine{
      c[4] / det,  -c[1] / det, (c[1] * c[5] - c[4] * c[2]) / det,
      -c[3] / det, c[0] / det,  (c[3] * c[2] - c[0] * c[5]) / det,
  };
}

ColorRgba speed_color(float speed) {
  struct Rgb {
    float r, g, b;
  };
  constexpr Rgb kSlow{60.0f, 170.0f, 255.0f};
  constexpr Rgb kMid{255.0f, 230.0f, 60.0f};
  constexpr Rgb kFast{255.0f, 60.0f, 50.0f};
  // std::clamp passes a NaN through; the channels then become NaN and convert to 0.
  const float x = std::clamp(speed / 40.0f, 0.0f, 1.0f) * 2.0f;
  const bool low = x <= 1.0f;
  const Rgb& from = low ? kSlow : kMid;
  const Rgb& to = low ? kMid : kFast;
  const float y = low ? x : x - 1.0f;
  auto channel = [y](float a, float b) {
    return saturating_cast<std::uint8_t>(std::clamp(a + (b - a) * y, 0.0f, 255.0f));
  };
  return ColorRgba{channel(from.r, to.r), channel(from.g, to.g), channel(from.b, to.b), 255};
}

std::optional<Drawing> overlay_drawing(Uuid id, Uuid clip_id, Ticks start, Ticks duration,
                                       std::vector<OverlayShape> shapes, bool under_players) {
  if (shapes.empty()) return std::nullopt;
  Drawing d;
  d.id = id;
  d.clip_id = clip_id;
  d.start = start;
  d.duration = duration;
  d.kind.value = DrawingKind::Overlay(std::move(shapes));
  d.style.color = ColorRgba{255, 197, 61, 255};
  d.style.stroke_width = 6.0f;
  d.style.dashed = false;
  d.style.draw_on_animation = false;
  d.style.draw_on_duration = Ticks(40'500);
  d.style.fill_opacity = 0.28f;
  d.style.glow = true;
  d.style.spotlight_beam = true;
  d.style.under_players = under_players;
  d.z_order = std::numeric_limits<std::int32_t>::max();
  return d;
}

}  // namespace ball_look
}  // namespace kestrova::project
