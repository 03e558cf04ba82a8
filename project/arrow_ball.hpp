// Arrows bound to the ball: what one end of an arrow is anchored to.
#pragma once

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

}  // namespace kestrova::project
