#include "render/vectors.hpp"

#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <type_traits>
#include <variant>

#include "project/numeric.hpp"

namespace kestrova::render {

using project::nan_max;
using project::nan_min;

namespace {

constexpr float kTolerance = 0.25f;
constexpr std::size_t kPieceVertexCapacity = 512;
constexpr std::size_t kPieceIndexCapacity = 1024;
// A straight run cut into more dashes than this is degenerate input (a length no frame can show);
// it draws nothing instead of looping for ever.
constexpr double kMaxDashes = 1 << 20;

constexpr Rgba kHandleRim{0.05f, 0.06f, 0.08f, 0.95f};
constexpr Rgba kHandleGreen{61.0f / 255.0f, 220.0f / 255.0f, 132.0f / 255.0f, 1.0f};
constexpr Rgba kCurveHandlePink{1.0f, 77.0f / 255.0f, 148.0f / 255.0f, 1.0f};
constexpr Rgba kAnchorAmber{1.0f, 197.0f / 255.0f, 61.0f / 255.0f, 1.0f};
constexpr Rgba kSpotlightShadow{0.02f, 0.03f, 0.04f, 0.45f};
constexpr Rgba kSpotlightInnerRing{1.0f, 1.0f, 1.0f, 0.65f};
constexpr Rgba kShadow{0.03f, 0.04f, 0.06f, 0.52f};

Point operator+(Point a, Point b) {
  return {a.x + b.x, a.y + b.y};
}
Point operator-(Point a, Point b) {
  return {a.x - b.x, a.y - b.y};
}
Point operator*(Point a, float s) {
  return {a.x * s, a.y * s};
}
float length(Point a) {
  return std::hypot(a.x, a.y);
}
float cross(Point a, Point b) {
  return a.x * b.y - a.y * b.x;
}
float dot(Point a, Point b) {
  return a.x * b.x + a.y * b.y;
}
Point left_normal(Point d) {
  return {-d.y, d.x};
}

constexpr Point kShadowShift{1.5f, 2.5f};

Rgba unit(project::ColorRgba c) {
  return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f};
}

// GLU hands vertex ids through its opaque data pointers; 0 is kept free.
void* id_data(std::size_t id) {
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(id + 1));
}
std::size_t data_id(void* data) {
  return static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(data)) - 1;
}

// Segments of a full circle of radius r whose chords stay within the tolerance.
int circle_segments(float r) {
  const double ratio = kTolerance / static_cast<double>(r);
  if (!(ratio < 1.0)) return 8;
  const double n = std::ceil(std::numbers::pi / std::acos(1.0 - ratio));
  return static_cast<int>(std::clamp(n, 8.0, 4096.0));
}

bool finite(Point p) {
  return std::isfinite(p.x) && std::isfinite(p.y);
}

