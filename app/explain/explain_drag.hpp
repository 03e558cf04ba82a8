// Runs and passes dragged between players in Explain mode: what a point on the stage is attached
// to (the ball, a player or nothing), the anchor of each, and the arrow drawings a drag makes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "project/ball.hpp"
#include "project/explain_events.hpp"
#include "project/explain_tracks.hpp"
#include "project/model.hpp"
#include "project/motion_drawing.hpp"
#include "project/time.hpp"
#include "project/uuid.hpp"
#include "project/vec2_norm.hpp"

namespace kestrova::app::explain_drag {

// What a point of the stage is attached to.
struct DragSubject {
  enum class Kind : std::uint8_t { None, Ball, Player };
  Kind kind = Kind::None;
  project::Uuid player;  // Player only

  static DragSubject ball() { return {Kind::Ball, {}}; }
  static DragSubject of_player(const project::Uuid& id) { return {Kind::Player, id}; }
  bool operator==(const DragSubject&) const = default;
};

struct Modifiers {
  bool shift = false;
  bool alt = false;
};

// Runs and passes snap to subjects within this many metres of the point.
inline constexpr float kSubjectMetres = 1.5f;

// One analysed shot at one source time, with what a drag reads; players fixed NotPlayer are
// ignored. Holds references only.
struct ArrowScene {
  const project::ExplainShot& shot;
  const project::MediaAsset& clip;
  std::span<const project::BallTrack> tracks;
  const std::map<project::Uuid, project::PlayerFix>& fixes;
  project::Ticks t;

  DragSubject subject(project::Vec2Norm p) const;
  std::optional<project::MotionAnchor> anchor(const DragSubject& subject) const;
  // One run or pass, or the through pair [run, pass]; none when the drag makes nothing.
  std::optional<std::vector<project::Drawing>> drawings(const DragSubject& start, Modifiers mods,
                                                        const project::DrawingStyle& style,
                                                        std::int32_t z_order,
                                                        project::Vec2Norm from,
                                                        project::Vec2Norm to) const;

  // The ground point (reference pixels) of a frame-normalised point; none without an invertible
  // camera at t.
  std::optional<project::PixelPoint> ground(project::Vec2Norm p) const;
  // The tracked ball's ground point at t, if any.
  std::optional<project::PixelPoint> ball_ground() const;
  bool ignored(const project::Uuid& player) const;
};

inline constexpr project::ColorRgba kRunColor{61, 214, 245, 255};
inline constexpr project::ColorRgba kPassColor{255, 255, 255, 255};

}  // namespace kestrova::app::explain_drag
