#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "media/ball/solution.hpp"
#include "tests/media/ball_tables.hpp"

namespace kestrova::media::ball {
namespace {

using project::BallStatus;
using project::Ticks;
using test::BallTable;
using test::Point;

constexpr std::int64_t kFirstFrame = 100;

BallScan scan_of(std::uint32_t height, std::size_t frames) {
  BallScan scan = BallTable(frames).scan(kFirstFrame);
  scan.key.dims = {height * 16 / 9, height};
  return scan;
}

Ticks time_of(std::size_t index) {
  return Ticks::from_frame(kFirstFrame + static_cast<std::int64_t>(index), {25, 1});
}

// Seen samples on every frame, moving along x from 200 by `step` pixels per frame.
TrackSolution straight(std::size_t frames, double step) {
  TrackSolution s;
  s.camera = BallTable(frames).candidates().camera;
  for (std::size_t f = 0; f < frames; ++f) {
    s.samples.push_back(
        SolvedSample{{200 + step * static_cast<double>(f), 300}, 0.8, BallStatus::Seen});
  }
  s.widths.resize(frames);
  return s;
}

struct PassCase {
  const char* name;
  std::uint32_t height;
  std::size_t frames;
  double distance;  // from the first to the last frame
  bool pass;
};

void PrintTo(const PassCase& c, std::ostream* os) {
  *os << c.name;
}

class PassTest : public ::testing::TestWithParam<PassCase> {};

TEST_P(PassTest, ThresholdsScaleWithTheFrameHeight) {
  const PassCase& c = GetParam();
  const TrackSolution solution = straight(c.frames, c.distance / static_cast<double>(c.frames - 1));
  const auto path = solution.drawing_path(scan_of(c.height, c.frames));
  if (c.pass) {
    EXPECT_EQ(path.passes, (std::vector{std::pair{time_of(0), time_of(c.frames - 1)}}));
  } else {
    EXPECT_TRUE(path.passes.empty());
  }
  EXPECT_TRUE(path.touches.empty());
  EXPECT_TRUE(path.shots.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Heights, PassTest,
    ::testing::Values(PassCase{"distance_140_at_1080", 1080, 11, 140.0, true},
                      PassCase{"short_of_140_at_1080", 1080, 11, 139.9, false},
                      PassCase{"distance_93_4_at_720", 720, 11, 93.34, true},
                      PassCase{"short_of_93_3_at_720", 720, 11, 93.3, false},
                      PassCase{"speed_7_at_1080", 1080, 31, 210.0, true},
                      PassCase{"slower_than_7_at_1080", 1080, 31, 209.0, false},
                      PassCase{"speed_4_67_at_720", 720, 31, 140.1, true},
                      PassCase{"slower_than_4_67_at_720", 720, 31, 139.9, false},
                      PassCase{"four_frames_apart", 1080, 5, 500.0, true},
                      PassCase{"three_frames_apart", 1080, 4, 500.0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DrawingPathTest, TouchesSplitThePasses) {
  TrackSolution s = straight(21, 20.0);
  for (std::size_t f = 11; f < 21; ++f)
    s.samples[f]->pos[0] = 400 - 20 * static_cast<double>(f - 10);
  s.touches = {10};
  const auto path = s.drawing_path(scan_of(1080, 21));
  EXPECT_EQ(path.touches, (std::vector{time_of(10)}));
  EXPECT_EQ(path.passes,
            (std::vector{std::pair{time_of(0), time_of(10)}, std::pair{time_of(10), time_of(20)}}));

  // A touch on the segment's first frame adds no boundary of its own.
  s.touches = {0, 10};
  EXPECT_EQ(s.drawing_path(scan_of(1080, 21)).passes.size(), 2u);
}

struct SizeCase {
  const char* name;
  std::uint32_t height;
  std::vector<std::pair<std::size_t, double>> widths;  // frame, width
  float size_at_10;
};

void PrintTo(const SizeCase& c, std::ostream* os) {
  *os << c.name;
}

class SizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SizeTest, MedianOfTheNearbyWidthsWithinTheLimits) {
  const SizeCase& c = GetParam();
  TrackSolution s = straight(21, 1.0);
  for (const auto& [frame, width] : c.widths) s.widths[frame] = width;
  const auto path = s.drawing_path(scan_of(c.height, 21));
  ASSERT_EQ(path.samples.size(), 21u);
  ASSERT_TRUE(path.samples[10].size.has_value());
  EXPECT_FLOAT_EQ(*path.samples[10].size, c.size_at_10);
}

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Widths, SizeTest,
    ::testing::Values(
        SizeCase{"no_width_at_1080", 1080, {}, 12.0f}, SizeCase{"no_width_at_720", 720, {}, 8.0f},
        SizeCase{"one_width", 1080, {{16, 15.5}}, 15.5f},
        SizeCase{"seven_frames_away_is_out_of_reach", 1080, {{17, 15.5}}, 12.0f},
        SizeCase{"even_count_takes_the_middle_mean",
                 1080,
                 {{4, 10}, {9, 30}, {12, 14}, {13, 11}},
                 12.5f},
        SizeCase{"odd_count_takes_the_middle", 1080, {{4, 10}, {9, 30}, {12, 14}}, 14.0f},
        SizeCase{"upper_limit_at_1080", 1080, {{10, 40}}, 26.0f},
        SizeCase{"upper_limit_at_720", 720, {{10, 40}}, static_cast<float>(26.0 * 720 / 1080)},
        SizeCase{"lower_limit_at_720", 720, {{10, 2}}, static_cast<float>(8.0 * 720 / 1080)},
        SizeCase{"nan_width_sorts_last", 1080, {{9, kNan}, {10, 20}, {11, 10}}, 20.0f},
        SizeCase{"nan_width_alone_gives_the_lower_limit", 1080, {{10, kNan}}, 8.0f}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DrawingPathTest, PositionIsClampedReferenceIsNot) {
  BallTable table(3);
  table.pan(1, 30, -5).pan(2, 30, -5);
  TrackSolution s;
  s.camera = table.candidates().camera;
  s.samples = {SolvedSample{{-10, 1200}, 0.25, BallStatus::Seen},
               SolvedSample{{960, 540}, 0, BallStatus::Estimated},
               SolvedSample{{2000, 20}, 0, BallStatus::Uncertain}};
  s.widths.resize(3);
  const auto path = s.drawing_path(scan_of(1080, 3));
  ASSERT_EQ(path.samples.size(), 3u);
  ASSERT_EQ(path.camera.size(), 3u);

  const auto& first = path.samples[0];
  EXPECT_EQ(first.time, time_of(0));
  EXPECT_EQ(first.pos, (project::Vec2Norm{0.0f, 1.0f}));
  EXPECT_EQ(first.ref, (project::PixelPoint{-10.0f, 1200.0f}));
  EXPECT_EQ(first.status, BallStatus::Seen);
  EXPECT_EQ(first.score, 0.25f);

  const auto& last = path.samples[2];
  EXPECT_EQ(last.pos, (project::Vec2Norm{1.0f, static_cast<float>(20.0 / 1080.0)}));
  EXPECT_EQ(last.ref, (project::PixelPoint{1940.0f, 30.0f}));
  EXPECT_EQ(last.status, BallStatus::Uncertain);
  EXPECT_EQ(path.camera[2], (project::CameraTransform{1, 0, 60, 0, 1, -10}));

  const auto samples = s.project_samples(scan_of(1080, 3));
  ASSERT_EQ(samples.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(samples[i].time, path.samples[i].time);
    EXPECT_EQ(samples[i].pos, path.samples[i].pos);
    EXPECT_EQ(samples[i].status, path.samples[i].status);
    EXPECT_EQ(samples[i].score, path.samples[i].score);
    EXPECT_FALSE(samples[i].ref.has_value());
    EXPECT_FALSE(samples[i].size.has_value());
  }
}

TEST(DrawingPathTest, CutsAndHolesSplitTheSegments) {
  TrackSolution s = straight(30, 30.0);
  BallTable table(30);
  table.cut(10);
  s.camera = table.candidates().camera;
  s.samples[20].reset();
  s.widths[9] = 20.0;
  const auto path = s.drawing_path(scan_of(1080, 30));
  EXPECT_EQ(path.samples.size(), 29u);
  EXPECT_EQ(path.samples[20].time, time_of(21));
  // The size window does not reach across the cut.
  EXPECT_EQ(path.samples[9].size, 20.0f);
  EXPECT_EQ(path.samples[10].size, 12.0f);
  // Each segment is one pass: 0–9, 10–19 and 21–29.
  EXPECT_EQ(path.passes,
            (std::vector{std::pair{time_of(0), time_of(9)}, std::pair{time_of(10), time_of(19)},
                         std::pair{time_of(21), time_of(29)}}));

  TrackSolution empty;
  const auto none = empty.drawing_path(scan_of(1080, 0));
  EXPECT_TRUE(none.samples.empty());
  EXPECT_TRUE(none.passes.empty());
}

}  // namespace
}  // namespace kestrova::media::ball
