// Making and editing motion drawings: snapping their ends, through balls, edits of the arrow,
// the pose shown while editing, and drawings that follow a player.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <ranges>
#include <type_traits>
#include <utility>
#include <vector>

#include "project/arrow_ball.hpp"
#include "project/ball.hpp"
#include "project/ball_look.hpp"
#include "project/drawing_parts.hpp"
#include "project/motion_drawing.hpp"
#include "project/numeric.hpp"

namespace kestrova::project {
namespace {

using detail::frame_pixels;
using detail::lerp;
using detail::plus;
using detail::undo_camera;
using detail::with_arrow;

constexpr float kSnapMetres = 1.5f;
// A run bends sideways by this share of its length.
constexpr float kRunBendShare = 0.14f;

// The points of a pass or run arrow.
struct ArrowPoints {
  Vec2Norm start;
  Vec2Norm end;
  std::optional<Vec2Norm> control;
};

std::optional<ArrowPoints> arrow_points(const DrawingKind& kind) {
  std::optional<ArrowPoints> points;
  with_arrow(kind, [&](const auto& arrow) { points = {arrow.start, arrow.end, arrow.control}; });
  return points;
}

// A frame point at t in the shot's reference pixels; unchanged without a shot camera at t that
// can be undone.
PixelPoint to_reference(const PitchShot* shot, Ticks t, PixelPoint p) {
  if (shot == nullptr) return p;
  const auto camera = shot->camera_at(t);
  return camera ? undo_camera(*camera, p).value_or(p) : p;
}

}  // namespace

PixelPoint MotionAnchor::point() const {
  return std::visit(
      [](const auto& anchor) {
        if constexpr (std::is_same_v<std::decay_t<decltype(anchor)>, Player>) {
          return anchor.initial;
        } else {
          return anchor.point;
        }
      },
      value);
}

AnchorReference MotionAnchor::reference(const BallTrack* track, Ticks t, std::uint32_t w,
                                        std::uint32_t h, float elapsed) const {
  // A snapped end slides from where it was attached onto the live position.
  const float weight = ease_out(4.0f * elapsed);
  if (const auto* pitch = std::get_if<Pitch>(&value)) return {pitch->point, 1.0f};
  if (const auto* ball = std::get_if<Ball>(&value)) {
    const BallSample* s = track != nullptr ? usable_sample_at(*track, t) : nullptr;
    if (s == nullptr) return {ball->point, 1.0f};
    const PixelPoint target =
        s->ref ? *s->ref
               : PixelPoint{s->pos.x * static_cast<float>(w), s->pos.y * static_cast<float>(h)};
    return {lerp(ball->point, target, weight), 1.0f};
  }
  const auto& player = std::get<Player>(value);
  const auto at = player.track.at(t);
  if (!at) return {player.initial, 0.0f};
  return {lerp(player.initial, at->position, weight), at->confidence};
}

float motion_duration(const MotionDrawing& motion) {
  const MetricPath path = MetricPath::with_bend_metres(motion.from.point(), motion.to.point(),
                                                       motion.scale, motion.bend);
  return motion.profile.distance(0.0f, path.total()).duration;
}

Ticks motion_drawing_length(float seconds) {
  const float total = seconds + kMotionLeadIn + kMotionHold + kMotionFadeOut;
  return Ticks(round_saturating<std::int64_t>(static_cast<double>(total) *
                                              static_cast<double>(Ticks::kPerSecond)));
}

const BallTrack* motion_ball(std::span<const BallTrack> tracks, const MediaAsset& clip, Ticks t) {
  for (const BallTrack& track : tracks | std::views::reverse) {
    if (usable_track(track, clip) && track.range.start <= t && t < track.range.end) return &track;
  }
  return nullptr;
}

MotionAnchor snap(PixelPoint point, Ticks t, const PitchShot* shot, const BallTrack* track,
                  const ShotScale& scale, bool is_pass) {
  const PixelPoint f = to_reference(shot, t, point);

  std::optional<PixelPoint> ball;
  if (track != nullptr && is_pass) {
    if (const BallSample* s = usable_sample_at(*track, t); s != nullptr && s->ref) ball = *s->ref;
  }
  std::optional<MotionAnchor::Player> player;
  if (shot != nullptr) {
    if (auto linked = shot->link_player(t, point)) {
      if (const auto at = linked->at(t))
        player = MotionAnchor::Player{std::move(*linked), at->position};
    }
  }

  if (ball) {
    const float e = scale.distance(f, *ball);
    if (e <= kSnapMetres) {
      // Ties go to the ball.
      if (player && scale.distance(f, player->initial) < e) return {std::move(*player)};
      return {MotionAnchor::Ball{*ball}};
    }
  }
  if (player) return {std::move(*player)};
  return {MotionAnchor::Pitch{f}};
}

void attach_arrow(Drawing& drawing, const MediaAsset& clip, std::span<const BallTrack> tracks,
                  bool lofted) {
  const auto points = arrow_points(drawing.kind);
  if (!points) return;
  const Ticks t = drawing.start;
  const BallTrack* track = motion_ball(tracks, clip, t);
  const PitchShot* shot = track != nullptr ? track->pitch_shot(t) : nullptr;
  const ShotScale scale = shot != nullptr ? shot->scale : ShotScale::fallback(clip.height);
  const bool is_pass = std::holds_alternative<DrawingKind::PassArrow>(drawing.kind.value);
  MotionAnchor from = snap(frame_pixels(points->start, clip), t, shot, track, scale, is_pass);
  MotionAnchor to = snap(frame_pixels(points->end, clip), t, shot, track, scale, is_pass);
  std::optional<Ticks> shot_start;
  std::optional<CameraTransform> camera;
  if (shot != nullptr) {
    shot_start = shot->start;
    camera = shot->camera_at(t);
  }
  attach_anchored_arrow(drawing, std::move(from), std::move(to), scale, shot_start, camera, lofted);
}

ShotScale reference_scale(const ShotScale& frame_scale, const CameraTransform& camera,
                          float mean_x) {
  const auto& m = camera;
  const float k = std::max(std::sqrt(std::fabs(m[0] * m[4] - m[1] * m[3])), 1e-6f);
  return {frame_scale.a * m[4] / k, (frame_scale.a * (m[3] * mean_x + m[5]) + frame_scale.b) / k,
          frame_scale.tilt};
}

void attach_anchored_arrow(Drawing& drawing, MotionAnchor from, MotionAnchor to,
                           const ShotScale& scale, std::optional<Ticks> shot_start,
                           const std::optional<CameraTransform>& camera, bool lofted) {
  const PixelPoint p = from.point();
  const PixelPoint q = to.point();
  const ShotScale s = camera ? reference_scale(scale, *camera, (p.x + q.x) / 2.0f) : scale;
  const bool run = std::holds_alternative<DrawingKind::RunArrow>(drawing.kind.value);

  float bend = 0.0f;
  MotionProfile profile{MotionProfile::GroundPass{}};
  if (run) {
    // A share of the chord's metric length, its horizontal extent counted divided by tilt.
    const float ppm = s.pixels_per_metre((p.y + q.y) / 2.0f);
    bend = kRunBendShare * std::hypot(q.y - p.y, (q.x - p.x) / s.tilt) / ppm;
    profile.value = MotionProfile::Run{.jog = false};
  } else if (lofted) {
    profile.value = MotionProfile::LoftedPass{};
  }

  MotionDrawing motion{.from = std::move(from),
                       .to = std::move(to),
                       .bend = bend,
                       .profile = profile,
                       .start = {MotionStart::AfterPrevious{}},
                       .scale = s,
                       .shot_start = shot_start};
  const Ticks length = motion_drawing_length(motion_duration(motion));
  drawing.style.motion = std::move(motion);
  drawing.duration = length;
  drawing.style.draw_on_duration = length;
  drawing.style.draw_on_animation = true;
}

std::optional<std::array<Drawing, 2>> through_pair(Drawing arrow, const MediaAsset& clip,
                                                   std::span<const BallTrack> tracks) {
  const Ticks t = arrow.start;
  const BallTrack* track = motion_ball(tracks, clip, t);
  if (track == nullptr) return std::nullopt;
  const BallSample* ball = usable_sample_at(*track, t);
  const auto points = arrow_points(arrow.kind);
  if (ball == nullptr || !points) return std::nullopt;

  Drawing pass = arrow;
  pass.id = Uuid::new_v4();
  pass.kind.value = DrawingKind::PassArrow{ball->pos, points->end, std::nullopt};
  pass.style.color = ColorRgba{255, 255, 255, 255};
  pass.style.dashed = false;
  pass.z_order =
      arrow.z_order == std::numeric_limits<std::int32_t>::max() ? arrow.z_order : arrow.z_order + 1;
  attach_arrow(arrow, clip, tracks, false);
  attach_arrow(pass, clip, tracks, false);
  if (!pass.style.motion) return std::nullopt;
  // The pass leaves from the ball, whatever its end snapped to.
  pass.style.motion->from = {
      MotionAnchor::Ball{ball->ref ? *ball->ref : frame_pixels(ball->pos, clip)}};
  return time_through_pair(std::move(arrow), std::move(pass));
}

std::optional<std::array<Drawing, 2>> time_through_pair(Drawing run, Drawing pass) {
  if (!run.style.motion || !pass.style.motion) return std::nullopt;
  pass.style.motion->to = run.style.motion->to;
  pass.style.motion->start = {MotionStart::MeetWith{run.id}};
  const float run_seconds = motion_duration(*run.style.motion);
  const float pass_seconds = motion_duration(*pass.style.motion);
  const Ticks length =
      motion_drawing_length(pass_seconds > run_seconds ? pass_seconds : run_seconds);
  for (Drawing* d : {&run, &pass}) {
    d->duration = length;
    d->style.draw_on_duration = length;
  }
  return std::array<Drawing, 2>{std::move(run), std::move(pass)};
}

void update_motion_edit(const Drawing& before, Drawing& after, const MediaAsset& clip,
                        std::span<const BallTrack> tracks) {
  if (!after.style.motion) return;
  const auto now = arrow_points(after.kind);
  if (!now) return;
  const auto was = arrow_points(before.kind);
  if (!was || was->start != now->start || was->end != now->end) {
    const bool lofted =
        std::holds_alternative<MotionProfile::LoftedPass>(after.style.motion->profile.value);
    attach_arrow(after, clip, tracks, lofted);
  }
  if (!now->control) return;

  // The bend is the control point's distance from the chord, in metres, signed by its side.
  PixelPoint c = frame_pixels(*now->control, clip);
  const Ticks t0 = after.start;
  if (const BallTrack* track = motion_ball(tracks, clip, t0)) {
    c = to_reference(track->pitch_shot(t0), t0, c);
  }
  MotionDrawing& motion = *after.style.motion;
  const PixelPoint p = motion.from.point();
  const PixelPoint q = motion.to.point();
  const PixelPoint n{p.y - q.y, q.x - p.x};
  const float l = std::max(std::hypot(n.x, n.y), 1e-6f);
  const PixelPoint mid{(p.x + q.x) / 2.0f, (p.y + q.y) / 2.0f};
  const float w = ((c.x - mid.x) * n.x + (c.y - mid.y) * n.y) / l;
  const PixelPoint o{mid.x + w * n.x / l, mid.y + w * n.y / l};
  const float ppm = motion.scale.pixels_per_metre((mid.y + o.y) / 2.0f);
  const float metres = std::hypot((mid.x - o.x) / ppm, (mid.y - o.y) / (ppm * motion.scale.tilt));
  if (std::isnan(w)) {
    motion.bend = w;
  } else {
    motion.bend = std::signbit(w) ? -metres : metres;
  }
}

std::optional<Drawing> editable_pose(const Drawing& drawing, const MediaAsset& clip,
                                     std::span<const BallTrack> tracks, Ticks t) {
  if (!drawing.style.motion || bound_to_ball(drawing)) {
    return drawing.resolved_with_ball(t, clip, tracks);
  }
  const MotionDrawing& motion = *drawing.style.motion;
  const Ticks u = frame_tick(t, clip.fps);
  const auto view = motion_view(motion, clip, tracks, u, drawing.start, std::nullopt);
  if (!view) return std::nullopt;
  const float elapsed = ball_look::elapsed_seconds(drawing.start, u);
  const AnchorReference f = motion.from.reference(view->track, u, clip.width, clip.height, elapsed);
  const AnchorReference to = motion.to.reference(view->track, u, clip.width, clip.height, elapsed);
  if (nan_min(f.confidence, to.confidence) <= 0.0f) return std::nullopt;

  Drawing pose = drawing;
  const MotionProjection& projection = view->projection;
  with_arrow(pose.kind, [&](auto& arrow) {
    arrow.start = projection.project(f.point);
    arrow.end = projection.project(to.point);
    arrow.control = projection.project(
        MetricPath::bend_control(f.point, to.point, projection.scale, motion.bend));
  });
  return pose;
}

bool attach_follow(Drawing& drawing, const MediaAsset& clip, std::span<const BallTrack> tracks,
                   Ticks t) {
  const BallTrack* track = motion_ball(tracks, clip, t);
  if (track == nullptr) return false;
  const PitchShot* shot = track->pitch_shot(t);
  if (shot == nullptr) return false;
  const PixelPoint p = frame_pixels(drawing.resolved_at(t).anchor_point(), clip);
  auto player = shot->link_player(t, p);
  if (!player) return false;
  const auto camera = shot->camera_at(t);
  const auto initial = camera ? undo_camera(*camera, p) : std::nullopt;
  if (!initial) return false;
  drawing.style.follow = FollowDrawing{.player = std::move(*player),
                                       .initial = *initial,
                                       .attached_at = t,
                                       .detached_at = std::nullopt,
                                       .shot_start = shot->start,
                                       .scale = shot->scale};
  return true;
}

std::optional<FollowDrawing> sampled_follow(const PointTrack& points, const MediaAsset& clip,
                                            const PitchShot* shot, Ticks start, Ticks end,
                                            Vec2Norm anchor) {
  const std::int64_t f0 = start.to_frame(clip.fps);
  const std::int64_t f1 = std::max(end.to_frame(clip.fps), f0);
  const auto slots = static_cast<std::uint64_t>(sat_sub(f1, f0)) + 1;
  std::vector<std::optional<PixelPoint>> observations(static_cast<std::size_t>(slots));
  for (const MotionKeyframe& k : points.keyframes) {
    if (points.lost_at && k.time >= *points.lost_at) continue;
    const std::int64_t i = sat_sub(k.time.to_frame(clip.fps), f0);
    if (i < 0 || static_cast<std::uint64_t>(i) >= slots) continue;
    // A later keyframe in the same frame replaces an earlier one.
    observations[static_cast<std::size_t>(i)] =
        to_reference(shot, k.time, frame_pixels(plus(anchor, k.offset), clip));
  }
  const PixelPoint initial = to_reference(shot, start, frame_pixels(anchor, clip));
  auto player = PlayerTrack::from_observations(start, clip.fps, std::move(observations));
  if (!player) return std::nullopt;
  return FollowDrawing{
      .player = std::move(*player),
      .initial = initial,
      .attached_at = start,
      .detached_at = std::nullopt,
      .shot_start = shot != nullptr ? std::optional<Ticks>(shot->start) : std::nullopt,
      .scale = shot != nullptr ? shot->scale : ShotScale::fallback(clip.height)};
}

}  // namespace kestrova::project
