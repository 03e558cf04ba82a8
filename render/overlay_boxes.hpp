// Where a frame's overlays can reach: a few whole-pixel rectangles that hold every pixel a mesh, a
// label or an effect may touch. Outside them the frame is the video alone, so only they need to
// be multisampled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "render/vectors.hpp"

namespace kestrova::render {

// Whole output pixels [x0, x1) × [y0, y1), row 0 at the top.
struct PixelBox {
  std::int32_t x0 = 0;
  std::int32_t y0 = 0;
  std::int32_t x1 = 0;
  std::int32_t y1 = 0;

  bool operator==(const PixelBox&) const = default;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
  std::int64_t area() const { return empty() ? 0 : std::int64_t{x1 - x0} * std::int64_t{y1 - y0}; }
};

// The pixels touched by [x0, x1] × [y0, y1] widened by `margin`, clipped to a width × height
// frame; empty when a bound is not finite.
PixelBox pixels_within(float x0, float y0, float x1, float y1, float margin, std::int32_t width,
                       std::int32_t height);

// Collects what a frame draws over its video, on a grid of square cells, and turns it into boxes.
class CoverMap {
 public:
  static constexpr std::int32_t kCell = 16;

  CoverMap(std::int32_t width, std::int32_t height);

  // Marks the cells the box touches.
  void add(const PixelBox& box);
  // Marks the cells of every triangle's bounds widened by `margin`; a triangle with a corner that
  // is not finite marks the whole frame.
  void add_mesh(const VectorMesh& mesh, float margin);
  // A box kept to the pixel (thin strips that a cell would widen needlessly).
  void add_exact(const PixelBox& box);

  // At most `max_boxes` boxes that together hold every marked cell (clipped to the frame) and
  // every exact box. Boxes whose union costs no more pixels than they do are merged, then the
  // cheapest pairs until the count fits; when they would cover more than `whole_share` of the
  // frame (or the marks are too scattered to merge cheaply), the whole frame as one box. Empty
  // when nothing was added.
  std::vector<PixelBox> boxes(std::size_t max_boxes, double whole_share) const;

 private:
  std::int32_t width_;
  std::int32_t height_;
  std::int32_t columns_;
  std::int32_t rows_;
  bool whole_ = false;
  std::vector<std::uint8_t> cells_;
  std::vector<PixelBox> exact_;
};

}  // namespace kestrova::render
