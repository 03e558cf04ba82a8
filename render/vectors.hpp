// Overlay geometry: the stage transform from frame-normalised points to output pixels, and the
// coloured triangle meshes that drawings, ball overlays and Explain shapes become each frame.
// Everything runs on the CPU and keeps no state between calls.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "project/ball_look.hpp"
#include "project/model.hpp"
#include "project/uuid.hpp"
#include "project/vec2_norm.hpp"

namespace kestrova::render {

// Where the (unzoomed) video frame sits inside the output, in output pixels.
struct VideoRect {
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;

  bool operator==(const VideoRect&) const = default;
};

struct VideoSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct StageZoom {
  project::Vec2Norm center;
  float factor = 1.0f;
};

struct Point {
  float x = 0.0f;
  float y = 0.0f;

  bool operator==(const Point&) const = default;
};

// The mapping from frame-normalised points to output pixels, shared by the stage and the
// compositor so that a drawing lands on the same spot on screen and in an exported file.
struct StageTransform {
  std::array<float, 2> zoom_center{0.5f, 0.5f};
  VideoRect video_rect;
  float zoom_factor = 1.0f;  // 1 to 4

  bool operator==(const StageTransform&) const = default;

  // Fits the video (16:9 without a size) into the output; a Portrait9x16 output keeps the video
  // in its top 56 %. The zoom factor is limited to 1..4 (NaN: 1).
  static StageTransform for_video(std::uint32_t output_width, std::uint32_t output_height,
                                  std::optional<VideoSize> video, project::OutputAspect aspect,
                                  std::optional<StageZoom> zoom);

  // The output pixel of a frame-normalised point, zoomed about the zoom centre.
  Point map(project::Vec2Norm p) const;
};

// One vertex as the GPU reads it.
struct VectorVertex {
  std::array<float, 2> pos;    // output pixels, origin top left, y downwards
  std::array<float, 4> color;  // straight alpha, 0..1
  float pitch_mask = 0.0f;     // 1: hidden where players stand; 0: always on top
  std::uint32_t padding = 0;
};
static_assert(sizeof(VectorVertex) == 32);
static_assert(offsetof(VectorVertex, pos) == 0);
static_assert(offsetof(VectorVertex, color) == 8);
static_assert(offsetof(VectorVertex, pitch_mask) == 24);

// Triangles (three indices each); later triangles cover earlier ones.
struct VectorMesh {
  std::vector<VectorVertex> vertices;
  std::vector<std::uint32_t> indices;
};

using Rgba = std::array<float, 4>;

// A polyline in output pixels.
struct Path {
  std::vector<Point> points;
  bool closed = false;
};

// What a frame draws: drawings with their draw progress.
using DrawingList = std::span<const std::pair<project::Drawing, float>>;

// The fill and stroke tessellators with their scratch buffers; one serves a whole mesh build.
class PathTessellator {
 public:
  PathTessellator();
  ~PathTessellator();
  PathTessellator(const PathTessellator&) = delete;
  PathTessellator& operator=(const PathTessellator&) = delete;

  // Appends the even-odd fill of the (implicitly closed) path; nothing for fewer than 3 points,
  // a non-finite coordinate or a path the tessellator rejects.
  void push_fill(VectorMesh& mesh, const Path& path, const Rgba& color, float pitch_mask);
  // Appends the stroke of the path with round caps and joins; every point is covered by at most
  // one triangle of the stroke, also where the path crosses itself.
  void push_stroke(VectorMesh& mesh, const Path& path, const Rgba& color, float width,
                   float pitch_mask);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The closed polygon of n points at angles 2π·i/n, the first at angle 0.
Path ellipse_path(Point center, int segments, float radius_x, float radius_y);

// An overlay shape through the transform: stroked (open) with a width given for a 1080-line frame,
// or filled and closed when its width is 0; nothing without points.
void push_overlay(PathTessellator& tess, VectorMesh& mesh, const project::OverlayShape& shape,
                  const Rgba& color, const StageTransform& transform, float pitch_mask);

// Shadow (shifted by 1.5, 2.5), optional glow (2.4 × width) and the line itself.
void add_line_with_glow(PathTessellator& tess, VectorMesh& mesh, Point a, Point b, bool glow,
                        const Rgba& color, float width, float pitch_mask, const Rgba& glow_color,
                        const Rgba& shadow_color);

// A filled arrowhead with its tip at `tip`, pointing along the unit direction, with its shadow
// and optional glow.
void add_arrowhead(PathTessellator& tess, VectorMesh& mesh, Point tip, bool glow, const Rgba& color,
                   const Rgba& glow_color, Point direction, float length, float half_width,
                   float pitch_mask, const Rgba& shadow_color);

// Selection handles: a dark rim (radius + 2) around a green or pink dot, always on top.
void add_handle_dot(PathTessellator& tess, VectorMesh& mesh, Point center, float radius);
void add_curve_handle_dot(PathTessellator& tess, VectorMesh& mesh, Point center, float radius);

// The main mesh of a frame: the drawings in the given order, handles on the selected one.
VectorMesh tessellate_drawings(DrawingList drawings, std::optional<project::Uuid> selected,
                               const StageTransform& transform);

struct OverlayLayers {
  VectorMesh effect;  // sources of the soft shadow and glow of overlay shapes
  VectorMesh top;     // foreground overlay shapes, drawn over everything
};
OverlayLayers overlay_layers(DrawingList drawings, const StageTransform& transform);

// Explain-mode shapes in their own colours, on top of the players, in list order.
void append_explain_shapes(VectorMesh& mesh, std::span<const project::OverlayShape> shapes,
                           const StageTransform& transform);

}  // namespace kestrova::render
