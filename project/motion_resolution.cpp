// Timing the motion drawings of a clip among each other and resolving a drawing at a frame: the
// animated arrow through the frame's camera, a follow on its player, a ball-bound arrow on its
// ball.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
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
using detail::kIdentityCamera;
using detail::lerp;
using detail::minus;
using detail::undo_camera;

constexpr ColorRgba kWhite{255, 255, 255, 255};
constexpr ColorRgba kRunColor{64, 214, 255, 255};
constexpr ColorRgba kShadowColor{11, 18, 12, 255};
constexpr ColorRgba kPassGlow{255, 176, 11, 255};
// A group that starts on a freeze frame fades out over this many seconds once the video moves on.
constexpr float kFreezeFadeSeconds = 0.6f;
// The splash ring of an arriving pass.
constexpr float kSplashSeconds = 0.45f;
// A follow keeps following this long after it was detached, while it slides back.
constexpr Ticks kFollowRelease{22'500};

// The newest usable track of the clip that holds t in a pitch shot starting at shot_start.
std::pair<const BallTrack*, const PitchShot*> track_with_shot(std::span<const BallTrack> tracks,
                                                              const MediaAsset& clip, Ticks t,
                                                              Ticks shot_start) {
  for (const BallTrack& track : tracks | std::views::reverse) {
    if (!usable_track(track, clip)) continue;
    const PitchShot* shot = track.pitch_shot(t);
    if (shot != nullptr && shot->start == shot_start) return {&track, shot};
  }
  return {nullptr, nullptr};
}

bool is_ball(const MotionAnchor& anchor) {
  return std::holds_alternative<MotionAnchor::Ball>(anchor.value);
}

bool is_pitch(const MotionAnchor& anchor) {
  return std::holds_alternative<MotionAnchor::Pitch>(anchor.value);
}

void append(std::vector<OverlayShape>& shapes, std::vector<OverlayShape> more) {
  shapes.insert(shapes.end(), std::make_move_iterator(more.begin()),
                std::make_move_iterator(more.end()));
}

std::optional<ResolvedDrawing> as_overlay(const Drawing& drawing,
                                          std::vector<OverlayShape> shapes) {
  auto overlay =
      ball_look::overlay_drawing(drawing.id, drawing.clip_id, drawing.start, drawing.duration,
                                 std::move(shapes), drawing.style.under_players);
  if (!overlay) return std::nullopt;
  overlay->z_order = drawing.z_order;
  return ResolvedDrawing{std::move(*overlay), 1.0f};
}

// The heading of an arrived head, replayed from the drawing's start one frame step at a time and
// turning at most π radians per second, so that it is the same whenever the frame is drawn.
float smoothed_heading(const MotionDrawing& motion, Ticks t, float elapsed,
                       const ShotScale& heading_scale, const EndPositionsAt& ends) {
  FrameRate rate{25, 1};
  if (const auto* from = std::get_if<MotionAnchor::Player>(&motion.from.value)) {
    rate = from->track.fps;
  } else if (const auto* to = std::get_if<MotionAnchor::Player>(&motion.to.value)) {
    rate = to->track.fps;
  }
  const std::uint64_t num = rate.num == 0 ? 1 : rate.num;
  const std::uint64_t den = rate.den == 0 ? 1 : rate.den;
  const auto step = static_cast<std::int64_t>((den * 90'000 + num / 2) / num);
  const float step_seconds = static_cast<float>(step) / 90'000.0f;
  // With a zero step every replayed step is the present one.
  const std::int64_t n =
      step == 0 ? 0
                : saturating_cast<std::int64_t>(std::ceil(nan_max(elapsed, 0.0f) / step_seconds));

  auto heading = [&](std::int64_t k) {
    const EndPositions p = ends(t - Ticks(sat_mul(k, step)),
                                std::max(elapsed - static_cast<float>(k) * step_seconds, 0.0f));
    const MetricPath path = MetricPath::with_bend_metres(p.from, p.to, heading_scale, motion.bend);
    const PixelPoint q = path.at(path.total() - 1.0f);
    return std::atan2((p.to.y - q.y) / heading_scale.tilt, p.to.x - q.x);
  };
  constexpr float kPi = std::numbers::pi_v<float>;
  const float limit = kPi * step_seconds;
  float theta = heading(n);
  for (std::int64_t k = n - 1; k >= 0; --k) {
    float delta = std::fmod(heading(k) - theta + kPi, 2.0f * kPi);
    if (delta < 0.0f) delta += 2.0f * kPi;
    delta -= kPi;
    theta += std::clamp(delta, -limit, limit);
  }
  return theta;
}

std::optional<ResolvedDrawing> resolve_follow(const Drawing& drawing, const FollowDrawing& follow,
                                              const MediaAsset& clip,
                                              std::span<const BallTrack> tracks, Ticks t,
                                              float progress) {
  CameraTransform camera = kIdentityCamera;
  float tilt = follow.scale.tilt;
  if (follow.shot_start) {
    const PitchShot* shot = track_with_shot(tracks, clip, t, *follow.shot_start).second;
    if (shot == nullptr) return std::nullopt;
    camera = shot->camera_at(t).value_or(kIdentityCamera);
    tilt = shot->scale.tilt;
  }
  const auto at = follow.player.at(t);
  if (!at || at->confidence <= 0.0f) return std::nullopt;
  const MotionProjection projection{camera, clip.width, clip.height,
                                    ShotScale{follow.scale.a, follow.scale.b, tilt}};

  // It slides onto the player after attaching and back to its own place after detaching.
  const float onto = ease_out(4.0f * ball_look::elapsed_seconds(follow.attached_at, t));
  const float back = follow.detached_at
                         ? ease_out(4.0f * ball_look::elapsed_seconds(*follow.detached_at, t))
                         : 0.0f;
  Drawing resolved = drawing.resolved_at(t);
  PixelPoint own = frame_pixels(resolved.anchor_point(), clip);
  own = undo_camera(camera, own).value_or(own);
  const bool label = std::holds_alternative<DrawingKind::TextLabel>(drawing.kind.value);
  const PixelPoint target =
      lerp(lerp(follow.initial, label ? at->label : at->position, onto), own, back);

  if (std::holds_alternative<DrawingKind::Spotlight>(drawing.kind.value)) {
    auto ring = projection.ring(target, drawing.style.color.with_alpha_f32(at->confidence),
                                at->estimated, 0.75f);
    for (OverlayShape& shape : ring) shape.foreground = true;
    return as_overlay(drawing, std::move(ring));
  }
  resolved.translate(minus(projection.project(target), resolved.anchor_point()));
  const float alpha = static_cast<float>(resolved.style.color.a) * at->confidence / 255.0f;
  resolved.style.color = resolved.style.color.with_alpha_f32(std::min(alpha, 1.0f));
  return ResolvedDrawing{std::move(resolved), label ? progress * at->confidence : progress};
}

}  // namespace

MotionTiming choreography(std::span<const Drawing> drawings, const Drawing& drawing,
                          const ClipTimeline& timeline, Ticks t_out) {
  std::vector<const Drawing*> group;
  for (const Drawing& d : drawings) {
    if (d.clip_id == drawing.clip_id && d.start == drawing.start && d.style.motion) {
      group.push_back(&d);
    }
  }
  std::ranges::stable_sort(group, {}, [](const Drawing* d) { return d->z_order; });

  struct Entry {
    Uuid id;
    float start = 0.0f;
    float arrival = 0.0f;
    float duration = 0.0f;
  };
  std::vector<Entry> entries;
  entries.reserve(group.size());
  auto entry_with = [&](const Uuid& id) {
    const auto it = std::ranges::find(entries, id, &Entry::id);
    return it == entries.end() ? nullptr : &*it;
  };
  for (const Drawing* d : group) {
    const float travel = motion_duration(*d->style.motion);
    const float previous_start = entries.empty() ? kMotionLeadIn : entries.back().start;
    const float previous_arrival = entries.empty() ? kMotionLeadIn : entries.back().arrival;
    Entry entry{d->id, previous_start, previous_start + travel, travel};
    const MotionStart& rule = d->style.motion->start;
    if (std::holds_alternative<MotionStart::AfterPrevious>(rule.value)) {
      entry.start = previous_arrival;
      entry.arrival = previous_arrival + travel;
    } else if (const auto* meet = std::get_if<MotionStart::MeetWith>(&rule.value)) {
      if (Entry* partner = entry_with(meet->id)) {
        // Both arrive together: the shorter one leaves later, or the partner is held back.
        const float later = partner->start + travel;
        const float a = later > partner->arrival ? later : partner->arrival;
        partner->arrival = a;
        partner->start = a - partner->duration;
        entry.arrival = a;
        entry.start = a - travel;
      }
    }
    entries.push_back(entry);
  }

  MotionTiming timing{kMotionLeadIn, kMotionLeadIn, 0.0f, 1.0f};
  if (const Entry* own = entry_with(drawing.id)) {
    timing.start = own->start;
    timing.arrival = own->arrival;
  }
  timing.end = timing.arrival;
  for (const Entry& entry : entries) timing.end = nan_max(timing.end, entry.arrival);

  for (const TimelineSpan& span : timeline.spans | std::views::reverse) {
    if (span.is_freeze && span.source_start == drawing.start && span.output_end < t_out) {
      const float x = ball_look::elapsed_seconds(span.output_end, t_out) / kFreezeFadeSeconds;
      timing.fade = 1.0f - ease_out(x);
      break;
    }
  }
  return timing;
}

std::optional<MotionView> motion_view(const MotionDrawing& motion, const MediaAsset& clip,
                                      std::span<const BallTrack> tracks, Ticks t, Ticks anchor_time,
                                      const std::optional<MotionCamera>& camera) {
  const BallTrack* track = nullptr;
  CameraTransform transform = kIdentityCamera;
  float tilt = motion.scale.tilt;
  if (motion.shot_start) {
    const auto [holder, shot] = track_with_shot(tracks, clip, t, *motion.shot_start);
    if (shot != nullptr) {
      track = holder;
      transform = shot->camera_at(t).value_or(kIdentityCamera);
      tilt = shot->scale.tilt;
    } else if (camera && camera->shot_start == *motion.shot_start) {
      track = motion_ball(tracks, clip, anchor_time);
      transform = camera->camera;
      tilt = camera->tilt;
    } else {
      return std::nullopt;
    }
  } else {
    track = motion_ball(tracks, clip, anchor_time);
  }
  if (is_ball(motion.from) || is_ball(motion.to)) {
    // A ball end needs its ball in view, with no camera cut since the drawing's start.
    if (track == nullptr || !(track->range.start <= t && t < track->range.end) ||
        track->shot_start(t) != track->shot_start(anchor_time) ||
        usable_sample_at(*track, t) == nullptr) {
      return std::nullopt;
    }
  }
  return MotionView{track, MotionProjection{transform, clip.width, clip.height,
                                            ShotScale{motion.scale.a, motion.scale.b, tilt}}};
}

std::optional<ResolvedDrawing> resolve_motion(const Drawing& drawing, const MediaAsset& clip,
                                              std::span<const BallTrack> tracks, Ticks t,
                                              float progress, Ticks drawing_time,
                                              std::optional<MotionTiming> timing) {
  return resolve_motion_with_camera(drawing, clip, tracks, t, progress, drawing_time, timing,
                                    std::nullopt);
}

std::optional<ResolvedDrawing> resolve_motion_with_camera(
    const Drawing& drawing, const MediaAsset& clip, std::span<const BallTrack> tracks, Ticks t,
    float progress, Ticks drawing_time, std::optional<MotionTiming> timing,
    const std::optional<MotionCamera>& camera) {
  if (bound_to_ball(drawing)) {
    auto resolved = drawing.resolved_with_ball(t, clip, tracks);
    if (!resolved) return std::nullopt;
    return ResolvedDrawing{std::move(*resolved), progress};
  }
  if (const MotionDrawing* motion = drawing.style.motion.get()) {
    const Ticks u = frame_tick(t, clip.fps);
    const auto view = motion_view(*motion, clip, tracks, u, drawing.start, camera);
    if (!view) return std::nullopt;
    const BallTrack* track = view->track;
    const auto ends = [motion, track, &clip](Ticks tick, float elapsed) {
      const AnchorReference f =
          motion->from.reference(track, tick, clip.width, clip.height, elapsed);
      const AnchorReference to =
          motion->to.reference(track, tick, clip.width, clip.height, elapsed);
      return EndPositions{f.point, f.confidence, to.point, to.confidence};
    };
    return animated_arrow(drawing, *motion, view->projection, u, timing,
                          ball_look::elapsed_seconds(drawing.start, drawing_time),
                          view->projection.scale, motion->scale, ends);
  }
  if (const FollowDrawing* follow = drawing.style.follow.get();
      follow != nullptr && t >= follow->attached_at &&
      !(follow->detached_at && t >= *follow->detached_at + kFollowRelease)) {
    return resolve_follow(drawing, *follow, clip, tracks, t, progress);
  }
  return ResolvedDrawing{drawing.resolved_at(t), progress};
}

std::optional<ResolvedDrawing> animated_arrow(const Drawing& drawing, const MotionDrawing& motion,
                                              const MotionProjection& projection, Ticks t,
                                              std::optional<MotionTiming> timing, float elapsed,
                                              const ShotScale& path_scale,
                                              const ShotScale& heading_scale,
                                              const EndPositionsAt& ends) {
  const float e = elapsed;
  const float travel = motion_duration(motion);
  const MotionTiming when = timing.value_or(
      MotionTiming{kMotionLeadIn, travel + kMotionLeadIn, travel + kMotionLeadIn, 1.0f});
  const float s = when.start;
  const float a = when.arrival;

  const EndPositions live = ends(t, e);
  const MetricPath path = MetricPath::with_bend_metres(live.from, live.to, path_scale, motion.bend);
  const float length = path.total();

  const float lead = ease_out(std::clamp(e / kMotionLeadIn, 0.0f, 1.0f));
  const float out = ease_out(std::clamp((e - when.end - kMotionHold) / kMotionFadeOut, 0.0f, 1.0f));
  const float visibility = when.fade * (1.0f - out) * nan_min(live.from_weight, live.to_weight);
  const bool run = std::holds_alternative<MotionProfile::Run>(motion.profile.value);
  const ColorRgba color = run ? kRunColor : kWhite;

  std::vector<OverlayShape> shapes;
  // The start ring eases in and shrinks; a pass's sits a little below the ball's feet point.
  PixelPoint ring_at = live.from;
  if (!run) ring_at.y = ring_at.y + 0.08f * path_scale.pixels_per_metre(live.from.y);
  append(shapes, projection.ring(ring_at, kWhite.with_alpha_f32(lead * visibility * 0.85f), run,
                                 (1.6f - 0.6f * lead) * (run ? 0.75f : 0.55f)));

  if (e - s > 0.0f && visibility > 0.0f) {
    // The profile's own motion, stretched or squeezed onto the choreographed [s, a].
    float d = length;
    if (e < a) {
      const MotionProgress own = motion.profile.distance(e - s, length);
      const float squeezed =
          motion.profile.distance((e - s) * own.duration / std::max(a - s, 1e-6f), length).distance;
      const float instant = a - s <= 1e-6f ? own.distance : 0.0f;
      d = instant > squeezed ? instant : squeezed;
    }
    const float tail = out * d;  // the stroke withdraws towards the head while fading
    const float lift = std::holds_alternative<MotionProfile::LoftedPass>(motion.profile.value)
                           ? 0.18f * length
                           : 0.0f;
    if (lift > 0.0f) {
      append(shapes, projection.stroke(
                         path, StrokeSpec{.from = tail,
                                          .to = d,
                                          .width = 0.08f,
                                          .color = kShadowColor.with_alpha_f32(visibility * 0.22f),
                                          .lift = 0.0f,
                                          .glow = std::nullopt}));
    }
    StrokeSpec trail{.from = tail,
                     .to = d,
                     .width = 0.2f,
                     .color = color.with_alpha_f32(visibility * 0.96f),
                     .lift = lift,
                     .glow = std::nullopt};
    if (run) {
      trail.dashed = true;
      trail.dash_phase = -0.8f * nan_max(e - a, 0.0f);  // dashes drift on after arrival
    } else {
      trail.glow = kPassGlow;
    }
    append(shapes, projection.stroke(path, trail));

    const PixelPoint head = path.at(d);
    if (d < length - 0.001f) {
      if (run) {
        append(shapes,
               projection.ring(head, kRunColor.with_alpha_f32(visibility * 0.85f), false, 0.6f));
      } else {
        // The ball flies on a parabola that peaks at the lift halfway.
        const float q = d / std::max(length, 1e-6f);
        const PixelPoint ball{
            head.x, head.y - 4.0f * q * (1.0f - q) * lift * path_scale.pixels_per_metre(head.y)};
        shapes.push_back(projection.ghost_ball(ball, kWhite.with_alpha_f32(visibility)));
      }
    } else {
      const float since = e - a;
      if (!run && since >= 0.0f && since < kSplashSeconds) {
        const float g = ease_out(since / kSplashSeconds);
        auto splash = projection.ring(
            live.to, kWhite.with_alpha_f32((1.0f - g) * visibility * 0.9f), false, 0.8f + 1.4f * g);
        for (OverlayShape& shape : splash) shape.foreground = true;
        append(shapes, std::move(splash));
      }
      PixelPoint back;
      if (is_pitch(motion.from) && is_pitch(motion.to)) {
        back = path.at(d - 1.0f);
      } else {
        const float theta = smoothed_heading(motion, t, e, heading_scale, ends);
        const float ppm = heading_scale.pixels_per_metre(head.y);
        back = {head.x - std::cos(theta) * ppm,
                head.y - heading_scale.tilt * std::sin(theta) * ppm};
      }
      if (auto arrowhead =
              projection.head(head, back, color.with_alpha_f32(visibility), run ? 1.0f : 1.25f)) {
        shapes.push_back(std::move(*arrowhead));
      }
    }
  }
  return as_overlay(drawing, std::move(shapes));
}

}  // namespace kestrova::project
