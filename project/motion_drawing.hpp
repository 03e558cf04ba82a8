// Motion drawings: the records of a drawing that moves on its own, a pass or run arrow travelling
// between two anchored ends (`MotionDrawing`) or a drawing that follows a player
// (`FollowDrawing`), with their JSON forms; how they are made and edited (motion_editing.cpp);
// and how they are timed among each other and resolved at a frame (motion_resolution.cpp). Their
// points lie in a shot's reference pixels, or in frame pixels when no shot covered the drawing.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>

#include "project/follow.hpp"
#include "project/json.hpp"
#include "project/model.hpp"
#include "project/motion.hpp"
#include "project/pitch.hpp"
#include "project/time.hpp"
#include "project/timeline.hpp"
#include "project/uuid.hpp"

namespace kestrova::project {

// The variants of MotionAnchor (outside it for the reason given at camera_layout in model.hpp).
namespace motion_anchor {
// A fixed point on the pitch.
struct Pitch {
  PixelPoint point;

  bool operator==(const Pitch&) const = default;
};
// The ball: its reference position at attachment; the end then follows the ball track.
struct Ball {
  PixelPoint point;

  bool operator==(const Ball&) const = default;
};
// A linked player, blended in from `initial` (the player's position at attachment).
struct Player {
  PlayerTrack track;  // a private copy
  PixelPoint initial;

  bool operator==(const Player&) const = default;
};
}  // namespace motion_anchor

// Where an end of a motion drawing is at a moment, and how far it can be trusted (0 to 1).
struct AnchorReference {
  PixelPoint point;
  float confidence = 0.0f;
};

// One end of a motion drawing.
struct MotionAnchor {
  using Pitch = motion_anchor::Pitch;
  using Ball = motion_anchor::Ball;
  using Player = motion_anchor::Player;

  std::variant<Pitch, Ball, Player> value;

  bool operator==(const MotionAnchor&) const = default;

  // The stored point: the pitch or ball point, or the player's initial point.
  PixelPoint point() const;
  // The live position at t of a frame w × h, eased from the stored point over the first 0.25 s
  // of `elapsed`: the ball of `track` (the stored point while it has no usable sample), or the
  // player (the initial point with confidence 0 while the track gives nothing).
  AnchorReference reference(const BallTrack* track, Ticks t, std::uint32_t w, std::uint32_t h,
                            float elapsed) const;
};

// The variants of MotionStart.
namespace motion_start {
// Starts when the previous motion drawing of its group arrives.
struct AfterPrevious {
  bool operator==(const AfterPrevious&) const = default;
};
// Starts together with the previous one.
struct WithPrevious {
  bool operator==(const WithPrevious&) const = default;
};
// Arrives at the same moment as the motion drawing with this id.
struct MeetWith {
  Uuid id;

  bool operator==(const MeetWith&) const = default;
};
}  // namespace motion_start

// When a motion drawing starts relative to the others of its group; AfterPrevious by default.
struct MotionStart {
  using AfterPrevious = motion_start::AfterPrevious;
  using WithPrevious = motion_start::WithPrevious;
  using MeetWith = motion_start::MeetWith;

  std::variant<AfterPrevious, WithPrevious, MeetWith> value;

  bool operator==(const MotionStart&) const = default;
};

// An animated pass or run between two anchored ends.
struct MotionDrawing {
  MotionAnchor from;
  MotionAnchor to;
  float bend = 0.0f;  // metres; 0 is straight
  MotionProfile profile;
  MotionStart start;
  ShotScale scale;                  // in the anchors' point space
  std::optional<Ticks> shot_start;  // the shot whose reference frame the points are in

  bool operator==(const MotionDrawing&) const = default;
};

// A drawing that follows a linked player.
struct FollowDrawing {
  PlayerTrack player;  // a private copy
  PixelPoint initial;  // the drawing's anchor point at attachment
  Ticks attached_at;
  std::optional<Ticks> detached_at;  // absent while it follows
  std::optional<Ticks> shot_start;   // the shot the player was linked in
  ShotScale scale;                   // that shot's scale

