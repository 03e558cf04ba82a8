// Motion drawings: the records of a drawing that moves on its own, a pass or run arrow travelling
// between two anchored ends (`MotionDrawing`) or a drawing that follows a player
// (`FollowDrawing`), with their JSON forms. Their points lie in a shot's reference pixels, or in
// frame pixels when no shot covered the drawing.
#pragma once

#include <optional>
#include <string_view>
#include <variant>

#include "project/follow.hpp"
#include "project/json.hpp"
#include "project/motion.hpp"
#include "project/pitch.hpp"
#include "project/time.hpp"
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

// One end of a motion drawing.
struct MotionAnchor {
  using Pitch = motion_anchor::Pitch;
  using Ball = motion_anchor::Ball;
  using Player = motion_anchor::Player;

  std::variant<Pitch, Ball, Player> value;

  bool operator==(const MotionAnchor&) const = default;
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
