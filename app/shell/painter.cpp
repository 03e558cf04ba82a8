#include "app/shell/painter.hpp"

#include <imgui.h>

namespace kestrova::app {

namespace {

ImVec2 im(Vec2 v) {
  return ImVec2(v.x, v.y);
}

}  // namespace

void DrawListPainter::rect_filled(const Rect& rect, Rgba fill, float rounding) {
  list_->AddRectFilled(im(rect.min), im(rect.max), fill.packed(), rounding);
}

void DrawListPainter::rect_stroke(const Rect& rect, float rounding, float width, Rgba stroke) {
  list_->AddRect(im(rect.min), im(rect.max), stroke.packed(), rounding, 0, width);
}

void DrawListPainter::circle_filled(Vec2 centre, float radius, Rgba fill) {
  list_->AddCircleFilled(im(centre), radius, fill.packed());
}

void DrawListPainter::circle_stroke(Vec2 centre, float radius, float width, Rgba stroke) {
  list_->AddCircle(im(centre), radius, stroke.packed(), 0, width);
}

void DrawListPainter::polygon_filled(std::span<const Vec2> points, Rgba fill) {
  std::vector<ImVec2> converted;
  converted.reserve(points.size());
  for (Vec2 p : points) converted.push_back(im(p));
  list_->AddConvexPolyFilled(converted.data(), static_cast<int>(converted.size()), fill.packed());
}

void DrawListPainter::line(Vec2 a, Vec2 b, float width, Rgba stroke) {
  list_->AddLine(im(a), im(b), stroke.packed(), width);
}

void DrawListPainter::text(Vec2 top_left, std::string_view text, Family family, float size,
                           Rgba color) {
  list_->AddText(font(family, size), size, im(top_left), color.packed(), text.data(),
                 text.data() + text.size());
}

void DrawListPainter::image(std::uintptr_t texture, const Rect& rect, Vec2 uv_min, Vec2 uv_max,
                            Rgba tint) {
  list_->AddImage(reinterpret_cast<ImTextureID>(texture), im(rect.min), im(rect.max), im(uv_min),
                  im(uv_max), tint.packed());
}

}  // namespace kestrova::app
