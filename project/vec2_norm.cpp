#include "project/vec2_norm.hpp"

#include <algorithm>

namespace kestrova::project {

Vec2Norm Vec2Norm::clamped() const {
  return {std::clamp(x, 0.0f, 1.0f), std::clamp(y, 0.0f, 1.0f)};
}

json::Status from_json(const json::Value& v, Vec2Norm& out) {
  Vec2Norm p;
  json::Fields f(v, "Vec2Norm", {"x", "y"});
  f.req("x", p.x).req("y", p.y);
  if (!f.ok()) return f.status();
  out = p;
  return {};
}

json::Value to_json(const Vec2Norm& p) {
  return json::ObjectBuilder().field("x", p.x).field("y", p.y);
}

}  // namespace kestrova::project
