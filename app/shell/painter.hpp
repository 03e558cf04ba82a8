// Painting for the panels: rectangles, circles, polygons, lines, text and images. DrawListPainter
// paints on an ImGui draw list; RecordingPainter keeps the shapes for tests.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/shell/input.hpp"
#include "app/shell/theme.hpp"

struct ImDrawList;

namespace kestrova::app {

class Painter {
 public:
  virtual ~Painter() = default;
  virtual void rect_filled(const Rect& rect, Rgba fill, float rounding) = 0;
  virtual void rect_stroke(const Rect& rect, float rounding, float width, Rgba stroke) = 0;
  virtual void circle_filled(Vec2 centre, float radius, Rgba fill) = 0;
  virtual void circle_stroke(Vec2 centre, float radius, float width, Rgba stroke) = 0;
  // A convex polygon.
  virtual void polygon_filled(std::span<const Vec2> points, Rgba fill) = 0;
  virtual void line(Vec2 a, Vec2 b, float width, Rgba stroke) = 0;
  virtual void text(Vec2 top_left, std::string_view text, Family family, float size,
                    Rgba color) = 0;
  virtual void image(std::uintptr_t texture, const Rect& rect, Vec2 uv_min, Vec2 uv_max,
                     Rgba tint) = 0;
};

class DrawListPainter final : public Painter {
 public:
  explicit DrawListPainter(ImDrawList* list) : list_(list) {}
  void rect_filled(const Rect& rect, Rgba fill, float rounding) override;
  void rect_stroke(const Rect& rect, float rounding, float width, Rgba stroke) override;
  void circle_filled(Vec2 centre, float radius, Rgba fill) override;
  void circle_stroke(Vec2 centre, float radius, float width, Rgba stroke) override;
  void polygon_filled(std::span<const Vec2> points, Rgba fill) override;
  void line(Vec2 a, Vec2 b, float width, Rgba stroke) override;
  void text(Vec2 top_left, std::string_view text, Family family, float size, Rgba color) override;
  void image(std::uintptr_t texture, const Rect& rect, Vec2 uv_min, Vec2 uv_max,
             Rgba tint) override;

 private:
  ImDrawList* list_;
};

namespace shape {
struct RectFilled {
  Rect rect{};
  Rgba fill{};
  float rounding{};
  bool operator==(const RectFilled&) const = default;
};
struct RectStroke {
  Rect rect{};
  float rounding{};
  float width{};
  Rgba stroke{};
  bool operator==(const RectStroke&) const = default;
};
struct Circle {
  Vec2 centre{};
  float radius{};
  Rgba color{};
  bool filled{};
  bool operator==(const Circle&) const = default;
};
struct Polygon {
  std::vector<Vec2> points{};
  Rgba fill{};
  bool operator==(const Polygon&) const = default;
};
struct Line {
  Vec2 a{};
  Vec2 b{};
  float width{};
  Rgba stroke{};
  bool operator==(const Line&) const = default;
};
struct Text {
  Vec2 top_left{};
  std::string text{};
  Family family{};
  float size{};
  Rgba color{};
  bool operator==(const Text&) const = default;
};
struct Image {
  std::uintptr_t texture{};
  Rect rect{};
  bool operator==(const Image&) const = default;
};
}  // namespace shape

using Shape = std::variant<shape::RectFilled, shape::RectStroke, shape::Circle, shape::Polygon,
                           shape::Line, shape::Text, shape::Image>;

class RecordingPainter final : public Painter {
 public:
  std::vector<Shape> shapes;

  void rect_filled(const Rect& rect, Rgba fill, float rounding) override {
    shapes.emplace_back(std::in_place_type<shape::RectFilled>,
                        shape::RectFilled{rect, fill, rounding});
  }
  void rect_stroke(const Rect& rect, float rounding, float width, Rgba stroke) override {
    shapes.emplace_back(std::in_place_type<shape::RectStroke>,
                        shape::RectStroke{rect, rounding, width, stroke});
  }
  void circle_filled(Vec2 centre, float radius, Rgba fill) override {
    shapes.emplace_back(std::in_place_type<shape::Circle>,
                        shape::Circle{centre, radius, fill, true});
  }
  void circle_stroke(Vec2 centre, float radius, float, Rgba stroke) override {
    shapes.emplace_back(std::in_place_type<shape::Circle>,
                        shape::Circle{centre, radius, stroke, false});
  }
  void polygon_filled(std::span<const Vec2> points, Rgba fill) override {
    shapes.emplace_back(std::in_place_type<shape::Polygon>,
                        shape::Polygon{{points.begin(), points.end()}, fill});
  }
  void line(Vec2 a, Vec2 b, float width, Rgba stroke) override {
    shapes.emplace_back(std::in_place_type<shape::Line>, shape::Line{a, b, width, stroke});
  }
  void text(Vec2 top_left, std::string_view text, Family family, float size, Rgba color) override {
    shapes.emplace_back(std::in_place_type<shape::Text>,
                        shape::Text{top_left, std::string(text), family, size, color});
  }
  void image(std::uintptr_t texture, const Rect& rect, Vec2, Vec2, Rgba) override {
    shapes.emplace_back(std::in_place_type<shape::Image>, shape::Image{texture, rect});
  }
};

}  // namespace kestrova::app