  bool operator==(const FollowDrawing&) const = default;
};

// ---------------------------------------------------------------------------------------------
// Making and editing motion drawings (motion_editing.cpp). Each changes only the drawing it is
// given or returns new ones; a missing ball track, shot, player or camera leaves out the snap or
// conversion that needed it.

// The phases around a motion's travel, in seconds: the lead-in before the first leaves, the hold
// after the last arrival of its group and the fade-out after that.
inline constexpr float kMotionLeadIn = 0.3f;
inline constexpr float kMotionHold = 1.3f;
inline constexpr float kMotionFadeOut = 0.45f;

// Seconds that the motion takes to travel its path from the stored anchor points.
float motion_duration(const MotionDrawing& motion);
// The length of a motion drawing whose travel takes `seconds`: the lead-in, the travel, the hold
// after arrival and the fade-out, in ticks.
Ticks motion_drawing_length(float seconds);

// The newest usable track of the clip whose range holds t.
const BallTrack* motion_ball(std::span<const BallTrack> tracks, const MediaAsset& clip, Ticks t);

// The end anchor for a point clicked at t (frame pixels): the ball of `track` for a pass within
// 1.5 m (a player strictly nearer wins), else the linked player of the shot, else the pitch point.
MotionAnchor snap(PixelPoint point, Ticks t, const PitchShot* shot, const BallTrack* track,
                  const ShotScale& scale, bool is_pass);

// Turns a pass or run arrow into a motion drawing with snapped ends, timed AfterPrevious, and
// sizes the drawing to its animation. Other kinds are left unchanged.
void attach_arrow(Drawing& drawing, const MediaAsset& clip, std::span<const BallTrack> tracks,
                  bool lofted);
// The same with the ends given; `scale` is in frame pixels and becomes the reference frame's
// through the camera.
void attach_anchored_arrow(Drawing& drawing, MotionAnchor from, MotionAnchor to,
                           const ShotScale& scale, std::optional<Ticks> shot_start,
                           const std::optional<CameraTransform>& camera, bool lofted);

// A shot's scale, fitted on the rows of one of its frames, re-expressed for the rows of the
// shot's reference frame around the column mean_x, through that frame's camera.
ShotScale reference_scale(const ShotScale& frame_scale, const CameraTransform& camera,
                          float mean_x);

// A through ball from an arrow drawn at a moment the ball is seen: [run, pass], the pass from the
// ball to where the run ends, both arriving together. None without a usable ball there.
std::optional<std::array<Drawing, 2>> through_pair(Drawing arrow, const MediaAsset& clip,
                                                   std::span<const BallTrack> tracks);
// Sends the pass to the run's end, arriving with it, and gives both the longer length.
std::optional<std::array<Drawing, 2>> time_through_pair(Drawing run, Drawing pass);

// Keeps a motion drawing consistent after its arrow was edited: moved ends re-attach it, a
// control point sets its bend.
void update_motion_edit(const Drawing& before, Drawing& after, const MediaAsset& clip,
                        std::span<const BallTrack> tracks);
// The drawing as its handles are shown at t: a motion arrow at its live ends; none when an end
// is not available there.
std::optional<Drawing> editable_pose(const Drawing& drawing, const MediaAsset& clip,
                                     std::span<const BallTrack> tracks, Ticks t);

// Makes the drawing follow the player linked at its anchor point at t; false when no player, shot
// or invertible camera is there.
bool attach_follow(Drawing& drawing, const MediaAsset& clip, std::span<const BallTrack> tracks,
                   Ticks t);
// A follow from a tracked point's path from start to end, its offsets relative to `anchor`.
std::optional<FollowDrawing> sampled_follow(const PointTrack& points, const MediaAsset& clip,
                                            const PitchShot* shot, Ticks start, Ticks end,
                                            Vec2Norm anchor);

// ---------------------------------------------------------------------------------------------
// Timing and resolving at a frame (motion_resolution.cpp). Nothing is kept between calls.

// When a motion drawing moves among those with the same clip and start: seconds after their
// common start at which it leaves and arrives, the latest arrival of the group, and the fade after
// a freeze at their start.
struct MotionTiming {
  float start = 0.0f;
  float arrival = 0.0f;
  float end = 0.0f;
  float fade = 1.0f;

