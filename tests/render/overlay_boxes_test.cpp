#include "render/overlay_boxes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace kestrova::render {
namespace {

bool holds(const std::vector<PixelBox>& boxes, const PixelBox& b) {
  // Every pixel of b lies in some box (checked pixel by pixel: boxes may share b between them).
  for (std::int32_t y = b.y0; y < b.y1; ++y) {
    for (std::int32_t x = b.x0; x < b.x1; ++x) {
      bool in = false;
      for (const auto& o : boxes) in = in || (x >= o.x0 && x < o.x1 && y >= o.y0 && y < o.y1);
      if (!in) return false;
    }
  }
  return true;
}

std::int64_t area(const std::vector<PixelBox>& boxes) {
  std::int64_t a = 0;
  for (const auto& b : boxes) a += b.area();
  return a;
}

VectorMesh triangle(float x0, float y0, float x1, float y1, float x2, float y2) {
  VectorMesh m;
  m.vertices = {{{x0, y0}, {}, 0.0f, 0}, {{x1, y1}, {}, 0.0f, 0}, {{x2, y2}, {}, 0.0f, 0}};
  m.indices = {0, 1, 2};
  return m;
}

TEST(OverlayBoxes, PixelsWithinAMarginAreWholeAndClipped) {
  EXPECT_EQ(pixels_within(10.5f, 20.25f, 30.0f, 40.75f, 1.0f, 640, 360), (PixelBox{9, 19, 31, 42}));
  EXPECT_EQ(pixels_within(-50.0f, -5.0f, 700.0f, 400.0f, 0.0f, 640, 360),
            (PixelBox{0, 0, 640, 360}));
  EXPECT_TRUE(pixels_within(700.0f, 10.0f, 800.0f, 20.0f, 1.0f, 640, 360).empty());
  EXPECT_TRUE(
      pixels_within(std::numeric_limits<float>::quiet_NaN(), 0.0f, 1.0f, 1.0f, 1.0f, 640, 360)
          .empty());
}

TEST(OverlayBoxes, MarksBecomeFewBoxesThatHoldThem) {
  struct Case {
    std::string name;
    std::vector<PixelBox> marks;
    std::vector<PixelBox> exact;
    std::size_t max_boxes = 12;
    std::size_t expected_count;  // 0: the whole frame as one box
  };
  const std::vector<Case> cases{
      {"nothing", {}, {}, 12, 0},
      {"a corner", {{5, 5, 40, 20}}, {}, 12, 1},
      {"far apart", {{5, 5, 40, 20}, {1800, 1000, 1900, 1070}}, {}, 12, 2},
      {"a frame-wide strip", {{0, 500, 1920, 520}}, {}, 12, 1},
      {"a staircase merged down to three",
       {{0, 0, 100, 40},
        {80, 40, 180, 80},
        {160, 80, 260, 120},
        {240, 120, 340, 160},
        {320, 160, 420, 200},
        {400, 200, 500, 240}},
       {},
       3,
       3},
      {"exact strips beside a mark",
       {{600, 300, 640, 330}},
       {{79, 0, 80, 1080}, {0, 5, 1920, 6}},
       12,
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CoverMap cover(1920, 1080);
    for (const auto& m : c.marks) cover.add(m);
    for (const auto& e : c.exact) cover.add_exact(e);
    const auto boxes = cover.boxes(c.max_boxes, 0.6);
    if (c.marks.empty() && c.exact.empty()) {
      EXPECT_TRUE(boxes.empty());
      continue;
    }
    EXPECT_EQ(boxes.size(), c.expected_count);
    for (const auto& m : c.marks) EXPECT_TRUE(holds(boxes, m));
    for (const auto& e : c.exact) EXPECT_TRUE(holds(boxes, e));
    for (const auto& b : boxes) {
      EXPECT_FALSE(b.empty());
      EXPECT_TRUE(b.x0 >= 0 && b.y0 >= 0 && b.x1 <= 1920 && b.y1 <= 1080);
    }
    // The boxes are no larger than the marks widened to whole cells.
    constexpr std::int32_t k = CoverMap::kCell;
    std::int64_t marked = 0;
    for (const auto& m : c.marks) {
      marked += PixelBox{m.x0 / k * k, m.y0 / k * k, (m.x1 + k - 1) / k * k, (m.y1 + k - 1) / k * k}
                    .area();
    }
    for (const auto& e : c.exact) marked += e.area();
    if (c.max_boxes >= c.marks.size() + c.exact.size()) {
      EXPECT_LE(area(boxes), marked);
    }
  }
}

TEST(OverlayBoxes, TheWholeFrameWhenMarksCoverMostOfItOrAreNotFinite) {
  {
    CoverMap cover(1920, 1080);
    cover.add({0, 0, 1500, 1080});
    EXPECT_EQ(cover.boxes(12, 0.6), (std::vector<PixelBox>{{0, 0, 1920, 1080}}));
  }
  {
    CoverMap cover(1920, 1080);
    cover.add_mesh(
        triangle(10.0f, 10.0f, std::numeric_limits<float>::infinity(), 20.0f, 30.0f, 40.0f), 1.0f);
    EXPECT_EQ(cover.boxes(12, 0.6), (std::vector<PixelBox>{{0, 0, 1920, 1080}}));
  }
  {
    // Scattered specks merge into few boxes or give the whole frame, never lose one.
    CoverMap cover(1920, 1080);
    std::vector<PixelBox> specks;
    for (int y = 0; y < 1080; y += 70) {
      for (int x = (y / 70) % 2 * 35; x < 1920; x += 70) specks.push_back({x, y, x + 3, y + 3});
    }
    for (const auto& s : specks) cover.add(s);
    const auto boxes = cover.boxes(12, 0.6);
    EXPECT_LE(boxes.size(), 12u);
    for (const auto& s : specks) EXPECT_TRUE(holds(boxes, s));
  }
}

TEST(OverlayBoxes, AMeshMarksEveryTriangleWithItsMargin) {
  VectorMesh mesh = triangle(100.2f, 100.0f, 140.0f, 130.5f, 90.0f, 150.0f);
  const VectorMesh far = triangle(1700.0f, 900.0f, 1750.0f, 905.0f, 1720.0f, 950.0f);
  for (const auto& v : far.vertices) mesh.vertices.push_back(v);
  for (const auto i : far.indices) mesh.indices.push_back(i + 3);
  CoverMap cover(1920, 1080);
  cover.add_mesh(mesh, 23.0f);
  const auto boxes = cover.boxes(12, 0.6);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_TRUE(holds(boxes, pixels_within(90.0f, 100.0f, 140.0f, 150.0f, 23.0f, 1920, 1080)));
  EXPECT_TRUE(holds(boxes, pixels_within(1700.0f, 900.0f, 1750.0f, 950.0f, 23.0f, 1920, 1080)));
}

}  // namespace
}  // namespace kestrova::render
