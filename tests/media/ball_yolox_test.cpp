#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "media/ball/yolox.hpp"

namespace kestrova::media::ball {
namespace {

TEST(YoloxTest, TileOffsetsCoverTheSideWithOverlap) {
  struct Case {
    std::uint64_t length;
    std::vector<std::uint64_t> offsets;
  };
  const std::vector<Case> cases = {
      {320, {0}},
      {640, {0}},
      {641, {0, 1}},
      {1080, {0, 440}},
      {1280, {0, 320, 640}},
      {1920, {0, 427, 853, 1280}},  // 426.67 and 853.33
      {3840, {0, 457, 914, 1371, 1829, 2286, 2743, 3200}},
  };
  for (const auto& c : cases) EXPECT_EQ(tile_offsets(c.length), c.offsets) << c.length;
  // Half-way values round to the even neighbour (240.5 and 241.5).
  EXPECT_EQ(tile_offsets(1121), (std::vector<std::uint64_t>{0, 240, 481}));
  EXPECT_EQ(tile_offsets(1123), (std::vector<std::uint64_t>{0, 242, 483}));
}

TEST(YoloxTest, GridFollowsTheOutputRows) {
  const auto anchors = grid(640, 640);
  ASSERT_EQ(anchors.size(), 8400u);
  EXPECT_EQ(anchors[0], (Anchor{0, 0, 8}));
  EXPECT_EQ(anchors[1], (Anchor{1, 0, 8}));
  EXPECT_EQ(anchors[80], (Anchor{0, 1, 8}));
  EXPECT_EQ(anchors[6400], (Anchor{0, 0, 16}));
  EXPECT_EQ(anchors[8399], (Anchor{19, 19, 32}));
  EXPECT_EQ(grid(416, 416).size(), 3549u);
  EXPECT_EQ(grid(1088, 1920).size(), 42840u);
}

TEST(YoloxTest, FillInputPadsWith114) {
  // A 320 x 240 image whose pixel (x, y) holds bytes (x % 256, y % 256, 7).
  std::vector<std::uint8_t> image(320 * 240 * 3);
  for (std::size_t y = 0; y < 240; ++y) {
    for (std::size_t x = 0; x < 320; ++x) {
      auto* p = &image[(y * 320 + x) * 3];
      p[0] = static_cast<std::uint8_t>(x % 256);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = 7;
    }
  }
  std::vector<float> input(3 * 640 * 640, -1.0f);
  ASSERT_TRUE(fill_input(input, image, 320, 240, 0, 0, 640, 640).has_value());
  const auto at = [&](std::size_t plane, std::size_t row, std::size_t col) {
    return input[plane * 640 * 640 + row * 640 + col];
  };
  EXPECT_EQ(at(0, 10, 300), 300 % 256);
  EXPECT_EQ(at(1, 10, 300), 10.0f);
  EXPECT_EQ(at(2, 239, 319), 7.0f);
  EXPECT_EQ(at(0, 10, 320), 114.0f);
  EXPECT_EQ(at(2, 239, 639), 114.0f);
  EXPECT_EQ(at(1, 240, 0), 114.0f);
  EXPECT_EQ(at(2, 639, 639), 114.0f);

  // A 32 x 32 window at (300, 220): 20 columns and 20 rows lie on the image.
  std::vector<float> small(3 * 32 * 32, -1.0f);
  ASSERT_TRUE(fill_input(small, image, 320, 240, 300, 220, 32, 32).has_value());
  EXPECT_EQ(small[0], 300.0f - 256.0f);
  EXPECT_EQ(small[32 * 32 + 5 * 32], 225.0f);
  EXPECT_EQ(small[19], 319.0f - 256.0f);
  EXPECT_EQ(small[20], 114.0f);
  EXPECT_EQ(small[19 * 32], 300.0f - 256.0f);
  EXPECT_EQ(small[20 * 32], 114.0f);
  // An origin on the image's far corner is all padding.
  ASSERT_TRUE(fill_input(small, image, 320, 240, 320, 240, 32, 32).has_value());
  EXPECT_EQ(small[0], 114.0f);
}

TEST(YoloxTest, FillInputRefusesWhatDoesNotFit) {
  std::vector<std::uint8_t> image(10 * 10 * 3);
  std::vector<float> input(3 * 8 * 8, -1.0f);
  EXPECT_FALSE(fill_input(input, image, 10, 10, 11, 0, 8, 8).has_value());
  EXPECT_FALSE(fill_input(input, image, 10, 10, 0, 11, 8, 8).has_value());
  EXPECT_FALSE(fill_input(input, image, 10, 10, 0, 0, 8, 9).has_value());
  EXPECT_FALSE(fill_input(input, image, 11, 10, 0, 0, 8, 8).has_value());
  EXPECT_FALSE(fill_input(input, image, UINT64_MAX, UINT64_MAX, 0, 0, 8, 8).has_value());
  EXPECT_EQ(input[0], -1.0f);  // nothing written
}

TEST(YoloxTest, MergeDropsTheWorseOfTwoWithin8Pixels) {
  struct Case {
    double dx;
    std::size_t kept;
  };
  for (const auto& c : {Case{8.0, 1}, Case{8.01, 2}}) {
    const auto kept = merge({{{10.0, 10.0}, 5.0, 0.4}, {{10.0 + c.dx, 10.0}, 5.0, 0.9}});
    ASSERT_EQ(kept.size(), c.kept) << c.dx;
    EXPECT_DOUBLE_EQ(kept[0].score, 0.9);
  }
  // Equal scores keep their order.
  const auto tie =
      merge({{{0.0, 0.0}, 1.0, 0.5}, {{100.0, 0.0}, 2.0, 0.5}, {{1.0, 0.0}, 3.0, 0.5}});
  ASSERT_EQ(tie.size(), 2u);
  EXPECT_EQ(tie[0].width, 1.0);
  EXPECT_EQ(tie[1].width, 2.0);
}

TEST(YoloxTest, FinishKeepsTheTwelveBestRounded) {
  std::vector<Detection> many;
  for (int i = 0; i < 15; ++i) {
    many.push_back({{100.0 * i + 100.25, 100.75}, 10.25, 0.1 + 0.01 * i + 0.00045});
  }
  const auto kept = finish(many);
  ASSERT_EQ(kept.size(), 12u);
  EXPECT_DOUBLE_EQ(kept[0].pos[0], 1500.2);  // 1500.25, halves to even
  EXPECT_DOUBLE_EQ(kept[0].pos[1], 100.8);
  EXPECT_DOUBLE_EQ(kept[0].score, 0.24);   // 0.24045
  EXPECT_DOUBLE_EQ(kept[11].score, 0.13);  // 0.13045
  EXPECT_DOUBLE_EQ(kept[11].width, 10.2);
  EXPECT_DOUBLE_EQ(finish({{{0.0, 0.0}, 1.0, 0.12345}})[0].score, 0.123);
  EXPECT_DOUBLE_EQ(finish({{{0.0, 0.0}, 1.0, 0.0625}})[0].score, 0.062);
}

// One output row with the given box, objectness and person score.
std::vector<float> row(float dx, float dy, float w, float h, float objectness, float person) {
  std::vector<float> r(kRowLength, 0.0f);
  r[0] = dx;
  r[1] = dy;
  r[2] = std::log(w);
  r[3] = std::log(h);
  r[4] = objectness;
  r[kPersonColumn] = person;
  return r;
}

TEST(YoloxTest, PersonBoxesClearOfEdgesAndSideBands) {
  const Anchor a{10, 10, 16};  // cell at (160, 160) of a 640 x 640 input
  DecodeParams p;
  p.frame_width = 1920;
  p.frame_height = 1080;
  p.input_height = 640;
  p.input_width = 640;
  p.origin_x = 600;
  p.origin_y = 100;
  // Centre (168, 168) in the input, 2 x 4 cells: 32 x 64 px.
  const auto box = person_box(row(0.5f, 0.5f, 2.0f, 4.0f, 0.9f, 0.8f), a, p);
  ASSERT_TRUE(box.has_value());
  EXPECT_FLOAT_EQ(box->feet.x, 768.0f);
  EXPECT_FLOAT_EQ(box->feet.y, 300.0f);
  EXPECT_FLOAT_EQ(box->width, 32.0f);
  EXPECT_FLOAT_EQ(box->height, 64.0f);
  EXPECT_FLOAT_EQ(box->score, 0.72f);

  EXPECT_FALSE(person_box(row(0.5f, 0.5f, 2.0f, 4.0f, 0.5f, 0.69f), a, p));  // 0.345
  EXPECT_FALSE(person_box(row(0.5f, 0.5f, 21.0f, 4.0f, 0.9f, 0.8f), a, p));  // past the left
  DecodeParams near_left = p;
  near_left.origin_x = -100;  // the box's left edge lands in the frame's 60 px band
  EXPECT_FALSE(person_box(row(0.5f, 0.5f, 2.0f, 4.0f, 0.9f, 0.8f), a, near_left));
  DecodeParams low = p;
  low.origin_y = 880;  // feet at 1080: not inside the frame
  EXPECT_FALSE(person_box(row(0.5f, 0.5f, 2.0f, 4.0f, 0.9f, 0.8f), a, low));
}

TEST(YoloxTest, DecodeReadsBallRowsWithScaleAndOrigin) {
  const std::vector<Anchor> anchors = {{12, 7, 8}, {0, 0, 8}};
  std::vector<float> rows(2 * kRowLength, 0.0f);
  rows[0] = 0.5f;
  rows[1] = 0.5f;
  rows[2] = std::log(1.5f);
  rows[4] = 0.8f;
  rows[kBallColumn] = 0.5f;
  rows[kRowLength + 4] = 0.2f;  // 0.2 x 0.1 < threshold
  rows[kRowLength + kBallColumn] = 0.1f;
  DecodeParams p;
  p.origin_x = 10;
  p.origin_y = 20;
  p.scale = 2.0;
  std::vector<Detection> out;
  decode(rows, anchors, p, nullptr, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_DOUBLE_EQ(out[0].pos[0], 100.0 / 2.0 + 10.0);
  EXPECT_DOUBLE_EQ(out[0].pos[1], 60.0 / 2.0 + 20.0);
  EXPECT_NEAR(out[0].width, 6.0, 1e-5);
  EXPECT_DOUBLE_EQ(out[0].score, static_cast<double>(0.8f * 0.5f));
}

TEST(YoloxTest, DistinctPeopleKeepsTheBetterOfTwoClose) {
  struct Case {
    float height;
    std::size_t kept;
  };
  for (const auto& c : {Case{40.0f, 2}, Case{60.0f, 1}}) {
    const project::PersonBox a{{100.0f, 200.0f}, 10.0f, c.height, 0.5f};
    const project::PersonBox b{{120.0f, 200.0f}, 10.0f, c.height, 0.9f};
    const auto kept = distinct_people({a, b});
    ASSERT_EQ(kept.size(), c.kept) << c.height;
    EXPECT_EQ(kept[0], b);
  }
}

}  // namespace
}  // namespace kestrova::media::ball
