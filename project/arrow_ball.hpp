// Arrows bound to the ball: what one end of an arrow is anchored to, and the ball lookups that
// bound ends, motion drawings and Explain arrows share. The operations on a drawing's bound ends
// are methods of Drawing (project/model.hpp), defined in arrow_ball.cpp.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "project/json.hpp"
#include "project/time.hpp"
#include "project/uuid.hpp"
#include "project/vec2_norm.hpp"

namespace kestrova::project {

// The variants of EndpointAnchor. They stand outside it because g++ 12 cannot default-construct
// a variant of nested structs with member initializers inside the enclosing class.
namespace endpoint_anchor {
// The end stays where the arrow's own geometry puts it; neither its point track nor the drawing's
// keyframes move it.
struct Fixed {
  bool operator==(const Fixed&) const = default;
};
// The end follows the ball of a ball track.
struct Ball {
  Uuid track_id;
  Ticks attached_at;      // start tick of the video frame at which the end was bound
  Vec2Norm attached_pos;  // the ball sample's position at that frame

  bool operator==(const Ball&) const = default;
};
}  // namespace endpoint_anchor

// What one end of an arrow is anchored to.
struct EndpointAnchor {
  using Fixed = endpoint_anchor::Fixed;
  using Ball = endpoint_anchor::Ball;

  std::variant<Fixed, Ball> value;

  bool operator==(const EndpointAnchor&) const = default;
};

// "Fixed" or "Ball".
std::string_view name_of(const EndpointAnchor& anchor);

json::Status from_json(const json::Value& v, EndpointAnchor& out);
json::Value to_json(const EndpointAnchor& anchor);

struct BallTrack;
struct BallSample;
struct Drawing;
struct MediaAsset;

// The start tick of the video frame shown at t: the frame at or before t, back in ticks.
Ticks frame_tick(Ticks t, FrameRate fps);

// The track belongs to the clip and is not converted from the legacy form.
bool usable_track(const BallTrack& track, const MediaAsset& clip);

// The track's sample within one tick of t (one at t or t + 1 before one at t − 1), unless that
// sample is Uncertain: an Uncertain sample hides its neighbour. No clip, legacy or range check.
const BallSample* usable_sample_at(const BallTrack& track, Ticks t);

// usable_sample_at for a usable track whose range holds t; nullptr otherwise.
const BallSample* usable_sample(const BallTrack& track, const MediaAsset& clip, Ticks t);

// An end of the drawing's arrow is bound to a ball.
bool bound_to_ball(const Drawing& drawing);

// The ball an arrow end binds to at t (taken at its frame tick): the newest usable track covering
// that tick, or the newest such track with the preferred id, and its sample there. None when the
// chosen track has no usable sample; an older track is then not tried.
struct BallAttachment {
  const BallTrack* track = nullptr;
  const BallSample* sample = nullptr;
};
std::optional<BallAttachment> ball_for_attachment(std::span<const BallTrack> tracks,
                                                  const MediaAsset& clip, Ticks t,
                                                  std::optional<Uuid> preferred);

}  // namespace kestrova::project
