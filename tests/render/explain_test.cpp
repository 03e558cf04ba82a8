// Name tag placement: above the anchor inside the video, beside whatever it would cover.
#include "render/explain.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrova::render {
namespace {

const VideoRect kVideo{0.0f, 0.0f, 640.0f, 360.0f};

TEST(TagPlace, AboveTheAnchorInsideTheVideoOrBesideObstacles) {
  struct Case {
    std::string name;
    Point anchor;
    std::vector<PixelRect> obstacles;
    float width;
    PixelRect expected;
  };
  const PixelRect first{{290.0f, 172.0f}, {350.0f, 192.0f}};
  const std::vector<Case> cases{
      {"free", {320.0f, 200.0f}, {}, 60.0f, {{290.0f, 172.0f}, {350.0f, 192.0f}}},
      {"left edge", {5.0f, 200.0f}, {}, 60.0f, {{0.0f, 172.0f}, {60.0f, 192.0f}}},
      {"top edge", {320.0f, 10.0f}, {}, 60.0f, {{290.0f, 0.0f}, {350.0f, 20.0f}}},
      // Wider than the video: the bounds cross and the left edge wins.
      {"too wide", {320.0f, 200.0f}, {}, 700.0f, {{0.0f, 172.0f}, {700.0f, 192.0f}}},
      // Beside an earlier tag, half a gap apart, on the side nearer the anchor.
      {"beside a tag", {330.0f, 200.0f}, {first}, 60.0f, {{354.0f, 172.0f}, {414.0f, 192.0f}}},
      // The right side is taken by a player box: the left side overlaps nothing.
      {"beside the box",
       {330.0f, 200.0f},
       {first, {{354.0f, 150.0f}, {420.0f, 250.0f}}},
       60.0f,
       {{226.0f, 172.0f}, {286.0f, 192.0f}}},
      // An obstacle that only touches the tag's row does not move it.
      {"touching",
       {320.0f, 200.0f},
       {{{300.0f, 192.0f}, {340.0f, 220.0f}}},
       60.0f,
       {{290.0f, 172.0f}, {350.0f, 192.0f}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tags::place(c.anchor, kVideo, c.obstacles, c.width, 20.0f, 8.0f), c.expected)
        << c.name;
  }
}

TEST(ExplainFrame, PlacesTagsInOrderAndSkipsTheUnplaceable) {
  ExplainFrame frame;
  frame.tags = {{"Rice", {0.5f, 0.6f}, 1.0f},
                {"Ødegaard", {0.51f, 0.6f}, 0.7f},
                {"   ", {0.3f, 0.6f}, 1.0f},
                {"Outside", {1.2f, 0.5f}, 1.0f}};
  frame.boxes = {{{0.7f, 0.1f}, {0.72f, 0.2f}}};
  TextRasterizer raster;
  const auto t = StageTransform::for_video(640, 360, VideoSize{640, 360},
                                           project::OutputAspect::Landscape16x9, std::nullopt);
  const auto placed = frame.place_tags(t, raster);
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_EQ(placed[0].tag.text, "Rice");
  EXPECT_EQ(placed[1].tag.text, "Ødegaard");
  EXPECT_EQ(placed[1].tag.opacity, 0.7f);
  const PixelRect& a = placed[0].rect;
  const PixelRect& b = placed[1].rect;
  // At 360 lines a tag is a third of its 22-pixel bitmap; it ends 8/3 px above the anchor.
  EXPECT_FLOAT_EQ(a.max.y, 216.0f - 8.0f / 3.0f);
  EXPECT_TRUE(b.min.x >= a.max.x || b.max.x <= a.min.x) << "the second tag moved aside";
  for (const auto& p : placed) {
    EXPECT_EQ(p.connector.y, p.rect.max.y);
    EXPECT_GE(p.connector.x, p.rect.min.x);
    EXPECT_LE(p.connector.x, p.rect.max.x);
    EXPECT_EQ(p.anchor, t.map(p.tag.anchor));
  }
}

}  // namespace
}  // namespace kestrova::render
