// A point, or a displacement, in frame-normalised coordinates: x from 0 at the left edge to 1 at
// the right, y from 0 at the top to 1 at the bottom. Nothing clamps it implicitly.
#pragma once

#include "project/json.hpp"

namespace kestrova::project {

struct Vec2Norm {
  float x = 0.0f;
  float y = 0.0f;

  bool operator==(const Vec2Norm&) const = default;

  // x and y each limited to 0..1.
  Vec2Norm clamped() const;
};

json::Status from_json(const json::Value& v, Vec2Norm& out);
json::Value to_json(const Vec2Norm& p);

}  // namespace kestrova::project
