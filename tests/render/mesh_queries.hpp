// Coverage queries on triangle meshes: which triangles, of which colour, hold a point.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

#include "render/vectors.hpp"

namespace kestrova::render::testing {

inline bool triangle_holds(const VectorMesh& mesh, std::size_t tri, Point p) {
  const auto& a = mesh.vertices[mesh.indices[tri * 3]].pos;
  const auto& b = mesh.vertices[mesh.indices[tri * 3 + 1]].pos;
  const auto& c = mesh.vertices[mesh.indices[tri * 3 + 2]].pos;
  auto side = [&](const std::array<float, 2>& u, const std::array<float, 2>& v) {
    return static_cast<double>(v[0] - u[0]) * (p.y - u[1]) -
           static_cast<double>(v[1] - u[1]) * (p.x - u[0]);
  };
  const double d1 = side(a, b), d2 = side(b, c), d3 = side(c, a);
  const bool neg = d1 < 0 || d2 < 0 || d3 < 0;
  const bool pos = d1 > 0 || d2 > 0 || d3 > 0;
  return !(neg && pos);
}

// The colours of the triangles that hold the point, in drawing order (one entry per triangle).
inline std::vector<Rgba> colors_at(const VectorMesh& mesh, Point p) {
  std::vector<Rgba> out;
  for (std::size_t t = 0; t < mesh.indices.size() / 3; ++t) {
    if (triangle_holds(mesh, t, p)) out.push_back(mesh.vertices[mesh.indices[t * 3]].color);
  }
  return out;
}

inline bool same_color(const Rgba& a, const Rgba& b) {
  for (std::size_t i = 0; i < 4; ++i) {
    if (std::abs(a[i] - b[i]) > 1e-4f) return false;
  }
  return true;
}

// How many triangles of the colour hold the point.
inline int coverage(const VectorMesh& mesh, Point p, const Rgba& color) {
  int n = 0;
  for (const Rgba& c : colors_at(mesh, p)) n += same_color(c, color) ? 1 : 0;
  return n;
}

inline bool has_color(const VectorMesh& mesh, const Rgba& color) {
  for (const auto& v : mesh.vertices) {
    if (same_color(v.color, color)) return true;
  }
  return false;
}

}  // namespace kestrova::render::testing
