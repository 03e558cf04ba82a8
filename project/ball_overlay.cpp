#include "project/ball_overlay.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "project/arrow_ball.hpp"
#include "project/follow.hpp"
#include "project/motion.hpp"
#include "project/numeric.hpp"
#include "project/pitch.hpp"

namespace kestrova::project {

namespace {

using ball_look::alpha_byte;
using ball_look::elapsed_seconds;
using ball_look::ellipse;

// Stored pass lines and movement passes fade out over 1.8 s to 2.4 s after the pass.
constexpr Ticks kPassFadeStart{162'000};
constexpr Ticks kPassLinger{216'000};
constexpr Ticks kTrailWindow{108'000};       // 1.2 s
constexpr Ticks kRippleWindow{36'000};       // 0.4 s
constexpr Ticks kScreenTrailWindow{81'000};  // 0.9 s
constexpr float kCarryDotSpacing = 0.6f;     // metres
// A carry longer than any pitch (150 m) comes from broken geometry; its dots stop there.
constexpr std::int64_t kMaxCarrySteps = 250;
constexpr float kDegree = std::numbers::pi_v<float> / 180.0f;
constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

constexpr ColorRgba kWhite{255, 255, 255, 255};
constexpr ColorRgba kScreenAmber{255, 197, 61, 255};
constexpr ColorRgba kUncertainRed{229, 72, 77, 255};

// The drawn frame: a camera transform into its pixels and its size.
struct FrameSpace {
  CameraTransform camera;
  float width = 0.0f;
  float height = 0.0f;

  PixelPoint pixels(PixelPoint ref) const { return apply_camera(camera, ref); }
  Vec2Norm normalised(PixelPoint p) const { return {p.x / width, p.y / height}; }
};

// The number of samples whose time is before t.
std::size_t count_before(const std::vector<BallSample>& samples, Ticks t) {
  return static_cast<std::size_t>(
      std::ranges::partition_point(samples, [t](const BallSample& s) { return s.time < t; }) -
      samples.begin());
}

void append_all(std::vector<OverlayShape>& to, std::vector<OverlayShape>&& from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

void append_drawing(std::optional<Drawing> drawing, RenderList& out) {
  if (drawing) out.emplace_back(std::move(*drawing), 1.0f);
}

std::optional<Drawing> track_overlay(const BallTrack& track, std::vector<OverlayShape> shapes,
                                     bool under_players) {
  return ball_look::overlay_drawing(track.id, track.clip_id, track.range.start,
                                    track.range.duration(), std::move(shapes), under_players);
}

// Camera look, styled overlay.

// The lines of the stored passes that ended less than 2.4 s before ts, in frame pixels.
void add_pass_lines(const BallTrack& track, Ticks ts, Ticks shot_start, const FrameSpace& frame,
                    FrameRate fps, std::vector<OverlayShape>& shapes) {
  const float s = frame.height / 1080.0f;
  const ColorRgba accent = ball_look::accent_color(track.preset);
  const auto& passes = track.metadata.passes;
  const Ticks oldest_end = ts - kPassLinger;
  auto pass = std::ranges::partition_point(
      passes, [oldest_end](const std::pair<Ticks, Ticks>& p) { return p.second <= oldest_end; });
  for (; pass != passes.end() && pass->first < ts; ++pass) {
    const auto [start, end] = *pass;
    if (start < shot_start) continue;
    std::vector<PixelPoint> points;
    for (const BallSample& leg : track.observed_leg(start, std::min(ts, end), fps)) {
      points.push_back(frame.pixels(*leg.ref));
    }
    if (points.size() < 2) continue;

    // (1.8 s − age) ÷ 0.6 + 1: full until 1.8 s after the pass, gone at 2.4 s.
    const auto early =
        static_cast<float>(static_cast<double>((ts - end - kPassFadeStart).value) / -90'000.0);
    const float fade = std::clamp(early / 0.6f + 1.0f, 0.0f, 1.0f);
    const std::int64_t frames = (end - start).to_frame(fps);
    const auto steps = static_cast<float>(frames >= 2 ? frames : 1);

    for (std::size_t k = 1; k < points.size(); ++k) {
      OverlayShape segment;
      segment.points = {frame.normalised(points[k - 1]), frame.normalised(points[k])};
      segment.width = 3.0f;
      segment.color = accent.with_alpha_f32((static_cast<float>(k) / steps * 0.45f + 0.3f) * fade);
      shapes.push_back(std::move(segment));
    }
    const PixelPoint first = points.front();
    shapes.push_back(ellipse({first.x, first.y}, {5.0f * s, 5.0f * s},
                             accent.with_alpha_f32(fade * 0.8f), false, 0.0f,
                             [&frame](float x, float y) {
                               return frame.normalised({x, y});
                             }));

    const PixelPoint tip = points.back();
    const PixelPoint back = points[points.size() >= 4 ? points.size() - 4 : 0];
    const float dx = tip.x - back.x;
    const float dy = tip.y - back.y;
    const float length = std::hypot(dx, dy);
    if (!(length > 0.0f)) continue;
    const float ux = dx / length * s;
    const float uy = dy / length * s;
    OverlayShape head;
    head.points = {
        frame.normalised(tip),
        frame.normalised({tip.x - 19.0f * ux - 8.0f * uy, tip.y - 19.0f * uy + 8.0f * ux}),
        frame.normalised({tip.x - 19.0f * ux + 8.0f * uy, tip.y - 19.0f * uy - 8.0f * ux}),
    };
    head.color = accent.with_alpha_f32(fade * 0.85f);
    shapes.push_back(std::move(head));
  }
}

// The fading trail behind the ball over the last 1.2 s of the shot, as two half segments per
// sample step.
void add_trail(const BallTrack& track, const BallSample& sample, Ticks shot_start,
               const FrameSpace& frame, float radius, FrameRate fps,
               std::vector<OverlayShape>& shapes) {
  const Ticks ts = sample.time;
  const auto& samples = track.samples;
  const std::size_t last = count_before(samples, ts);
  if (last >= samples.size()) return;
  const Ticks lower = std::max(ts - kTrailWindow, shot_start);
  const Ticks max_gap = ball_look::gap_limit(fps);
  std::size_t first = last;
  while (first > 0) {
    const BallSample& previous = samples[first - 1];
    if (previous.time < lower || previous.status == BallStatus::Uncertain ||
        samples[first].time - previous.time > max_gap) {
      break;
    }
    --first;
  }
  if (first == last) return;

  const float s = frame.height / 1080.0f;
  const ColorRgba accent = ball_look::accent_color(track.preset);
  const float factor = sample.status == BallStatus::Estimated ? 0.6f : 1.0f;
  const float full_width = 0.75f * radius / s;
  const auto rate = static_cast<float>(static_cast<double>(fps.num) /
                                       static_cast<double>(fps.den < 2 ? 1 : fps.den));
  auto half = [&](PixelPoint from, PixelPoint to, ColorRgba colour, float age) {
    const float base = std::clamp(1.0f - age / 1.2f, 0.0f, 1.0f);
    colour.a = alpha_byte(std::pow(base, 1.6f) * 0.9f * factor);
    OverlayShape shape;
    shape.points = {frame.normalised(from), frame.normalised(to)};
    shape.width = nan_max(std::pow(base, 0.8f) * full_width, 1.0f);
    shape.color = colour;
    shape.glow = accent;
    shapes.push_back(std::move(shape));
  };
  for (std::size_t k = first; k < last; ++k) {
    const BallSample& a = samples[k];
    const BallSample& b = samples[k + 1];
    if (!a.ref || !b.ref) continue;
    const PixelPoint pa = frame.pixels(*a.ref);
    const PixelPoint pb = frame.pixels(*b.ref);
    const PixelPoint mid{(pa.x + pb.x) / 2.0f, (pa.y + pb.y) / 2.0f};
    ColorRgba colour = kWhite;
    if (track.preset == BallPreset::Speed) {
      colour = ball_look::speed_color(std::hypot(a.ref->x - b.ref->x, a.ref->y - b.ref->y) / s);
    }
    const float age = elapsed_seconds(b.time, ts);
    half(pa, mid, colour, age + 0.5f / rate);
    half(mid, pb, colour, age);
  }
}

// The flat ellipse on the ground under the ball, with a ripple for each touch of the last 0.4 s
// when the ball is seen, or as ten dashes when it is not. Drawn in the foreground.
void add_marker(const BallTrack& track, const BallSample& sample, const FrameSpace& frame,
                float radius, std::vector<OverlayShape>& shapes) {
  const Ticks ts = sample.time;
  const PixelPoint ball = frame.pixels(*sample.ref);
  const std::array<float, 2> centre{ball.x, ball.y + 0.3f * radius};
  const std::array<float, 2> radii{1.9f * radius, 0.8f * radius};
  auto normalised = [&frame](float x, float y) { return frame.normalised({x, y}); };
  const std::size_t first_shape = shapes.size();

  if (sample.status == BallStatus::Seen) {
    shapes.push_back(ellipse(centre, radii, ColorRgba{255, 255, 255, 240}, true, 2.5f, normalised));
    const auto& touches = track.metadata.touches;
    const Ticks oldest = ts - kRippleWindow;
    auto touch = std::ranges::partition_point(touches, [oldest](Ticks t) { return t <= oldest; });
    for (; touch != touches.end() && *touch <= ts; ++touch) {
      const float z = elapsed_seconds(*touch, ts) / 0.4f;
      const float grow = 1.0f + 1.2f * z;
      shapes.push_back(ellipse(centre, {radii[0] * grow, radii[1] * grow},
                               kWhite.with_alpha_f32((1.0f - z) * 0.8627451f), true, 2.0f,
                               normalised));
    }
  } else {
    const ColorRgba colour =
        sample.status == BallStatus::Estimated ? ColorRgba{255, 255, 255, 170} : kUncertainRed;
    for (int k = 0; k < 10; ++k) {
      OverlayShape dash;
      for (int j = 0; j <= 5; ++j) {
        const float angle = static_cast<float>(36 * k + 4 * j) * kDegree;
        dash.points.push_back(normalised(centre[0] + std::cos(angle) * radii[0],
                                         centre[1] + std::sin(angle) * radii[1]));
      }
      dash.width = 2.5f;
      dash.color = colour;
      shapes.push_back(std::move(dash));
    }
  }
  for (std::size_t i = first_shape; i < shapes.size(); ++i) shapes[i].foreground = true;
}

// Camera look, ball movement.

void add_movement_pass(const MotionProjection& projection, const MetricPath& path, float length,
                       float age, ColorRgba accent, std::vector<OverlayShape>& shapes) {
  // Full until 1.8 s after the pass, then out with a cubic ease by 2.4 s.
  const float v = 1.0f - ease_out((age - 1.8f) / 0.6f);
  const StrokeStyle line{
      .dashed = false,
      .dash_phase = 0.0f,
      .from = 0.0f,
      .to = length,
      .width = 0.2f,
      .color = kWhite.with_alpha_f32(v * 0.88f),
      .lift = 0.0f,
      .glow = accent,
  };
  append_all(shapes, projection.stroke(path, line));
  append_all(shapes,
             projection.ring(path.at(0.0f), accent.with_alpha_f32(v * 0.85f), false, 0.13f));
  const PixelPoint tip = path.at(length);
  std::optional<OverlayShape> head =
      projection.head(tip, path.at(length - 1.0f), kWhite.with_alpha_f32(v), 1.25f);
  if (!head || head->points.empty()) return;
  // The head's own tip lies a little beyond the path's end; move it onto the ball.
  const Vec2Norm target = projection.project(tip);
  const Vec2Norm shift{target.x - head->points.front().x, target.y - head->points.front().y};
  for (Vec2Norm& p : head->points) p = {p.x + shift.x, p.y + shift.y};
  shapes.push_back(std::move(*head));
}

// A dot every 0.6 m along the carry so far, 0.09 m in radius, more opaque towards the ball.
void add_carry_dots(const MotionProjection& projection, const MetricPath& path, float length,
                    std::vector<OverlayShape>& shapes) {
  const std::int64_t steps = std::min(
      saturating_cast<std::int64_t>(std::floor(length / kCarryDotSpacing)), kMaxCarrySteps);
  const ShotScale& scale = projection.scale;
  auto project = [&projection](float x, float y) { return projection.project({x, y}); };
  for (std::int64_t i = 0; i <= steps; ++i) {
    const float d = static_cast<float>(i) * kCarryDotSpacing;
    const PixelPoint p = path.at(d);
    const float r = scale.pixels_per_metre(p.y) * 0.09f;
    shapes.push_back(ellipse({p.x, p.y}, {r, r * scale.tilt},
                             kWhite.with_alpha_f32(std::max(d / length, 0.2f) * 0.65f), false, 0.0f,
                             project));
  }
}

// Screen look.

Drawing screen_drawing(const BallTrack& track, std::vector<Vec2Norm> points, ColorRgba colour) {
  Drawing d;
  d.id = track.id;
  d.clip_id = track.clip_id;
  d.start = track.range.start;
  d.duration = track.range.duration();
  d.kind.value = DrawingKind::FreehandPen{std::move(points)};
  d.style.color = colour;
  d.style.stroke_width = 4.0f;
  d.style.fill_opacity = 0.28f;
  d.style.draw_on_duration = Ticks(40'500);
  d.style.dashed = false;
  d.style.draw_on_animation = false;
  d.style.glow = false;
  d.style.spotlight_beam = true;
  d.style.under_players = false;
  d.z_order = std::numeric_limits<std::int32_t>::max();
  return d;
}

// The trail over the last 0.9 s of the shot and the marker ring, straight from the samples'
// frame-normalised positions.
void append_screen_look(const BallTrack& track, const BallSample& sample, const MediaAsset& clip,
                        Ticks t, RenderList& out) {
  const Ticks ts = sample.time;
  if (sample.status != BallStatus::Uncertain && track.trail) {
    const auto& samples = track.samples;
    const Ticks window_start = t - kScreenTrailWindow;
    const auto after_window = static_cast<std::size_t>(
        std::ranges::partition_point(
            samples, [window_start](const BallSample& s) { return s.time <= window_start; }) -
        samples.begin());
    const std::size_t first = std::max(after_window, count_before(samples, track.shot_start(ts)));
    const Ticks max_gap = ball_look::gap_limit(clip.fps);
    std::vector<Vec2Norm> points{sample.pos};
    Ticks later = ts;
    for (std::size_t j = count_before(samples, t); j > first; --j) {
      const BallSample& s = samples[j - 1];
      if (s.status == BallStatus::Uncertain || later - s.time > max_gap) break;
      points.push_back(s.pos);
      later = s.time;
    }
    if (points.size() >= 2) {
      std::ranges::reverse(points);
      out.emplace_back(screen_drawing(track, std::move(points), kScreenAmber), 1.0f);
    }
  }

  if (track.marker) {
    struct Ring {
      int pieces;
      float fraction;  // of each piece that is drawn
      int steps;
      ColorRgba colour;
    };
    const Ring ring = sample.status == BallStatus::Seen        ? Ring{1, 1.0f, 24, kScreenAmber}
                      : sample.status == BallStatus::Estimated ? Ring{8, 0.6f, 4, kScreenAmber}
                                                               : Ring{8, 0.6f, 4, kUncertainRed};
    const float w = clip.width == 0 ? 1.0f : static_cast<float>(clip.width);
    const float h = clip.height == 0 ? 1.0f : static_cast<float>(clip.height);
    const float rx = 0.021f * h / w;
    const float ry = 0.021f;
    for (int j = 0; j < ring.pieces; ++j) {
      std::vector<Vec2Norm> points;
      points.reserve(static_cast<std::size_t>(ring.steps) + 1);
      for (int i = 0; i <= ring.steps; ++i) {
        const float angle =
            (static_cast<float>(i) * ring.fraction / static_cast<float>(ring.steps) +
             static_cast<float>(j)) /
            static_cast<float>(ring.pieces) * kTwoPi;
        points.push_back(
            {sample.pos.x + std::cos(angle) * rx, sample.pos.y + std::sin(angle) * ry});
      }
      out.emplace_back(screen_drawing(track, std::move(points), ring.colour), 1.0f);
    }
  }
}

}  // namespace

void BallTrack::styled_overlay(const BallSample& sample, const MediaAsset& clip,
                               RenderList& out) const {
  const Ticks ts = sample.time;
  const std::optional<CameraTransform> camera = camera_at(ts);
  if (!camera || !sample.ref) return;
  const FrameSpace frame{*camera, static_cast<float>(clip.width), static_cast<float>(clip.height)};
  const float radius = sample.size.value_or(12.0f * frame.height / 1080.0f);
  const Ticks shot_begin = shot_start(ts);
  const bool certain = sample.status != BallStatus::Uncertain;

  std::vector<OverlayShape> shapes;
  // Inside a pitch shot the ball movement draws the passes.
  if (certain && ball_movement && pass_lines && pitch_shot(ts) == nullptr) {
    add_pass_lines(*this, ts, shot_begin, frame, clip.fps, shapes);
  }
  // While a carry goes on its dots replace the trail.
  if (certain && trail && !(ball_movement && metric_carry_at(ts) != nullptr)) {
    add_trail(*this, sample, shot_begin, frame, radius, clip.fps, shapes);
  }
  if (marker) add_marker(*this, sample, frame, radius, shapes);
  append_drawing(track_overlay(*this, std::move(shapes), false), out);
}

void BallTrack::movement_overlay(const BallSample& sample, const MediaAsset& clip,
                                 RenderList& out) const {
  if (!ball_movement || sample.status == BallStatus::Uncertain) return;
  const Ticks ts = sample.time;
  const PitchShot* shot = pitch_shot(ts);
  if (shot == nullptr) return;
  const std::optional<CameraTransform> camera = shot->camera_at(ts);
  if (!camera) return;
  const MotionProjection projection{*camera, clip.width, clip.height, shot->scale};
  const ColorRgba accent = ball_look::accent_color(preset);

  std::vector<OverlayShape> shapes;
  for (const BallEvent* event : movement_events(ts)) {
    const bool is_pass = std::holds_alternative<BallEventKind::Pass>(event->kind.value);
    const bool is_carry = std::holds_alternative<BallEventKind::Carry>(event->kind.value);
    const bool drawn = is_pass ? pass_lines : is_carry && trail && ts <= event->end;
    if (!drawn) continue;
    std::vector<PixelPoint> points;
    for (const BallSample& leg : observed_leg(event->start, std::min(ts, event->end), clip.fps)) {
      points.push_back(*leg.ref);
    }
    const MetricPath path = MetricPath::from_points(std::move(points), shot->scale);
    const float length = path.total();
    // A degenerate scale (tilt 0, say) gives no length to draw along.
    if (!(length >= 0.0001f) || !std::isfinite(length)) continue;
    if (is_pass) {
      add_movement_pass(projection, path, length, elapsed_seconds(event->end, ts), accent, shapes);
    } else {
      add_carry_dots(projection, path, length, shapes);
    }
  }
  append_drawing(track_overlay(*this, std::move(shapes), true), out);
}

void BallTrack::append_overlays(const MediaAsset& clip, Ticks t, bool hide_uncertain,
                                RenderList& out) const {
  const BallSample* sample = sample_at(t);
  if (sample == nullptr) return;
  if (hide_uncertain && sample->status == BallStatus::Uncertain) return;
  if (sample->ref && camera_at(sample->time)) {
    movement_overlay(*sample, clip, out);
    styled_overlay(*sample, clip, out);
  } else {
    append_screen_look(*this, *sample, clip, t, out);
  }
}

void append_ball_overlays(std::span<const BallTrack> tracks, const MediaAsset& clip, Ticks t,
                          bool hide_uncertain, RenderList& out) {
  for (auto track = tracks.rbegin(); track != tracks.rend(); ++track) {
    if (!usable_track(*track, clip) || t < track->range.start || t >= track->range.end) continue;
    track->append_overlays(clip, t, hide_uncertain, out);
    return;
  }
}

}  // namespace kestrova::project