  bool operator==(const MotionTiming&) const = default;
};

// The camera and tilt for a motion drawing of a shot that no ball track holds.
struct MotionCamera {
  Ticks shot_start;
  CameraTransform camera{};
  float tilt = 0.0f;

  bool operator==(const MotionCamera&) const = default;
};

// Through what a motion drawing is seen at a time.
struct MotionView {
  const BallTrack* track = nullptr;  // the ball its ends may follow
  MotionProjection projection;
};

// A drawing to render with its draw progress.
using ResolvedDrawing = std::pair<Drawing, float>;

// The live ends of an animated arrow at (tick, elapsed seconds), in reference pixels, each with
// a weight from 0 to 1.
struct EndPositions {
  PixelPoint from;
  float from_weight = 0.0f;
  PixelPoint to;
  float to_weight = 0.0f;
};
using EndPositionsAt = std::function<EndPositions(Ticks, float)>;

MotionTiming choreography(std::span<const Drawing> drawings, const Drawing& drawing,
                          const ClipTimeline& timeline, Ticks t_out);

std::optional<MotionView> motion_view(const MotionDrawing& motion, const MediaAsset& clip,
                                      std::span<const BallTrack> tracks, Ticks t, Ticks anchor_time,
                                      const std::optional<MotionCamera>& camera);

// What a drawing shows at source time t: a ball-bound arrow on its ball, a motion drawing as its
// animation at `drawing_time`, a follow on its player, anything else as resolved_at. None when it
// shows nothing there.
std::optional<ResolvedDrawing> resolve_motion(const Drawing& drawing, const MediaAsset& clip,
                                              std::span<const BallTrack> tracks, Ticks t,
                                              float progress, Ticks drawing_time,
                                              std::optional<MotionTiming> timing);
std::optional<ResolvedDrawing> resolve_motion_with_camera(
    const Drawing& drawing, const MediaAsset& clip, std::span<const BallTrack> tracks, Ticks t,
    float progress, Ticks drawing_time, std::optional<MotionTiming> timing,
    const std::optional<MotionCamera>& camera);

// One animated pass or run at `elapsed` seconds after its start, seen at tick t through
// `projection`, as an overlay drawing: start ring, lofted shadow, trail, then runner ring or ghost
// ball in flight, or arrival ring and head once arrived. The path scale serves the live path, the
// heading scale the head's direction. None when nothing is drawn.
std::optional<ResolvedDrawing> animated_arrow(const Drawing& drawing, const MotionDrawing& motion,
                                              const MotionProjection& projection, Ticks t,
                                              std::optional<MotionTiming> timing, float elapsed,
                                              const ShotScale& path_scale,
                                              const ShotScale& heading_scale,
                                              const EndPositionsAt& ends);

// Variant names as written in files.
std::string_view name_of(const MotionAnchor& anchor);
std::string_view name_of(const MotionStart& start);

json::Status from_json(const json::Value& v, MotionAnchor& out);
json::Value to_json(const MotionAnchor& anchor);
json::Status from_json(const json::Value& v, MotionStart& out);
json::Value to_json(const MotionStart& start);
json::Status from_json(const json::Value& v, MotionDrawing& out);
json::Value to_json(const MotionDrawing& m);
json::Status from_json(const json::Value& v, FollowDrawing& out);
json::Value to_json(const FollowDrawing& f);

}  // namespace kestrova::project