// A polygon that turns one way only and goes round once (its edges change horizontal and vertical
// direction twice each): convex, so a fan from any vertex fills it exactly.
bool convex_polygon(std::span<const Point> pts) {
  const std::size_t n = pts.size();
  int turn = 0;
  int x_changes = 0;
  int y_changes = 0;
  float last_dx = 0.0f;
  float last_dy = 0.0f;
  // Edge 0 comes twice, so that the change across the closing vertex counts.
  for (std::size_t i = 0; i <= n; ++i) {
    const Point a = pts[i % n], b = pts[(i + 1) % n], c = pts[(i + 2) % n];
    const float dx = b.x - a.x, dy = b.y - a.y;
    if (i < n) {
      const double cr = static_cast<double>(dx) * (static_cast<double>(c.y) - b.y) -
                        static_cast<double>(dy) * (static_cast<double>(c.x) - b.x);
      const int sign = cr > 0.0 ? 1 : (cr < 0.0 ? -1 : 0);
      if (sign == 0 || (turn != 0 && sign != turn)) return false;
      turn = sign;
    }
    if (dx != 0.0f) {
      if (last_dx != 0.0f && (dx > 0.0f) != (last_dx > 0.0f)) ++x_changes;
      last_dx = dx;
    }
    if (dy != 0.0f) {
      if (last_dy != 0.0f && (dy > 0.0f) != (last_dy > 0.0f)) ++y_changes;
      last_dy = dy;
    }
  }
  return x_changes <= 2 && y_changes <= 2;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Stage transform

StageTransform StageTransform::for_video(std::uint32_t output_width, std::uint32_t output_height,
                                         std::optional<VideoSize> video,
                                         project::OutputAspect aspect,
                                         std::optional<StageZoom> zoom) {
  const float a = video ? static_cast<float>(std::max(video->width, 1u)) /
                              static_cast<float>(std::max(video->height, 1u))
                        : 16.0f / 9.0f;
  const float out_w = static_cast<float>(output_width);
  float h = static_cast<float>(output_height);
  if (aspect == project::OutputAspect::Portrait9x16) h *= 0.56f;

  StageTransform t;
  if (out_w / std::max(h, 1.0f) < a) {
    t.video_rect.width = out_w;
    t.video_rect.height = out_w / a;
    t.video_rect.x = 0.0f;
    t.video_rect.y = (h - t.video_rect.height) / 2.0f;
  } else {
    t.video_rect.height = h;
    t.video_rect.width = a * h;
    t.video_rect.x = (out_w - t.video_rect.width) / 2.0f;
    t.video_rect.y = 0.0f;
  }
  if (zoom) {
    t.zoom_center = {zoom->center.x, zoom->center.y};
    t.zoom_factor = nan_min(nan_max(zoom->factor, 1.0f), 4.0f);
  }
  return t;
}

Point StageTransform::map(project::Vec2Norm p) const {
  return {((p.x - zoom_center[0]) * zoom_factor + 0.5f) * video_rect.width + video_rect.x,
          ((p.y - zoom_center[1]) * zoom_factor + 0.5f) * video_rect.height + video_rect.y};
}

// ---------------------------------------------------------------------------------------------
// Tessellation

struct PathTessellator::State {
  GLUtesselator* fill = nullptr;
  GLUtesselator* stroke = nullptr;

  // Input coordinates of one polygon (GLU keeps pointers into them until the polygon ends),
  // contours as [begin, end) ranges of them, and the points GLU makes where edges cross.
  std::vector<std::array<double, 3>> coords;
  std::vector<std::pair<std::size_t, std::size_t>> contours;
  std::vector<Point> combined;
  std::vector<std::size_t> triangle_ids;
  bool failed = false;

  std::vector<std::int64_t> remap;
  VectorMesh piece;

  State() {
    piece.vertices.reserve(kPieceVertexCapacity);
    piece.indices.reserve(kPieceIndexCapacity);
  }

  void begin_polygon() {
    coords.clear();
    contours.clear();
    combined.clear();
    triangle_ids.clear();
    failed = false;
    convex = false;
    piece_points.clear();
    piece_indices.clear();
  }
  void add_point(Point p) {
    coords.push_back({static_cast<double>(p.x), static_cast<double>(p.y), 0.0});
  }
  void end_contour(std::size_t begin) {
    if (coords.size() - begin >= 3) contours.emplace_back(begin, coords.size());
  }

  Point position(std::size_t id) const {
    if (id < coords.size()) {
      return {static_cast<float>(coords[id][0]), static_cast<float>(coords[id][1])};
    }
    return combined[id - coords.size()];
  }

  static void on_begin(GLenum, void*) noexcept {}
  static void on_edge_flag(GLboolean, void*) noexcept {}
  // The tessellator is C: nothing may be thrown through it. A failed allocation drops the piece.
  static void on_vertex(void* vertex, void* self) noexcept {
    auto* s = static_cast<State*>(self);
    try {
      s->triangle_ids.push_back(data_id(vertex));
    } catch (...) {
      s->failed = true;
    }
  }
  static void on_combine(GLdouble xyz[3], void* [4], GLfloat[4], void** out, void* self) noexcept {
    auto* s = static_cast<State*>(self);
    try {
      s->combined.push_back({static_cast<float>(xyz[0]), static_cast<float>(xyz[1])});
      *out = id_data(s->coords.size() + s->combined.size() - 1);
    } catch (...) {
      s->failed = true;
      *out = id_data(0);
    }
  }
  static void on_error(GLenum, void* self) noexcept { static_cast<State*>(self)->failed = true; }

  static GLUtesselator* make(GLdouble winding) {
    GLUtesselator* t = gluNewTess();
    if (t == nullptr) return nullptr;
    gluTessCallback(t, GLU_TESS_BEGIN_DATA, reinterpret_cast<_GLUfuncptr>(&on_begin));
    gluTessCallback(t, GLU_TESS_EDGE_FLAG_DATA, reinterpret_cast<_GLUfuncptr>(&on_edge_flag));
    gluTessCallback(t, GLU_TESS_VERTEX_DATA, reinterpret_cast<_GLUfuncptr>(&on_vertex));
    gluTessCallback(t, GLU_TESS_COMBINE_DATA, reinterpret_cast<_GLUfuncptr>(&on_combine));
    gluTessCallback(t, GLU_TESS_ERROR_DATA, reinterpret_cast<_GLUfuncptr>(&on_error));
    gluTessProperty(t, GLU_TESS_WINDING_RULE, winding);
    gluTessNormal(t, 0.0, 0.0, 1.0);
    return t;
  }

  // Runs the contours gathered since begin_polygon through the tessellator and appends the
  // triangles to the mesh; a rejected polygon adds nothing.
  void tessellate_into(GLUtesselator* tess, VectorMesh& mesh, const Rgba& color, float pitch_mask) {
    if (tess == nullptr || contours.empty()) return;
    gluTessBeginPolygon(tess, this);
    for (const auto& [begin, end] : contours) {
      gluTessBeginContour(tess);
      for (std::size_t i = begin; i < end; ++i) gluTessVertex(tess, coords[i].data(), id_data(i));
      gluTessEndContour(tess);
    }
    gluTessEndPolygon(tess);
    if (failed || triangle_ids.size() % 3 != 0) return;

    piece.vertices.clear();
    piece.indices.clear();
    remap.assign(coords.size() + combined.size(), -1);
    for (std::size_t id : triangle_ids) {
      if (id >= remap.size()) return;
      if (remap[id] < 0) {
        const Point p = position(id);
        remap[id] = static_cast<std::int64_t>(piece.vertices.size());
        piece.vertices.push_back(VectorVertex{{p.x, p.y}, color, pitch_mask, 0});
      }
      piece.indices.push_back(static_cast<std::uint32_t>(remap[id]));
    }
    const std::size_t offset = mesh.vertices.size();
    if (offset + piece.vertices.size() > std::numeric_limits<std::uint32_t>::max()) return;
    mesh.vertices.insert(mesh.vertices.end(), piece.vertices.begin(), piece.vertices.end());
    mesh.indices.reserve(mesh.indices.size() + piece.indices.size());
    for (std::uint32_t i : piece.indices)
      mesh.indices.push_back(i + static_cast<std::uint32_t>(offset));
  }

  // Points of an arc of radius r around c from `first` (at angle a0) through a rising sweep to
  // `last`, the ends given exactly so that neighbouring pieces meet without slivers.
  // The arc's triangles fanned from the centre are recorded as a piece of the stroke.
  void add_arc(Point c, float r, Point first, Point last, double a0, double sweep, int full) {
    const int steps =
        std::max(1, static_cast<int>(std::ceil(sweep / (2.0 * std::numbers::pi) * full)));
    const std::size_t from = coords.size();
    add_point(first);
    for (int j = 1; j < steps; ++j) {
      const double a = a0 + sweep * j / steps;
      add_point(
          {c.x + r * static_cast<float>(std::cos(a)), c.y + r * static_cast<float>(std::sin(a))});
    }
    add_point(last);
    const std::uint32_t centre = piece_point(c);
    const auto count = static_cast<std::uint32_t>(coords.size() - from);
    for (std::size_t k = from; k < coords.size(); ++k) piece_point(position(k));
    for (std::uint32_t k = 1; k < count; ++k) {
      piece_indices.insert(piece_indices.end(), {centre, centre + k, centre + k + 1});
    }
    last_arc_centre = centre;
    last_arc_end = centre + count;
  }

  std::uint32_t piece_point(Point p) {
    piece_points.push_back(p);
    return static_cast<std::uint32_t>(piece_points.size() - 1);
  }

  // The stroke's outline: the right offset forward, the end cap, the left offset backward and the
  // start cap (a closed path: the two offsets as two loops). It is the sum of the boundaries of
  // pieces that each wind once the same way: a quad per segment, a round wedge on the outer side of
  // each join, and on the inner side either the meeting point of the two offsets (when both
  // segments are long enough to reach it) or a detour through the join point. So its winding
  // number counts the pieces over a point, and the nonzero rule fills their union exactly once,
  // also where the path crosses itself.
  void build_stroke(const Path& path, float width) {
    const float r = width / 2.0f;
    std::vector<Point>& pts = stroke_points;
    pts.clear();
    for (const Point& p : path.points) {
      if (pts.empty() || !(pts.back() == p)) pts.push_back(p);
    }
    if (path.closed && pts.size() > 1 && pts.front() == pts.back()) pts.pop_back();
    if (pts.empty()) return;
    const int full = circle_segments(r);
    auto angle_of = [](Point v) {
      return std::atan2(static_cast<double>(v.y), static_cast<double>(v.x));
    };
    if (pts.size() == 1) {
      const std::size_t begin = coords.size();
      for (int j = 0; j < full; ++j) {
        const double a = 2.0 * std::numbers::pi * j / full;
        add_point({pts[0].x + r * static_cast<float>(std::cos(a)),
                   pts[0].y + r * static_cast<float>(std::sin(a))});
      }
      end_contour(begin);
      convex = true;
      return;
    }
    const bool closed = path.closed && pts.size() > 2;
    const std::size_t n = pts.size();
    const std::size_t segments = closed ? n : n - 1;
    std::vector<Point>& dirs = stroke_dirs;
    std::vector<float>& lengths = stroke_lengths;
    dirs.resize(segments);
    lengths.resize(segments);
    for (std::size_t i = 0; i < segments; ++i) {
      const Point d = pts[(i + 1) % n] - pts[i];
      lengths[i] = length(d);
      dirs[i] = d * (1.0f / lengths[i]);
    }

    // Joins: at vertex j, from segment in(j) to segment out(j).
    struct Join {
      double theta = 0.0;
      bool meet = false;  // the inner offsets meet at `inner`
      Point inner;
    };
    std::vector<Join> joins;
    joins.assign(n, Join{});
    const std::size_t first_join = closed ? 0 : 1;
    const std::size_t last_join = closed ? n : n - 1;
    // How far from each segment's start and end a meeting point of a join reaches.
    std::vector<float>& used_start = stroke_used_start;
    std::vector<float>& used_end = stroke_used_end;
    used_start.assign(segments, 0.0f);
    used_end.assign(segments, 0.0f);
    for (std::size_t j = first_join; j < last_join; ++j) {
      const std::size_t in = (j + segments - 1) % segments, out = j % segments;
      Join& join = joins[j];
      join.theta = std::atan2(static_cast<double>(cross(dirs[in], dirs[out])),
                              static_cast<double>(dot(dirs[in], dirs[out])));
      const double c = std::cos(join.theta);
      if (join.theta == 0.0 || c <= -0.999) continue;
      const float reach = r * static_cast<float>(std::tan(std::abs(join.theta) / 2.0));
      // A little short of the full budget, so that rounding never turns a quad inside out.
      if (!(reach <= 0.999f * (lengths[in] - used_start[in])) ||
          !(reach <= 0.999f * (lengths[out] - used_end[out]))) {
        continue;
      }
      const float side = join.theta > 0.0 ? 1.0f : -1.0f;  // the inner side's normal sign
      const Point bisector = left_normal(dirs[in]) + left_normal(dirs[out]);
      join.meet = true;
      join.inner = pts[j] + bisector * (side * r / static_cast<float>(1.0 + c));
      used_end[in] = reach;
      used_start[out] = reach;
    }

    // One side of the stroke, walking the path forward (right side, normal sign −1) or backward
    // (left side, +1).
    auto side = [&](float sign, bool forward) {
      for (std::size_t step = 0; step < n; ++step) {
        const std::size_t j = forward ? step : n - 1 - step;
        const bool is_join = closed || (j > 0 && j + 1 < n);
        if (!is_join) continue;
        const std::size_t in = (j + segments - 1) % segments, out = j % segments;
        const Join& join = joins[j];
        const Point p = pts[j];
        // Offsets before and after the vertex in walking order.
        const Point before = p + left_normal(forward ? dirs[in] : dirs[out]) * (sign * r);
        const Point after = p + left_normal(forward ? dirs[out] : dirs[in]) * (sign * r);
        const bool outer = sign < 0.0f ? join.theta > 0.0 : join.theta < 0.0;
        if (join.theta == 0.0) {
          add_point(before);
        } else if (outer) {
          add_arc(p, r, before, after, angle_of(before - p), std::abs(join.theta), full);
          if (join.meet) {
            const auto x = piece_point(join.inner);
            piece_indices.insert(piece_indices.end(), {x, last_arc_centre + 1, last_arc_centre, x,
                                                       last_arc_centre, last_arc_end});
          }
        } else if (join.meet) {
          add_point(join.inner);
        } else {
          add_point(before);
          add_point(p);
          add_point(after);
        }
      }
    };
    // One quad per segment, between the corners its joins leave it.
    auto corner = [&](std::size_t v, std::size_t seg, float sign) {
      const Join& join = joins[v];
      const bool inner = sign < 0.0f ? join.theta < 0.0 : join.theta > 0.0;
      return join.meet && inner ? join.inner : pts[v] + left_normal(dirs[seg]) * (sign * r);
    };
    for (std::size_t i = 0; i < segments; ++i) {
      const std::size_t v = (i + 1) % n;
      const Point rs = corner(i, i, -1.0f), re = corner(v, i, -1.0f);
      const Point ls = corner(i, i, 1.0f), le = corner(v, i, 1.0f);
      const auto k = piece_point(rs);
      piece_point(re);
      piece_point(le);
      piece_point(ls);
      piece_indices.insert(piece_indices.end(), {k, k + 1, k + 2, k, k + 2, k + 3});
    }
    if (closed) {
      std::size_t begin = coords.size();
      side(-1.0f, true);
      end_contour(begin);
      begin = coords.size();
      side(1.0f, false);
      end_contour(begin);
      return;
    }
    const std::size_t begin = coords.size();
    const Point n0 = left_normal(dirs.front()) * r;
    const Point n1 = left_normal(dirs.back()) * r;
    add_point(pts.front() - n0);
    side(-1.0f, true);
    add_arc(pts.back(), r, pts.back() - n1, pts.back() + n1, angle_of(n1 * -1.0f), std::numbers::pi,
            full);
    side(1.0f, false);
    add_arc(pts.front(), r, pts.front() + n0, pts.front() - n0, angle_of(n0), std::numbers::pi,
            full);
    coords.pop_back();  // the start cap ends where the outline began
    end_contour(begin);
    convex = n == 2;  // a capsule
  }

  // Triangles of the one convex contour, fanned from its first point, without the tessellator.
  void fan_into(VectorMesh& mesh, const Rgba& color, float pitch_mask) {
    if (contours.size() != 1) return;
    const auto [begin, end] = contours.front();
    const std::size_t count = end - begin;
    const std::size_t offset = mesh.vertices.size();
    if (offset + count > std::numeric_limits<std::uint32_t>::max()) return;
    for (std::size_t i = begin; i < end; ++i) {
      const Point p = position(i);
      mesh.vertices.push_back(VectorVertex{{p.x, p.y}, color, pitch_mask, 0});
    }
    const auto base = static_cast<std::uint32_t>(offset);
    for (std::uint32_t i = 1; i + 1 < count; ++i) {
      mesh.indices.insert(mesh.indices.end(), {base, base + i, base + i + 1});
    }
  }

  // Whether the contours (each without repeated neighbours) form simple loops that neither touch
  // themselves nor each other.
  bool outline_is_simple() {
    using Edge = OutlineEdge;
    std::vector<Edge>& edges = simple_edges;
    edges.clear();
    float x0 = std::numeric_limits<float>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
    for (std::size_t c = 0; c < contours.size(); ++c) {
      std::vector<Point>& v = simple_points;
      v.clear();
      for (std::size_t i = contours[c].first; i < contours[c].second; ++i) {
        const Point p = position(i);
        if (v.empty() || !(v.back() == p)) v.push_back(p);
      }
      while (v.size() > 1 && v.back() == v.front()) v.pop_back();
      if (v.size() < 3) return false;
      for (std::size_t i = 0; i < v.size(); ++i) {
        edges.push_back({v[i], v[(i + 1) % v.size()], c, i, v.size()});
        x0 = std::min(x0, v[i].x);
        y0 = std::min(y0, v[i].y);
        x1 = std::max(x1, v[i].x);
        y1 = std::max(y1, v[i].y);
      }
    }
    auto orient = [](Point a, Point b, Point c) {
      // Exact for float inputs: the differences and products fit a double's mantissa.
      const double v = (static_cast<double>(b.x) - a.x) * (static_cast<double>(c.y) - a.y) -
                       (static_cast<double>(b.y) - a.y) * (static_cast<double>(c.x) - a.x);
      return v > 0.0 ? 1 : (v < 0.0 ? -1 : 0);
    };
    auto touch = [&](const Edge& e, const Edge& f) {
      const int o1 = orient(e.a, e.b, f.a), o2 = orient(e.a, e.b, f.b);
      const int o3 = orient(f.a, f.b, e.a), o4 = orient(f.a, f.b, e.b);
      if (o1 == 0 && o2 == 0) {
        return std::max(std::min(e.a.x, e.b.x), std::min(f.a.x, f.b.x)) <=
                   std::min(std::max(e.a.x, e.b.x), std::max(f.a.x, f.b.x)) &&
               std::max(std::min(e.a.y, e.b.y), std::min(f.a.y, f.b.y)) <=
                   std::min(std::max(e.a.y, e.b.y), std::max(f.a.y, f.b.y));
      }
      return o1 * o2 <= 0 && o3 * o4 <= 0;
    };
    auto neighbours = [](const Edge& e, const Edge& f) {
      if (e.contour != f.contour) return false;
      const std::size_t d = e.index > f.index ? e.index - f.index : f.index - e.index;
      return d == 1 || d == e.count - 1;
    };
    // Neighbouring edges share a point; they only overlap when one folds back onto the other.
    auto folds_back = [&](const Edge& e, const Edge& f) {
      const Point u = e.b - e.a, w = f.b - f.a;
      return orient(e.a, e.b, e.a + w) == 0 && dot(u, w) < 0.0f;
    };

    // A uniform grid over the outline; pairs of edges that share a cell are compared.
    const std::size_t cells_per_side = std::clamp<std::size_t>(
        static_cast<std::size_t>(std::sqrt(static_cast<double>(edges.size()))), 1, 256);
    const float cw = std::max((x1 - x0) / static_cast<float>(cells_per_side), 1e-3f);
    const float ch = std::max((y1 - y0) / static_cast<float>(cells_per_side), 1e-3f);
    auto cell_of = [&](float v, float origin, float size) {
      return std::min(static_cast<std::size_t>(std::max((v - origin) / size, 0.0f)),
                      cells_per_side - 1);
    };
    std::vector<std::vector<std::uint32_t>>& grid = simple_grid;
    grid.resize(cells_per_side * cells_per_side);
    for (auto& cell : grid) cell.clear();
    for (std::size_t k = 0; k < edges.size(); ++k) {
      const Edge& e = edges[k];
      const std::size_t cx0 = cell_of(std::min(e.a.x, e.b.x), x0, cw),
                        cx1 = cell_of(std::max(e.a.x, e.b.x), x0, cw);
      const std::size_t cy0 = cell_of(std::min(e.a.y, e.b.y), y0, ch),
                        cy1 = cell_of(std::max(e.a.y, e.b.y), y0, ch);
      for (std::size_t cy = cy0; cy <= cy1; ++cy) {
        for (std::size_t cx = cx0; cx <= cx1; ++cx)
          grid[cy * cells_per_side + cx].push_back(static_cast<std::uint32_t>(k));
      }
    }
    // A crowded outline is left to the tessellator rather than compared pair by pair.
    std::size_t budget = 16 * edges.size() + 4096;
    for (const auto& cell : grid) {
      for (std::size_t i = 0; i < cell.size(); ++i) {
        for (std::size_t j = i + 1; j < cell.size(); ++j) {
          if (budget-- == 0) return false;
          const Edge& e = edges[cell[i]];
          const Edge& f = edges[cell[j]];
          if (neighbours(e, f) ? folds_back(e, f) : touch(e, f)) return false;
        }
      }
    }
    // Two loops of a closed stroke must wind opposite ways.
    if (contours.size() == 2) {
      double area[2] = {0.0, 0.0};
      for (const Edge& e : edges) {
        area[e.contour] += static_cast<double>(e.a.x) * e.b.y - static_cast<double>(e.b.x) * e.a.y;
      }
      if (!((area[0] > 0.0) != (area[1] > 0.0))) return false;
    }
    return true;
  }

  // The recorded pieces as triangles, for an outline that is simple: its pieces then cover each
  // point at most once.
  void pieces_into(VectorMesh& mesh, const Rgba& color, float pitch_mask) {
    const std::size_t offset = mesh.vertices.size();
    if (offset + piece_points.size() > std::numeric_limits<std::uint32_t>::max()) return;
    for (const Point& p : piece_points)
      mesh.vertices.push_back(VectorVertex{{p.x, p.y}, color, pitch_mask, 0});
    const auto base = static_cast<std::uint32_t>(offset);
    for (std::uint32_t i : piece_indices) mesh.indices.push_back(base + i);
  }

  // The stroke's pieces as indexed triangles.
  std::vector<Point> piece_points;
  std::vector<std::uint32_t> piece_indices;
  std::uint32_t last_arc_centre = 0;  // the centre's index; the arc's points follow it
  std::uint32_t last_arc_end = 0;     // the index of the arc's last point
  std::vector<Point> simple_points;
  struct OutlineEdge {
    Point a, b;
    std::size_t contour, index, count;  // which contour, which edge of how many
  };
  std::vector<OutlineEdge> simple_edges;
  std::vector<std::vector<std::uint32_t>> simple_grid;
  std::vector<Point> stroke_points;
  std::vector<Point> stroke_dirs;
  std::vector<float> stroke_lengths;
  std::vector<float> stroke_used_start;
  std::vector<float> stroke_used_end;
  bool convex = false;
};

PathTessellator::PathTessellator() : state_(std::make_unique<State>()) {
  state_->fill = State::make(GLU_TESS_WINDING_ODD);
  state_->stroke = State::make(GLU_TESS_WINDING_NONZERO);
}

PathTessellator::~PathTessellator() {
  if (state_->fill != nullptr) gluDeleteTess(state_->fill);
  if (state_->stroke != nullptr) gluDeleteTess(state_->stroke);
}

void PathTessellator::push_fill(VectorMesh& mesh, const Path& path, const Rgba& color,
                                float pitch_mask) {
  if (path.points.size() < 3 || !std::ranges::all_of(path.points, finite)) return;
  State& s = *state_;
  s.begin_polygon();
  for (const Point& p : path.points) s.add_point(p);
  s.end_contour(0);
  if (convex_polygon(path.points)) {
    s.fan_into(mesh, color, pitch_mask);
  } else {
    s.tessellate_into(s.fill, mesh, color, pitch_mask);
  }
}

void PathTessellator::push_stroke(VectorMesh& mesh, const Path& path, const Rgba& color,
                                  float width, float pitch_mask) {
  if (path.points.empty() || !std::ranges::all_of(path.points, finite)) return;
  if (!std::isfinite(width) || !(width > 0.0f)) return;
  State& s = *state_;
  s.begin_polygon();
  s.build_stroke(path, width);
  if (!std::ranges::all_of(
          s.coords, [](const auto& c) { return std::isfinite(c[0]) && std::isfinite(c[1]); })) {
    return;
  }
  if (s.convex) {
    s.fan_into(mesh, color, pitch_mask);
  } else if (s.outline_is_simple()) {
    s.pieces_into(mesh, color, pitch_mask);
  } else {
    s.tessellate_into(s.stroke, mesh, color, pitch_mask);
  }
}

// ---------------------------------------------------------------------------------------------
// Building blocks

Path ellipse_path(Point center, int segments, float radius_x, float radius_y) {
  Path path;
  path.closed = true;
  path.points.reserve(static_cast<std::size_t>(std::max(segments, 0)));
  for (int i = 0; i < segments; ++i) {
    const float a =
        2.0f * std::numbers::pi_v<float> * static_cast<float>(i) / static_cast<float>(segments);
    path.points.push_back({center.x + radius_x * std::cos(a), center.y + radius_y * std::sin(a)});
  }
  return path;
}

void push_overlay(PathTessellator& tess, VectorMesh& mesh, const project::OverlayShape& shape,
                  const Rgba& color, const StageTransform& transform, float pitch_mask) {
  if (shape.points.empty()) return;
  Path path;
  path.closed = shape.width == 0.0f;
  path.points.reserve(shape.points.size());
  for (const auto& p : shape.points) path.points.push_back(transform.map(p));
  if (shape.width > 0.0f) {
    const float width = transform.zoom_factor * transform.video_rect.height * shape.width / 1080.0f;
    tess.push_stroke(mesh, path, color, width, pitch_mask);
  } else if (path.points.size() >= 3) {
    tess.push_fill(mesh, path, color, pitch_mask);
  }
}

void add_line_with_glow(PathTessellator& tess, VectorMesh& mesh, Point a, Point b, bool glow,
                        const Rgba& color, float width, float pitch_mask, const Rgba& glow_color,
                        const Rgba& shadow_color) {
  tess.push_stroke(mesh, Path{{a + kShadowShift, b + kShadowShift}, false}, shadow_color,
                   width + 2.5f, pitch_mask);
  if (glow) tess.push_stroke(mesh, Path{{a, b}, false}, glow_color, 2.4f * width, pitch_mask);
  tess.push_stroke(mesh, Path{{a, b}, false}, color, width, pitch_mask);
}

void add_arrowhead(PathTessellator& tess, VectorMesh& mesh, Point tip, bool glow, const Rgba& color,
                   const Rgba& glow_color, Point direction, float length, float half_width,
                   float pitch_mask, const Rgba& shadow_color) {
  const Point base = tip - direction * length;
  const Point n = left_normal(direction);
  tess.push_fill(mesh,
                 Path{{tip + kShadowShift, base + n * half_width + kShadowShift,
                       base - n * half_width + kShadowShift},
                      true},
                 shadow_color, pitch_mask);
  if (glow) {
    const Point glow_base = tip - direction * (1.15f * length);
    tess.push_fill(
        mesh,
        Path{{tip + direction * std::min(0.2f * length, 4.0f), glow_base + n * (1.35f * half_width),
              glow_base - n * (1.35f * half_width)},
             true},
        glow_color, pitch_mask);
  }
  tess.push_fill(mesh, Path{{tip, base + n * half_width, base - n * half_width}, true}, color,
                 pitch_mask);
}

namespace {

void add_dot(PathTessellator& tess, VectorMesh& mesh, Point center, float radius,
             const Rgba& inner) {
  tess.push_fill(mesh, ellipse_path(center, 20, radius + 2.0f, radius + 2.0f), kHandleRim, 0.0f);
  tess.push_fill(mesh, ellipse_path(center, 20, radius, radius), inner, 0.0f);
}

}  // namespace

void add_handle_dot(PathTessellator& tess, VectorMesh& mesh, Point center, float radius) {
  add_dot(tess, mesh, center, radius, kHandleGreen);
}

void add_curve_handle_dot(PathTessellator& tess, VectorMesh& mesh, Point center, float radius) {
  add_dot(tess, mesh, center, radius, kCurveHandlePink);
}

// ---------------------------------------------------------------------------------------------
// Drawings

namespace {

// What every piece of one drawing shares (the drawing's pen).
struct Pen {
  float progress = 0.0f;
  float width = 1.5f;
  Rgba color{};
  Rgba glow_color{};
  float mask = 0.0f;
  bool glow = false;
  bool dashed = false;
  bool selected = false;
  float fill_opacity = 0.0f;
  project::ColorRgba style_color;
};

float clamped_progress(float progress) {
  return nan_min(nan_max(progress, 0.0f), 1.0f);
}

Rgba with_alpha(project::ColorRgba c, float alpha) {
  return unit(c.with_alpha_f32(alpha));
}

Pen pen_of(const project::Drawing& d, float progress, std::optional<project::Uuid> selected,
           const StageTransform& t) {
  const auto& style = d.style;
  Pen pen;
  pen.progress = clamped_progress(progress);
  const float scale = nan_max(t.video_rect.height / 1080.0f, 0.35f) * std::sqrt(t.zoom_factor);
  pen.width = nan_max(style.stroke_width * scale, 1.5f);
  pen.color = unit(style.color);
  pen.glow_color = with_alpha(style.color, 0.28f);
  pen.mask = style.under_players ? 1.0f : 0.0f;
  pen.glow = style.glow;
  pen.dashed = style.dashed;
  pen.selected = selected && *selected == d.id;
  pen.fill_opacity = style.fill_opacity;
  pen.style_color = style.color;
  return pen;
}

struct Builder {
  PathTessellator& tess;
  VectorMesh& mesh;
  const StageTransform& t;

  void line(Point a, Point b, const Pen& pen, float width) {
    add_line_with_glow(tess, mesh, a, b, pen.glow, pen.color, width, pen.mask, pen.glow_color,
                       kShadow);
  }

  // Dashes of length `dash` every dash + gap along a straight run, each a line with its own
  // shadow and glow.
  void dashes(Point from, Point to, float dash, float gap, bool glow, const Rgba& color,
              float width, float mask, const Rgba& glow_color) {
    const float run = length(to - from);
    if (!std::isfinite(run) || run <= 0.0f) return;
    const float period = dash + gap;
    if (static_cast<double>(run) / static_cast<double>(period) > kMaxDashes) return;
    const Point u = (to - from) * (1.0f / run);
    for (std::int64_t i = 0;; ++i) {
      const float k = static_cast<float>(i) * period;
      if (!(k < run)) break;
      add_line_with_glow(tess, mesh, from + u * k, from + u * std::min(k + dash, run), glow, color,
                         width, mask, glow_color, kShadow);
    }
  }

  void pen_dashes(Point from, Point to, const Pen& pen, float width) {
    dashes(from, to, std::max(3.0f * width, 10.0f), std::max(2.0f * width, 7.0f), pen.glow,
           pen.color, width, pen.mask, pen.glow_color);
  }

  void handle_end(Point at, float r, const std::optional<project::EndpointAnchor>& anchor) {
    if (anchor && std::holds_alternative<project::EndpointAnchor::Ball>(anchor->value)) {
      const float ring = std::clamp(r + 2.0f, 6.0f, 12.0f);
      const Path circle = ellipse_path(at, 32, ring, ring);
      tess.push_stroke(mesh, circle, kHandleRim, 4.0f, 0.0f);
      tess.push_stroke(mesh, circle, kAnchorAmber, 2.0f, 0.0f);
    } else {
      add_handle_dot(tess, mesh, at, r);
    }
  }

  void arrow(const project::Drawing& d, project::Vec2Norm start, project::Vec2Norm end,
             const std::optional<project::Vec2Norm>& control, const Pen& pen) {
    const Point s = t.map(start);
    const Point e = t.map(end);
    const std::optional<Point> q = control ? std::optional<Point>(t.map(*control)) : std::nullopt;
    if (length(e - s) >= 1.0f) {
      if (q) {
        curved_arrow(s, *q, e, pen);
      } else {
        straight_arrow(s, e, pen);
      }
    }
    if (!pen.selected) return;
    const float r = 1.15f * pen.width;
    const auto& tracking = d.arrow_tracking;
    handle_end(s, r, tracking ? tracking->tail_anchor : std::nullopt);
    handle_end(e, r, tracking ? tracking->tip_anchor : std::nullopt);
    add_curve_handle_dot(tess, mesh, q ? *q : (s + e) * 0.5f, pen.width);
  }

  void curved_arrow(Point s, Point q, Point e, const Pen& pen) {
    std::array<Point, 29> pts;
    for (std::size_t i = 0; i < pts.size(); ++i) {
      const float u = static_cast<float>(i) / 28.0f * pen.progress;
      const float v = 1.0f - u;
      pts[i] = s * (v * v) + q * (2.0f * v * u) + e * (u * u);
    }
    const Point tip = pts[28];
    const float reach = std::min(length(tip - s), length(e - s));
    if (!(reach >= 1.0f)) return;
    const float w = std::min(pen.width, 0.45f * reach / 3.5f);
    const Point last = pts[28] - pts[27];
    const Point dir = last * (1.0f / std::max(length(last), 0.0001f));
    if (pen.dashed) {
      const float dash = std::max(3.0f * w, 10.0f);
      const float gap = std::max(2.0f * w, 7.0f);
      float run = 0.0f;
      for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
        if (std::fmod(run, dash + gap) < dash) line(pts[i], pts[i + 1], pen, w);
        run += length(pts[i + 1] - pts[i]);
      }
    } else {
      Path shadow;
      for (const Point& p : pts) shadow.points.push_back(p + kShadowShift);
      tess.push_stroke(mesh, shadow, kShadow, w + 2.5f, pen.mask);
      const Path body{{pts.begin(), pts.end()}, false};
      if (pen.glow) tess.push_stroke(mesh, body, pen.glow_color, 2.4f * w, pen.mask);
      tess.push_stroke(mesh, body, pen.color, w, pen.mask);
    }
    add_arrowhead(tess, mesh, tip, pen.glow, pen.color, pen.glow_color, dir, 3.5f * w, 1.95f * w,
                  pen.mask, kShadow);
  }

  void straight_arrow(Point s, Point e, const Pen& pen) {
    const Point tip = s + (e - s) * pen.progress;
    const float len = length(tip - s);
    if (!(len >= 1.0f)) return;
    const float w = std::min(pen.width, 0.45f * len / 3.5f);
    const float head = 3.5f * w;
    const Point dir = (tip - s) * (1.0f / len);
    const Point shaft_end = tip - dir * (0.75f * head);
    if (pen.dashed) {
      if (length(shaft_end - s) >= 2.0f) pen_dashes(s, shaft_end, pen, w);
    } else {
      line(s, shaft_end, pen, w);
    }
    add_arrowhead(tess, mesh, tip, pen.glow, pen.color, pen.glow_color, dir, head, 1.95f * w,
                  pen.mask, kShadow);
  }

  void spotlight(const project::DrawingKind::Spotlight& k, const Pen& pen) {
    const Point c = t.map(k.center);
    const float grow = 0.35f + 0.65f * pen.progress;
    const float rx = nan_max(k.radius_x * t.video_rect.width * t.zoom_factor * grow, 8.0f);
    const float ry = nan_max(k.radius_y * t.video_rect.height * t.zoom_factor * grow, 4.0f);
    const float w = pen.width;
    tess.push_stroke(mesh, ellipse_path({c.x, c.y + 0.16f * ry}, 48, 1.05f * rx, 1.05f * ry),
                     kSpotlightShadow, 1.4f * w, pen.mask);
    const Path ellipse = ellipse_path(c, 48, rx, ry);
    const float fill_alpha = nan_min(nan_max(pen.fill_opacity, 0.14f), 0.4f);
    tess.push_fill(mesh, ellipse, with_alpha(pen.style_color, fill_alpha), pen.mask);
    if (pen.glow) {
      tess.push_stroke(mesh, ellipse, with_alpha(pen.style_color, 0.24f), 2.6f * w, pen.mask);
      tess.push_stroke(mesh, ellipse_path(c, 48, 1.18f * rx, 1.18f * ry),
                       with_alpha(pen.style_color, 0.45f), std::max(0.55f * w, 1.5f), pen.mask);
    }
    tess.push_stroke(mesh, ellipse, pen.color, w, pen.mask);
    tess.push_stroke(mesh, ellipse_path(c, 48, 0.84f * rx, 0.84f * ry), kSpotlightInnerRing,
                     std::max(0.35f * w, 1.2f), pen.mask);
    if (pen.selected) {
      add_handle_dot(tess, mesh, c, 0.9f * w);
      add_curve_handle_dot(tess, mesh, {c.x + rx, c.y}, 0.95f * w);
    }
  }

  void disc(Point c, float radius, const Rgba& color, float mask) {
    tess.push_fill(mesh, ellipse_path(c, 20, radius, radius), color, mask);
  }

  void player_line(const project::DrawingKind::PlayerLine& k, const Pen& pen) {
    const Point s = t.map(k.start);
    const Point e = t.map(k.end);
    const Point f = s + (e - s) * pen.progress;
    const float w = pen.width;
    if (pen.dashed) {
      if (length(f - s) >= 2.0f) pen_dashes(s, f, pen, w);
    } else {
      line(s, f, pen, w);
    }
    if (pen.glow) {
      disc(s, 1.9f * w, pen.glow_color, pen.mask);
      disc(f, 1.9f * w, pen.glow_color, pen.mask);
    }
    disc(s, 1.15f * w, pen.color, pen.mask);
    disc(f, 1.15f * w, pen.color, pen.mask);
    if (pen.selected) {
      add_handle_dot(tess, mesh, s, 1.3f * w);
      add_handle_dot(tess, mesh, e, 1.3f * w);
    }
  }

  Path mapped(const std::vector<project::Vec2Norm>& points, std::size_t count, bool closed) {
    Path path;
    path.closed = closed;
    path.points.reserve(count);
    for (std::size_t i = 0; i < count; ++i) path.points.push_back(t.map(points[i]));
    return path;
  }

  void zone(const project::DrawingKind::ShadedZone& k, const Pen& pen) {
    if (k.points.size() < 2) return;
    const Path outline = mapped(k.points, k.points.size(), true);
    const float w = pen.width;
    if (outline.points.size() == 2) {
      line(outline.points[0], outline.points[1], pen, 0.75f * w);
    } else {
      tess.push_fill(mesh, outline, with_alpha(pen.style_color, pen.progress * pen.fill_opacity),
                     pen.mask);
      if (pen.glow) tess.push_stroke(mesh, outline, pen.glow_color, 1.8f * w, pen.mask);
      tess.push_stroke(mesh, outline, pen.color, 0.75f * w, pen.mask);
    }
    if (pen.selected) {
      for (const Point& p : outline.points) add_handle_dot(tess, mesh, p, 0.9f * w);
    }
  }

  void freehand(const project::DrawingKind::FreehandPen& k, const Pen& pen) {
    const std::size_t n = k.points.size();
    if (n < 2) return;
    const float shown = std::ceil(pen.progress * static_cast<float>(n));
    const std::size_t count =
        std::min(n, std::max(static_cast<std::size_t>(shown), std::size_t{2}));
    const Path path = mapped(k.points, count, false);
    const float w = pen.width;
    if (pen.glow) tess.push_stroke(mesh, path, pen.glow_color, 2.1f * w, 0.0f);
    tess.push_stroke(mesh, path, kShadow, w + 2.0f, 0.0f);
    tess.push_stroke(mesh, path, pen.color, w, 0.0f);
  }

  void zoom_region(const project::DrawingKind::ZoomRegion& k, const Pen& pen) {
    if (!pen.selected) return;
    const Point c = t.map(k.center);
    const float share = 0.5f / nan_max(k.scale, 1.1f);
    const float hx = share * t.video_rect.width;
    const float hy = share * t.video_rect.height;
    const std::array<Point, 5> corners{Point{c.x - hx, c.y - hy}, Point{c.x + hx, c.y - hy},
                                       Point{c.x + hx, c.y + hy}, Point{c.x - hx, c.y + hy},
                                       Point{c.x - hx, c.y - hy}};
    for (std::size_t i = 0; i < 4; ++i) {
      if (length(corners[i + 1] - corners[i]) >= 2.0f) {
        dashes(corners[i], corners[i + 1], 10.0f, 7.0f, false, kHandleGreen, 3.0f, 0.0f,
               kHandleGreen);
      }
    }
  }

  void drawing(const project::Drawing& d, const Pen& pen) {
    using Kind = project::DrawingKind;
    std::visit(
        [&](const auto& k) {
          using K = std::decay_t<decltype(k)>;
          if constexpr (std::is_same_v<K, Kind::Overlay>) {
            for (const auto& shape : k.shapes) {
              if (!shape.foreground)
                push_overlay(tess, mesh, shape, unit(shape.color), t, pen.mask);
            }
          } else if constexpr (std::is_same_v<K, Kind::PassArrow> ||
                               std::is_same_v<K, Kind::RunArrow>) {
            arrow(d, k.start, k.end, k.control, pen);
          } else if constexpr (std::is_same_v<K, Kind::Spotlight>) {
            spotlight(k, pen);
          } else if constexpr (std::is_same_v<K, Kind::PlayerLine>) {
            player_line(k, pen);
          } else if constexpr (std::is_same_v<K, Kind::ShadedZone>) {
            zone(k, pen);
          } else if constexpr (std::is_same_v<K, Kind::FreehandPen>) {
            freehand(k, pen);
          } else if constexpr (std::is_same_v<K, Kind::ZoomRegion>) {
            zoom_region(k, pen);
          }
        },
        d.kind.value);
  }
};

bool shown(float progress) {
  return clamped_progress(progress) > 0.001f;
}

}  // namespace

