#include "render/overlay_boxes.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrova::render {

namespace {

PixelBox unite(const PixelBox& a, const PixelBox& b) {
  return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

std::int32_t clip(float v, std::int32_t hi) {
  return static_cast<std::int32_t>(std::clamp(v, 0.0f, static_cast<float>(hi)));
}

// Beyond this many boxes before merging, the marks are scattered: the whole frame is cheaper.
constexpr std::size_t kMergeLimit = 160;

}  // namespace

PixelBox pixels_within(float x0, float y0, float x1, float y1, float margin, std::int32_t width,
                       std::int32_t height) {
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) {
    return {};
  }
  return {clip(std::floor(x0 - margin), width), clip(std::floor(y0 - margin), height),
          clip(std::ceil(x1 + margin), width), clip(std::ceil(y1 + margin), height)};
}

CoverMap::CoverMap(std::int32_t width, std::int32_t height)
    : width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      columns_((width_ + kCell - 1) / kCell),
      rows_((height_ + kCell - 1) / kCell),
      cells_(static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_), 0) {}

void CoverMap::add(const PixelBox& b) {
  const PixelBox c{std::max(b.x0, 0), std::max(b.y0, 0), std::min(b.x1, width_),
                   std::min(b.y1, height_)};
  if (c.empty()) return;
  for (std::int32_t row = c.y0 / kCell; row <= (c.y1 - 1) / kCell; ++row) {
    std::uint8_t* line =
        &cells_[static_cast<std::size_t>(row) * static_cast<std::size_t>(columns_)];
    std::fill(line + c.x0 / kCell, line + (c.x1 - 1) / kCell + 1, std::uint8_t{1});
  }
}

void CoverMap::add_mesh(const VectorMesh& mesh, float margin) {
  const auto& v = mesh.vertices;
  for (std::size_t i = 0; i + 2 < mesh.indices.size(); i += 3) {
    float x0 = std::numeric_limits<float>::infinity();
    float y0 = x0;
    float x1 = -x0;
    float y1 = -x0;
    for (std::size_t k = 0; k < 3; ++k) {
      const std::uint32_t index = mesh.indices[i + k];
      if (index >= v.size()) continue;  // not drawn
      const auto [x, y] = v[index].pos;
      if (!std::isfinite(x) || !std::isfinite(y)) {
        whole_ = true;
        return;
      }
      x0 = std::min(x0, x);
      y0 = std::min(y0, y);
      x1 = std::max(x1, x);
      y1 = std::max(y1, y);
    }
    if (x1 < x0) continue;
    add(pixels_within(x0, y0, x1, y1, margin, width_, height_));
  }
}

void CoverMap::add_exact(const PixelBox& b) {
  const PixelBox c{std::max(b.x0, 0), std::max(b.y0, 0), std::min(b.x1, width_),
                   std::min(b.y1, height_)};
  if (!c.empty()) exact_.push_back(c);
}

std::vector<PixelBox> CoverMap::boxes(std::size_t max_boxes, double whole_share) const {
  const PixelBox whole{0, 0, width_, height_};
  if (whole.empty()) return {};
  if (whole_) return {whole};
  // Runs of marked cells along each row, carried down while the next row has the same run.
  std::vector<PixelBox> out;
  std::vector<std::size_t> open;  // boxes that reach the previous row
  for (std::int32_t row = 0; row < rows_; ++row) {
    const std::uint8_t* line =
        &cells_[static_cast<std::size_t>(row) * static_cast<std::size_t>(columns_)];
    const std::int32_t y0 = row * kCell;
    const std::int32_t y1 = std::min(y0 + kCell, height_);
    std::vector<std::size_t> next;
    for (std::int32_t col = 0; col < columns_;) {
      if (line[col] == 0) {
        ++col;
        continue;
      }
      std::int32_t end = col;
      while (end < columns_ && line[end] != 0) ++end;
      const std::int32_t x0 = col * kCell;
      const std::int32_t x1 = std::min(end * kCell, width_);
      const auto same = std::find_if(open.begin(), open.end(), [&](std::size_t i) {
        return out[i].x0 == x0 && out[i].x1 == x1;
      });
      if (same != open.end()) {
        out[*same].y1 = y1;
        next.push_back(*same);
      } else {
        next.push_back(out.size());
        out.push_back({x0, y0, x1, y1});
      }
      col = end;
    }
    open = std::move(next);
    if (out.size() > kMergeLimit) return {whole};
  }
  out.insert(out.end(), exact_.begin(), exact_.end());
  if (out.size() > kMergeLimit) return {whole};

  // Cheapest merges first: a pair's cost is the pixels its union adds beyond the two boxes.
  while (out.size() > 1) {
    std::int64_t best = std::numeric_limits<std::int64_t>::max();
    std::size_t bi = 0;
    std::size_t bj = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
      for (std::size_t j = i + 1; j < out.size(); ++j) {
        const std::int64_t cost = unite(out[i], out[j]).area() - out[i].area() - out[j].area();
        if (cost < best) {
          best = cost;
          bi = i;
          bj = j;
        }
      }
    }
    if (best > 0 && out.size() <= max_boxes) break;
    out[bi] = unite(out[bi], out[bj]);
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(bj));
  }
  std::int64_t covered = 0;
  for (const auto& b : out) covered += b.area();
  if (static_cast<double>(covered) > whole_share * static_cast<double>(whole.area())) {
    return {whole};
  }
  return out;
}

}  // namespace kestrova::render
