#include "project/motion.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <type_traits>
#include <utility>

#include "project/numeric.hpp"

namespace kestrova::project {
namespace {

constexpr float kRunRampSeconds = 0.8f;
constexpr int kCurvePoints = 160;
constexpr float kDashMetres = 0.9f;
constexpr float kDashPeriod = 1.5f;
constexpr float kDegree = 0.017453292f;

}  // namespace

float ease_out(float x) {
  const float y = 1.0f - std::clamp(x, 0.0f, 1.0f);
  return 1.0f - y * y * y;
}

MotionProgress MotionProfile::distance(float t, float metres) const {
  const float d = nan_max(metres, 0.0f);
  const float elapsed = nan_max(t, 0.0f);
  const float top_pass_speed = std::clamp(0.45f * d + 8.0f, 10.0f, 24.0f);
  return std::visit(
      [&]<class P>(const P& profile) -> MotionProgress {
        if constexpr (std::is_same_v<P, GroundPass>) {
          // Launched fast enough to cover d while slowing down at 3 m/s²: v0·T − 1.5·T² = d.
          const float v0 = std::max(top_pass_speed, std::sqrt(6.0f * d / 0.8775f));
          const float duration = 2.0f * d / (std::sqrt(std::max(v0 * v0 - 6.0f * d, 0.0f)) + v0);
          const float tau = std::min(duration, elapsed);
          const float covered = -1.5f * tau * tau + v0 * tau;
          return {std::min(covered, d), duration};
        } else if constexpr (std::is_same_v<P, LoftedPass>) {
          return {std::min(d, nan_max(t * top_pass_speed, 0.0f)), d / top_pass_speed};
        } else {
          // Even acceleration from rest to the top speed over 0.8 s, then that speed.
          const float top = profile.jog ? 4.0f : 7.0f;
          const float ramp = 0.5f * top * kRunRampSeconds;
          const float acceleration = top / kRunRampSeconds;
          const float duration =
              ramp >= d ? std::sqrt(2.0f * d / acceleration) : (d - ramp) / top + kRunRampSeconds;
          const float tau = std::min(duration, elapsed);
          const float covered = tau < kRunRampSeconds ? acceleration * 0.5f * (tau * tau)
                                                      : ramp + top * (tau - kRunRampSeconds);
          return {std::min(covered, d), duration};
        }
      },
      value);
}

std::string_view name_of(const MotionProfile& profile) {
  switch (profile.value.index()) {
    case 0:
      return "GroundPass";
    case 1:
      return "LoftedPass";
    default:
      return "Run";
  }
}

MetricPath MetricPath::from_points(std::vector<PixelPoint> points, const ShotScale& scale) {
  MetricPath path;
  path.lengths.reserve(std::max<std::size_t>(points.size(), 1));
  path.lengths.push_back(0.0f);
  for (std::size_t i = 1; i < points.size(); ++i) {
    path.lengths.push_back(path.lengths.back() + scale.distance(points[i - 1], points[i]));
  }
  path.points = std::move(points);
  return path;
}

MetricPath MetricPath::from_control(PixelPoint start, PixelPoint control, PixelPoint end,
                                    const ShotScale& scale) {
  std::vector<PixelPoint> points;
  points.reserve(kCurvePoints);
  auto blend = [](float s, float a, float c, float b) {
    const float r = 1.0f - s;
    return s * s * b + (2.0f * r * s * c + r * r * a);
  };
  for (int i = 0; i < kCurvePoints; ++i) {
    const float s = static_cast<float>(i) / static_cast<float>(kCurvePoints - 1);
    points.push_back({blend(s, start.x, control.x, end.x), blend(s, start.y, control.y, end.y)});
  }
  return from_points(std::move(points), scale);
}

MetricPath MetricPath::with_bend_metres(PixelPoint start, PixelPoint end, const ShotScale& scale,
                                        float bend) {
  return from_control(start, bend_control(start, end, scale, bend), end, scale);
}

PixelPoint MetricPath::bend_control(PixelPoint start, PixelPoint end, const ShotScale& scale,
                                    float bend) {
  const PixelPoint delta{end.x - start.x, end.y - start.y};
  const PixelPoint mid{(start.x + end.x) * 0.5f, (start.y + end.y) * 0.5f};
  const float ppm = scale.pixels_per_metre(mid.y);
  const float chord = std::max(std::hypot(-delta.y, delta.x / scale.tilt), 1e-6f);
  return {mid.x - delta.y * bend * ppm / chord, delta.x * bend * ppm / chord + mid.y};
}

float MetricPath::total() const {
  return lengths.empty() ? 0.0f : lengths.back();
}

PixelPoint MetricPath::at(float d) const {
  if (points.empty()) return {};
  const std::size_t count = std::min(points.size(), lengths.size());
  if (count < 2) return points.front();
  const float clamped = std::min(total(), std::max(d, 0.0f));
  const auto begin = lengths.begin();
  const auto j = static_cast<std::size_t>(std::lower_bound(begin, begin + count, clamped) - begin);
  const std::size_t e = j == 0 ? 1 : std::min(j, count - 1);
  const float q = (clamped - lengths[e - 1]) / std::max(lengths[e] - lengths[e - 1], 1e-6f);
  const PixelPoint a = points[e - 1];
  const PixelPoint b = points[e];
  return {(b.x - a.x) * q + a.x, (b.y - a.y) * q + a.y};
}

Vec2Norm MotionProjection::project(PixelPoint p) const {
  const PixelPoint f = apply_camera(camera, p);
  return {f.x / static_cast<float>(width), f.y / static_cast<float>(height)};
}

float MotionProjection::camera_scale() const {
  return std::sqrt(std::fabs(camera[0] * camera[4] - camera[1] * camera[3]));
}

std::optional<OverlayShape> MotionProjection::head(PixelPoint tip, PixelPoint back, ColorRgba color,
                                                   float size) const {
  const float ppm = scale.pixels_per_metre(tip.y);
  const float mx = (tip.x - back.x) / ppm;
  const float my = (tip.y - back.y) / (scale.tilt * ppm);
  const float length = std::hypot(mx, my);
  if (!(length > 1e-6f)) return std::nullopt;
  const float ux = mx / length;
  const float uy = my / length;
  const float nx = -uy;
  const float ny = ux;
  // Offsets in metres along u and n, carried to reference pixels around the tip.
  auto corner = [&](float along, float across) {
    const float ox = along * size * ux + across * size * nx;
    const float oy = along * size * uy + across * size * ny;
    return project({tip.x + ox * ppm, tip.y + oy * ppm * scale.tilt});
  };
  OverlayShape shape;
  shape.points = {corner(0.25f, 0.0f), corner(-0.75f, 0.5f), corner(-0.45f, 0.0f),
                  corner(-0.75f, -0.5f)};
  shape.width = 0.0f;
  shape.color = color;
  return shape;
}

std::vector<OverlayShape> MotionProjection::ring(PixelPoint centre, ColorRgba color, bool dashed,
                                                 float radius) const {
  const float ppm = scale.pixels_per_metre(centre.y);
  const float rx = radius * ppm;
  const float ry = scale.tilt * radius * ppm;
  const float line = ppm * 0.055f * camera_scale() * 1080.0f / static_cast<float>(height);
  auto mapped = [this](float x, float y) { return project({x, y}); };
  if (!dashed) {
    return {ball_look::ellipse({centre.x, centre.y}, {rx, ry}, color, true, line, mapped)};
  }
  std::vector<OverlayShape> dashes;
  dashes.reserve(10);
  for (int k = 0; k < 10; ++k) {
    OverlayShape dash;
    dash.points.reserve(7);
    for (int i = 0; i <= 6; ++i) {
      const float theta =
          (static_cast<float>(i) * 20.0f / 6.0f + static_cast<float>(k) * 36.0f) * kDegree;
      dash.points.push_back(
          project({centre.x + rx * std::cos(theta), centre.y + ry * std::sin(theta)}));
    }
    dash.width = line;
    dash.color = color;
    dashes.push_back(std::move(dash));
  }
  return dashes;
}

OverlayShape MotionProjection::ghost_ball(PixelPoint ground, ColorRgba color) const {
  const float ppm = scale.pixels_per_metre(ground.y);
  const float radius = 0.13f * ppm;
  auto mapped = [this](float x, float y) { return project({x, y}); };
  return ball_look::ellipse({ground.x, ground.y - 0.11f * ppm}, {radius, radius}, color, false,
                            0.0f, mapped);
}

std::vector<OverlayShape> MotionProjection::stroke(const MetricPath& path,
                                                   const StrokeSpec& style) const {
  std::vector<OverlayShape> shapes;
  if (!(style.from < style.to) || path.lengths.size() < 2) return shapes;
  const float alpha = static_cast<float>(style.color.a) / 255.0f;
  const float k = camera_scale();
  const float total = path.total();

  // A lofted path rises along a parabola, `lift` metres high at its middle.
  auto raised = [&](PixelPoint p, float along) {
    if (style.lift > 0.0f) {
      const float q = along / std::max(total, 1e-6f);
      p.y = p.y - scale.pixels_per_metre(p.y) * 4.0f * q * (1.0f - q) * style.lift;
    }
    return p;
  };
  auto piece = [&](float a, float b) {
    const PixelPoint s = raised(path.at(a), a);
    const PixelPoint e = raised(path.at(b), b);
    const float taper =
        std::clamp((a - style.from) / (style.to - style.from), 0.0f, 1.0f) * 0.65f + 0.35f;
    OverlayShape shape;
    shape.points = {project(s), project(e)};
    shape.width = scale.pixels_per_metre(s.y) * (style.width * taper) * k * 1080.0f /
                  static_cast<float>(height);
    shape.color = style.color.with_alpha_f32(taper * alpha);
    shape.glow = style.glow;
    shapes.push_back(std::move(shape));
  };

  for (std::size_t j = 0; j + 1 < path.lengths.size(); ++j) {
    const float lo = nan_max(path.lengths[j], style.from);
    const float hi = nan_min(path.lengths[j + 1], style.to);
    if (!(hi > lo)) continue;
    float a = lo;
    while (true) {
      float b = hi;
      if (style.dashed) {
        float phase = std::fmod(style.dash_phase + a, kDashPeriod);
        if (phase < 0.0f) phase += kDashPeriod;
        if (phase >= kDashMetres - 1e-5f) {
          const float next = std::min(std::max(a + (kDashPeriod - phase), a + 1e-4f), hi);
          // No progress (a length beyond float resolution) ends the segment.
          if (!(hi > next) || !(next > a)) break;
          a = next;
          continue;
        }
        b = std::min(std::max(a + kDashMetres - phase, a + 1e-4f), hi);
      }
      if (!(b > a)) break;
      piece(a, b);
      if (!(hi > b)) break;
      a = b;
    }
  }
  return shapes;
}

json::Status from_json(const json::Value& v, MotionProfile& out) {
  auto tagged = json::read_tagged(v, "MotionProfile");
  if (!tagged) return std::unexpected(tagged.error());
  if (tagged->name == "GroundPass" || tagged->name == "LoftedPass") {
    if (auto s = json::expect_unit(*tagged); !s) return s;
    if (tagged->name == "GroundPass") {
      out.value = MotionProfile::GroundPass{};
    } else {
      out.value = MotionProfile::LoftedPass{};
    }
    return {};
  }
  if (tagged->name == "Run") {
    auto payload = json::expect_payload(*tagged);
    if (!payload) return std::unexpected(payload.error());
    MotionProfile::Run run;
    json::Fields f(**payload, "Run", {"jog"});
    f.req("jog", run.jog);
    if (!f.ok()) return f.status();
    out.value = run;
    return {};
  }
  return std::unexpected(json::unknown_variant(*tagged, {"GroundPass", "LoftedPass", "Run"}));
}

json::Value to_json(const MotionProfile& profile) {
  if (const auto* run = std::get_if<MotionProfile::Run>(&profile.value)) {
    return json::tagged("Run", json::ObjectBuilder().field("jog", run->jog));
  }
  return json::Value(name_of(profile));
}

}  // namespace kestrova::project