VectorMesh tessellate_drawings(DrawingList drawings, std::optional<project::Uuid> selected,
                               const StageTransform& transform) {
  VectorMesh mesh;
  PathTessellator tess;
  Builder builder{tess, mesh, transform};
  for (const auto& [drawing, progress] : drawings) {
    if (!shown(progress)) continue;
    builder.drawing(drawing, pen_of(drawing, progress, selected, transform));
  }
  return mesh;
}

OverlayLayers overlay_layers(DrawingList drawings, const StageTransform& transform) {
  OverlayLayers layers;
  PathTessellator tess;
  for (const auto& [drawing, progress] : drawings) {
    const auto* overlay = std::get_if<project::DrawingKind::Overlay>(&drawing.kind.value);
    if (overlay == nullptr || !shown(progress)) continue;
    const float mask = drawing.style.under_players ? 1.0f : 0.0f;
    for (const auto& shape : overlay->shapes) {
      const float alpha = shape.color.a / 255.0f;
      const Rgba effect = shape.glow
                              ? Rgba{shape.glow->r / 255.0f * alpha, shape.glow->g / 255.0f * alpha,
                                     shape.glow->b / 255.0f * alpha, alpha}
                              : Rgba{0.0f, 0.0f, 0.0f, alpha};
      push_overlay(tess, layers.effect, shape, effect, transform, mask);
      if (shape.foreground)
        push_overlay(tess, layers.top, shape, unit(shape.color), transform, mask);
    }
  }
  return layers;
}

void append_explain_shapes(VectorMesh& mesh, std::span<const project::OverlayShape> shapes,
                           const StageTransform& transform) {
  PathTessellator tess;
  for (const auto& shape : shapes)
    push_overlay(tess, mesh, shape, unit(shape.color), transform, 0.0f);
}

}  // namespace kestrova::render
