#include "project/explain_arrow.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "project/arrow_ball.hpp"
#include "project/ball_look.hpp"
#include "project/drawing_parts.hpp"
#include "project/motion.hpp"

namespace kestrova::project {
namespace {

using detail::frame_pixels;
using detail::lerp;
using detail::undo_camera;

// What an end of an animated Explain arrow follows: a player of the shot, a ball track, or (both
// null) nothing, staying on its pitch point.
struct EndSubject {
  const ExplainPlayer* player = nullptr;
  const BallTrack* ball = nullptr;
};

std::optional<EndSubject> subject_of(const MotionAnchor& anchor, const ExplainShot& shot,
                                     const MediaAsset& clip, std::span<const BallTrack> tracks,
                                     Ticks start, Ticks now) {
  if (std::holds_alternative<MotionAnchor::Pitch>(anchor.value)) return EndSubject{};
  if (const auto* player = std::get_if<MotionAnchor::Player>(&anchor.value)) {
    const ExplainPlayer* p = shot.player(player->track.id);
    if (p == nullptr) return std::nullopt;
    return EndSubject{p, nullptr};
  }
  const auto attached = ball_for_attachment(tracks, clip, start, std::nullopt);
  if (!attached) return std::nullopt;
  const BallTrack& track = *attached->track;
  if (!(track.range.start <= now && now < track.range.end)) return std::nullopt;
  // A cut between the drawing's start and now loses the ball.
  if (track.shot_start(now) != track.shot_start(start)) return std::nullopt;
  const BallSample* sample = track.sample_at(now);
  if (sample == nullptr || sample->status == BallStatus::Uncertain) return std::nullopt;
  return EndSubject{nullptr, &track};
}

// The end drawn at `point` (reference pixels), moved by g towards its subject at t.
AnchorReference follow(const EndSubject& subject, PixelPoint point, Ticks t, float g,
                       const ExplainShot& shot, const MediaAsset& clip) {
  if (subject.player != nullptr) {
    const auto at = subject.player->path.at(t);
    if (!at) return {point, 0.0f};
    return {lerp(point, at->position, g), at->confidence};
  }
  if (subject.ball != nullptr) {
    const BallSample* sample = usable_sample_at(*subject.ball, t);
    const auto camera = shot.camera_at(t);
    if (sample == nullptr || !camera) return {point, 0.0f};
    const auto ball = undo_camera(*camera, frame_pixels(sample->pos, clip));
    if (!ball) return {point, 0.0f};
    return {lerp(point, *ball, g), 1.0f};
  }
  return {point, 1.0f};
}

}  // namespace

std::optional<ResolvedDrawing> resolve_explain_arrow(const Drawing& drawing, const MediaAsset& clip,
                                                     std::span<const BallTrack> tracks,
                                                     Ticks source_time, Ticks drawing_clock,
                                                     std::optional<MotionTiming> timing,
                                                     const ExplainShot& shot) {
  const MotionDrawing* motion = drawing.style.motion.get();
  if (motion == nullptr || !shot.on_demand || bound_to_ball(drawing)) {
    const float progress = drawing.draw_progress_at(drawing_clock);
    const auto camera = shot.camera_at(source_time);
    if (!camera) return std::nullopt;
    return resolve_motion_with_camera(drawing, clip, tracks, source_time, progress, drawing_clock,
                                      timing, MotionCamera{shot.start, *camera, shot.scale.tilt});
  }

  const Ticks now = frame_tick(source_time, clip.fps);
  const Ticks start = drawing.start;
  const auto camera_now = shot.camera_at(now);
  const auto camera_then = shot.camera_at(start);
  if (!camera_now || !camera_then) return std::nullopt;
  const CameraTransform& c = *camera_then;
  const auto undo = ball_look::inverse(c);
  if (!undo) return std::nullopt;

  std::optional<std::pair<PixelPoint, PixelPoint>> drawn;
  detail::with_arrow(drawing.kind, [&](const auto& arrow) {
    drawn.emplace(apply_camera(*undo, frame_pixels(arrow.start, clip)),
                  apply_camera(*undo, frame_pixels(arrow.end, clip)));
  });
  if (!drawn) return std::nullopt;
  const auto [from_point, to_point] = *drawn;

  const auto from = subject_of(motion->from, shot, clip, tracks, start, now);
  const auto to = subject_of(motion->to, shot, clip, tracks, start, now);
  if (!from || !to) return std::nullopt;

  // The shot's person-height rule for rows of the reference frame of the drawing's start.
  const ShotScale scale = reference_scale(shot.scale, c, (from_point.x + to_point.x) * 0.5f);

  const auto ends = [&](Ticks t, float elapsed) {
    if (t <= start) return EndPositions{from_point, 1.0f, to_point, 1.0f};
    // An end slides onto its subject during the first quarter second.
    const float g = ease_out(4.0f * elapsed);
    const AnchorReference f = follow(*from, from_point, t, g, shot, clip);
    const AnchorReference e = follow(*to, to_point, t, g, shot, clip);
    return EndPositions{f.point, f.confidence, e.point, e.confidence};
  };
  const MotionProjection projection{*camera_now, clip.width, clip.height, scale};
  return animated_arrow(drawing, *motion, projection, now, timing,
                        ball_look::elapsed_seconds(start, drawing_clock), scale, scale, ends);
}

}  // namespace kestrova::project
