#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "ball_support.hpp"
#include "media/ball/people_refine.hpp"

namespace kestrova::test {
namespace {

namespace ball = media::ball;
namespace people = media::ball::people;
using project::PersonBox;
using Tile = std::pair<std::uint64_t, std::uint64_t>;

PersonBox small(float x, float y, float score = 0.7f) {
  return {{x, y}, 20, 60, score};
}

TEST(PeopleRefineTiles, EachSmallBoxPicksTheNearestWindow) {
  struct Case {
    const char* name;
    std::uint64_t width, height;
    std::vector<PersonBox> boxes;
    std::vector<Tile> tiles;
  };
  const std::vector<Case> cases = {
      // Window centres 320, 747, 1173, 1600 across and 320, 760 down.
      {"foot x 700 at 1920", 1920, 1080, {small(700, 500)}, {{427, 0}}},
      {"middle row decides the row", 1920, 1080, {small(700, 590)}, {{427, 440}}},
      {"a tie goes to the earlier window", 1280, 720, {small(480, 430)}, {{0, 80}}},
      {"no small box, no window", 1920, 1080, {{{700, 500}, 40, 107, 0.9f}}, {}},
      {"two boxes of one window", 1920, 1080, {small(700, 500), small(760, 520)}, {{427, 0}}},
      {"ordered by x, then y",
       1920,
       1080,
       {small(1700, 900), small(100, 900), small(100, 100)},
       {{0, 0}, {0, 440}, {1280, 440}}},
      {"a single window", 640, 640, {small(10, 600)}, {{0, 0}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(people::refine_tiles(c.boxes, c.width, c.height), c.tiles) << c.name;
  }
}

TEST(PeopleRefineMerge, WindowDetectionsImproveOrExtendTheList) {
  const PersonBox existing{{500, 400}, 20, 60, 0.7f};
  struct Case {
    const char* name;
    Tile tile;
    PersonBox detection;  // window pixels
    std::vector<PersonBox> expected;
  };
  // Tile (427, 0) of 1920 x 1080: existing box at window (73, 400).
  const std::vector<Case> cases = {
      {"unmatched 0.6 is dropped", {427, 0}, {{300, 300}, 20, 60, 0.6f}, {existing}},
      {"unmatched 0.61 is appended",
       {427, 0},
       {{300, 300}, 20, 60, 0.61f},
       {existing, {{727, 300}, 20, 60, 0.61f}}},
      {"below 0.5 is skipped", {427, 0}, {{300, 300}, 20, 60, 0.49f}, {existing}},
      {"too tall is skipped", {427, 0}, {{300, 300}, 40, 107, 0.9f}, {existing}},
      {"a higher score replaces the whole box",
       {427, 0},
       {{75, 402}, 21, 62, 0.9f},
       {{{502, 402}, 21, 62, 0.9f}}},
      {"an equal score changes nothing", {427, 0}, {{75, 402}, 21, 62, 0.7f}, {existing}},
      {"cut by the inner left edge", {427, 0}, {{10, 300}, 20, 60, 0.9f}, {existing}},
      {"cut by the inner top edge", {427, 440}, {{300, 50}, 20, 60, 0.9f}, {existing}},
      {"cut by the inner bottom edge", {427, 0}, {{300, 639.5f}, 20, 60, 0.9f}, {existing}},
      {"the frame's left edge stays in play",
       {0, 0},
       {{5, 300}, 20, 60, 0.9f},
       {existing, {{5, 300}, 20, 60, 0.9f}}},
      {"the frame's bottom edge stays in play",
       {427, 440},
       {{300, 639.5f}, 20, 60, 0.9f},
       {existing, {{727, 1079.5f}, 20, 60, 0.9f}}},
  };
  for (const Case& c : cases) {
    std::vector<PersonBox> boxes = {existing};
    people::merge_window(boxes, {c.detection}, c.tile, 1920, 1080);
    EXPECT_EQ(boxes, c.expected) << c.name;
  }
  // Of two matches the one overlapping more is replaced.
  std::vector<PersonBox> boxes = {{{500, 400}, 20, 60, 0.5f}, {{506, 400}, 20, 60, 0.5f}};
  people::merge_window(boxes, {{{78, 400}, 20, 60, 0.9f}}, {427, 0}, 1920, 1080);
  EXPECT_EQ(boxes[0].score, 0.5f);
  EXPECT_EQ(boxes[1].feet.x, 505.0f);
}

TEST(PeopleRefine, RunsTheDetectorOncePerChosenWindow) {
  const std::atomic<bool> idle{false};
  int runs = 0;
  const people::WindowDetector counting = [&](const cv::Mat& window) {
    ++runs;
    EXPECT_EQ(window.size(), cv::Size(640, 640));
    return std::expected<std::vector<PersonBox>, media::MediaError>(std::vector<PersonBox>{});
  };
  struct Case {
    const char* name;
    cv::Size size;
    std::vector<PersonBox> boxes;
    int runs;
  };
  const std::vector<Case> cases = {
      {"960 x 540 is left alone", {960, 540}, {small(100, 100)}, 0},
      {"no small box", {1920, 1080}, {{{700, 500}, 40, 200, 0.9f}}, 0},
      {"two boxes, one window", {1920, 1080}, {small(700, 500), small(760, 520)}, 1},
      {"two windows", {1920, 1080}, {small(100, 500), small(1700, 520)}, 2},
  };
  for (const Case& c : cases) {
    runs = 0;
    auto boxes = c.boxes;
    ASSERT_TRUE(people::refine_with(pitch(c.size.width, c.size.height), boxes, idle, counting));
    EXPECT_EQ(runs, c.runs) << c.name;
    EXPECT_EQ(boxes, c.boxes) << c.name;
  }
  const std::atomic<bool> cancelled{true};
  auto boxes = std::vector<PersonBox>{small(100, 500)};
  const auto stopped = people::refine_with(pitch(1920, 1080), boxes, cancelled, counting);
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().is_cancelled());
}

TEST(PeopleRefine, FindsAMissedSmallPlayerWithTheStandIn) {
  // Two small figures; only one is in the list. The window around it also shows the other.
  cv::Mat frame = pitch(1920, 1080);
  draw_figure(frame, 700, 500, 80, cv::Scalar(40, 40, 215));
  draw_figure(frame, 820, 520, 80, cv::Scalar(215, 70, 40));
  std::vector<PersonBox> boxes = {{{700, 500}, 26, 80, 0.55f}};
  const std::atomic<bool> idle{false};
  ASSERT_TRUE(ball::refine(model_path("yolox_s.onnx"), ort_library(), frame, boxes, idle));
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_NEAR(boxes[0].feet.x, 700.0f, 8.0f);
  EXPECT_GT(boxes[0].score, 0.55f);
  EXPECT_NEAR(boxes[1].feet.x, 820.0f, 8.0f);
}

}  // namespace
}  // namespace kestrova::test
