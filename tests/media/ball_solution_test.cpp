#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <ostream>
#include <string>
#include <vector>

#include "media/ball/solution.hpp"
#include "tests/media/ball_tables.hpp"

namespace kestrova::media::ball {
namespace {

using project::BallStatus;
using test::BallTable;
using test::Point;

std::string error_text(const MediaError& e) {
  return e.text();
}

// A ball on every frame of a 10-frame window but frame 5, where only the cases' detections are.
BallTable ball_without_frame_5() {
  BallTable t(10);
  t.line(0, 4, {400, 300}, {10, 0}).line(6, 9, {460, 300}, {10, 0});
  return t;
}

struct SnapCase {
  const char* name;
  std::vector<Detection> frame_5;
  Point click;
  std::optional<Point> snapped_to;
};

void PrintTo(const SnapCase& c, std::ostream* os) {
  *os << c.name;
}

class SnapTest : public ::testing::TestWithParam<SnapCase> {};

TEST_P(SnapTest, SeedSnapsToANearbyDetection) {
  const SnapCase& c = GetParam();
  BallTable t = ball_without_frame_5();
  for (const Detection& d : c.frame_5) t.detect(5, d.pos, d.score, d.width);
  const BallScan scan = t.scan(100);
  const SeedPoint seed{105, c.click};

  const auto solution = solve_cached(scan, seed, {});
  ASSERT_TRUE(solution.has_value()) << error_text(solution.error());
  const auto& sample = solution->samples[5];
  ASSERT_TRUE(sample.has_value());
  if (c.snapped_to) {
    EXPECT_EQ(solution->seed_point, *c.snapped_to);
    EXPECT_EQ(sample->status, BallStatus::Seen);
    EXPECT_EQ(sample->score, 1.0);
    EXPECT_NEAR(sample->pos[0], (*c.snapped_to)[0], 1e-9);
    EXPECT_TRUE(solution->widths[5].has_value());
  } else {
    EXPECT_EQ(solution->seed_point, c.click);
    EXPECT_EQ(sample->status, BallStatus::Estimated);
    EXPECT_EQ(sample->score, 0.0);
    EXPECT_EQ(sample->pos, c.click);
    EXPECT_FALSE(solution->widths[5].has_value());
  }

  const auto initial = refinement_window(scan, seed);
  ASSERT_TRUE(initial.has_value());
  EXPECT_EQ(initial->samples, solution->samples);
}

INSTANTIATE_TEST_SUITE_P(
    Clicks, SnapTest,
    ::testing::Values(
        SnapCase{"exactly_45_px_is_not_snapped", {{{450, 300}, 12, 0.9}}, {450, 345}, std::nullopt},
        SnapCase{"just_inside_45_px", {{{450, 300}, 12, 0.9}}, {450, 344.99}, Point{450, 300}},
        // 0.9 − 0.10 beats 0.8 − 0.02.
        SnapCase{"score_outweighs_distance",
                 {{{452, 300}, 12, 0.8}, {{450, 310}, 14, 0.9}},
                 {450, 300},
                 Point{450, 310}},
        SnapCase{"first_of_equals",
                 {{{450, 290}, 12, 0.8}, {{450, 310}, 14, 0.8}},
                 {450, 300},
                 Point{450, 290}},
        SnapCase{"no_detection", {}, {450, 300}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SolveCachedTest, RefinedDetectionsAreMergedIntoTheCandidates) {
  struct Case {
    const char* name;
    Detection refined;
    Point at_frame_3;
    double width_3;
  };
  const Detection scanned{{430, 300}, 10, 0.6};
  const std::vector<Case> cases{
      {"higher_score_within_6_px_replaces", {{432, 300}, 18, 0.9}, {432, 300}, 18},
      {"lower_score_within_6_px_is_dropped", {{432, 300}, 18, 0.5}, {430, 300}, 10},
      {"equal_score_is_dropped", {{432, 300}, 18, 0.6}, {430, 300}, 10},
  };
  for (const Case& c : cases) {
    BallTable t(8);
    t.line(0, 2, {400, 300}, {10, 0}).line(4, 7, {440, 300}, {10, 0});
    t.detect(3, scanned.pos, scanned.score, scanned.width);
    const auto solution = solve_cached(t.scan(), {100, {400, 300}}, {{3, c.refined}});
    ASSERT_TRUE(solution.has_value()) << c.name;
    EXPECT_NEAR(solution->samples[3]->pos[0], c.at_frame_3[0], 1e-9) << c.name;
    EXPECT_EQ(solution->widths[3], c.width_3) << c.name;
  }
}

TEST(SolveCachedTest, RefinedDetectionFillsAFrameTheScanMissed) {
  BallTable t(8);
  t.line(0, 2, {400, 300}, {10, 0}).line(4, 7, {440, 300}, {10, 0});
  const BallScan scan = t.scan();
  const auto raw = solve_cached(scan, {100, {400, 300}}, {});
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(raw->samples[3]->status, BallStatus::Estimated);
  EXPECT_FALSE(raw->widths[3].has_value());

  // The last window frame is inside the scan; one further is not.
  const auto refined = solve_cached(scan, {100, {400, 300}},
                                    {{3, {{431, 301}, 16, 0.7}}, {7, {{470, 300}, 9, 0.95}}});
  ASSERT_TRUE(refined.has_value());
  EXPECT_EQ(refined->samples[3]->status, BallStatus::Seen);
  EXPECT_EQ(refined->samples[3]->pos, (Point{431, 301}));
  EXPECT_EQ(refined->widths[3], 16.0);

  const auto outside = solve_cached(scan, {100, {400, 300}}, {{8, {{480, 300}, 9, 0.9}}});
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(error_text(outside.error()),
            "Process error: Refined detection is outside the ball scan");
}

TEST(SolveCachedTest, OnlyTheScanOwnDetectionsCatchTheSeed) {
  BallTable t(6);
  t.line(0, 5, {400, 300}, {10, 0});
  t.detections[2].clear();
  const auto solution = solve_cached(t.scan(), {102, {420, 300}}, {{2, {{421, 300}, 12, 0.9}}});
  ASSERT_TRUE(solution.has_value());
  EXPECT_EQ(solution->seed_point, (Point{420, 300}));
  EXPECT_EQ(solution->samples[2]->status, BallStatus::Estimated);
}

TEST(SolveCachedTest, SeedOutsideTheScanFails) {
  const BallScan scan = ball_without_frame_5().scan(100);
  for (const std::int64_t frame : {99, 110}) {
    const auto solution = solve_cached(scan, {frame, {400, 300}}, {});
    ASSERT_FALSE(solution.has_value());
    EXPECT_EQ(error_text(solution.error()), "Process error: Click is outside the ball scan");
    EXPECT_FALSE(refinement_window(scan, {frame, {400, 300}}).has_value());
  }
}

TEST(RefinementWindowTest, SpansThePresentSamples) {
  BallTable t(30);
  t.line(8, 20, {400, 300}, {10, 0});
  const auto initial = refinement_window(t.scan(0), {12, {440, 300}});
  ASSERT_TRUE(initial.has_value());
  EXPECT_EQ(initial->first, 8u);
  EXPECT_EQ(initial->last, 20u);
  EXPECT_FALSE(initial->samples[7].has_value());
  EXPECT_FALSE(initial->samples[21].has_value());
}

double total(const std::vector<double>& v) {
  return std::accumulate(v.begin(), v.end(), 0.0);
}

TEST(TrackSolutionTest, CleaningANoisyStraightPathLowersItsAcceleration) {
  BallTable t(40);
  const std::vector<double> noise{1.2, -1.0, 0.3, -1.5, 1.1, 0.2, -0.5, 1.4, -0.7, -0.1};
  for (std::size_t f = 0; f < 40; ++f) {
    const double k = static_cast<double>(f);
    t.detect(f, {300 + 8 * k + noise[f % 10], 400 + 3 * k - noise[(f + 3) % 10]}, 0.99);
  }
  auto solution = solve_cached(t.scan(), {100, {301.2, 401.5}}, {});
  ASSERT_TRUE(solution.has_value());
  const double before = total(solution->seen_acceleration());
  EXPECT_EQ(solution->seen_acceleration().size(), 38u);

  const auto touches = solution->clean_path();
  EXPECT_EQ(touches, solution->touches);
  EXPECT_LT(total(solution->seen_acceleration()), before / 3);
  for (const auto& s : solution->samples) {
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->status, BallStatus::Seen);
  }
}

TEST(TrackSolutionTest, AccelerationNeedsThreeSeenFramesInARow) {
  TrackSolution solution;
  solution.camera = BallTable(5).candidates().camera;
  const auto seen = [](double x) { return SolvedSample{{x, 0}, 0.9, BallStatus::Seen}; };
  solution.samples = {seen(0), seen(1), SolvedSample{{2, 0}, 0, BallStatus::Estimated}, seen(3),
                      seen(4)};
  EXPECT_TRUE(solution.seen_acceleration().empty());
  solution.samples[2] = seen(5);
  EXPECT_EQ(solution.seen_acceleration(), (std::vector<double>{3.0, 6.0, 3.0}));
}

}  // namespace
}  // namespace kestrova::media::ball
