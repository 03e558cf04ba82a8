#include "render/explain.hpp"

#include <algorithm>
#include <cmath>

namespace kestrova::render {

namespace {

// Bounds that may cross (a tag wider than the video): the lower bound wins.
float clamp_between(float v, float lo, float hi) {
  return std::max(lo, std::min(v, hi));
}

float overlap_area(const PixelRect& a, const PixelRect& b) {
  const float w = std::min(a.max.x, b.max.x) - std::max(a.min.x, b.min.x);
  const float h = std::min(a.max.y, b.max.y) - std::max(a.min.y, b.min.y);
  return w > 0.0f && h > 0.0f ? w * h : 0.0f;
}

}  // namespace

namespace tags {

PixelRect place(Point anchor, const VideoRect& video, std::span<const PixelRect> obstacles,
                float width, float height, float gap) {
  const float bottom = clamp_between(anchor.y - gap, video.y + height, video.y + video.height);
  const float top = bottom - height;
  const auto at = [&](float left) {
    const float x = clamp_between(left, video.x, video.x + video.width - width);
    return PixelRect{{x, top}, {x + width, bottom}};
  };

  PixelRect best = at(anchor.x - width / 2.0f);
  if (obstacles.empty()) return best;

  const auto score = [&](const PixelRect& r) {
    float area = 0.0f;
    for (const auto& o : obstacles) area += overlap_area(r, o);
    return std::pair(area, std::abs((r.min.x + r.max.x) / 2.0f - anchor.x));
  };
  auto best_score = score(best);
  const auto consider = [&](const PixelRect& r) {
    const auto s = score(r);
    if (s < best_score) {
      best = r;
      best_score = s;
    }
  };
  for (const auto& o : obstacles) {
    if (!(o.min.y < bottom && o.max.y > top)) continue;
    consider(at(o.min.x - width - gap / 2.0f));
    consider(at(o.max.x + gap / 2.0f));
  }
  return best;
}

}  // namespace tags

std::vector<PlacedTag> ExplainFrame::place_tags(const StageTransform& transform,
                                                TextRasterizer& rasterizer) const {
  const VideoRect& video = transform.video_rect;
  const float s = video.height / 1080.0f * transform.zoom_factor;
  const float gap = 8.0f * s;

  std::vector<PixelRect> obstacles;
  obstacles.reserve(boxes.size() + tags.size());
  for (const auto& [lo, hi] : boxes) {
    const Point a = transform.map(lo);
    const Point b = transform.map(hi);
    obstacles.push_back(
        {{std::min(a.x, b.x), std::min(a.y, b.y)}, {std::max(a.x, b.x), std::max(a.y, b.y)}});
  }

  std::vector<PlacedTag> placed;
  for (const auto& tag : tags) {
    const Point anchor = transform.map(tag.anchor);
    const bool inside = anchor.x >= video.x && anchor.x < video.x + video.width &&
                        anchor.y >= video.y && anchor.y < video.y + video.height;
    if (!inside) continue;
    const auto bitmap =
        rasterizer.rasterize_label(tag.text, project::ColorRgba{255, 255, 255, 255}, true, 22.0f);
    if (!bitmap) continue;
    const float bw = static_cast<float>(bitmap->width);
    const float bh = static_cast<float>(bitmap->height);
    const float k = std::min({s, video.width / bw, video.height / bh});
    const PixelRect rect = tags::place(anchor, video, obstacles, bw * k, bh * k, gap);
    obstacles.push_back(rect);
    placed.push_back(
        {tag, rect, anchor, {clamp_between(anchor.x, rect.min.x, rect.max.x), rect.max.y}});
  }
  return placed;
}

}  // namespace kestrova::render
