#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "media/ball/solver.hpp"
#include "tests/media/ball_tables.hpp"

namespace kestrova::media::ball {
namespace {

using project::BallStatus;
using test::BallTable;
using test::Point;

// One letter per frame: S Seen, E Estimated, U Uncertain, '.' absent.
std::string statuses(const std::vector<std::optional<SolvedSample>>& path) {
  std::string out;
  for (const auto& s : path) {
    if (!s) {
      out += '.';
      continue;
    }
    out += s->status == BallStatus::Seen ? 'S' : (s->status == BallStatus::Estimated ? 'E' : 'U');
  }
  return out;
}

std::string repeat(char c, std::size_t n) {
  return std::string(n, c);
}

struct SolveCase {
  const char* name;
  std::function<BallTable()> table;
  std::size_t seed_frame;
  Point seed_point;
  bool snapped;
  std::string expected;
};

void PrintTo(const SolveCase& c, std::ostream* os) {
  *os << c.name;
}

class SolverTableTest : public ::testing::TestWithParam<SolveCase> {};

TEST_P(SolverTableTest, FollowsTheBall) {
  const SolveCase& c = GetParam();
  Candidates candidates = c.table().candidates();
  const auto path = solve_at(candidates, c.seed_frame, c.seed_point, c.snapped);
  EXPECT_EQ(statuses(path), c.expected);
  for (const auto& s : path) {
    if (s && s->status != BallStatus::Seen) {
      EXPECT_EQ(s->score, 0.0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tables, SolverTableTest,
    ::testing::Values(
        SolveCase{"distractor_off_the_line",
                  [] {
                    BallTable t(12);
                    t.line(0, 11, {400, 300}, {8, 0}, 0.6);
                    for (std::size_t f = 4; f <= 7; ++f) {
                      t.detect(f, {400.0 + 8.0 * static_cast<double>(f), 340}, 0.95);
                    }
                    return t;
                  },
                  0,
                  {400, 300},
                  true,
                  repeat('S', 12)},
        // A spot that never moves sits 36 px beyond the ball's last position. Unparked, its
        // steady detections would carry the path on to the window's end; parked, they do not.
        SolveCase{"parked_clutter",
                  [] {
                    BallTable t(100);
                    t.line(0, 29, {300, 300}, {6, 0});
                    for (std::size_t f = 0; f < 100; ++f) t.detect(f, {504, 320}, 0.5);
                    return t;
                  },
                  0,
                  {300, 300},
                  true,
                  repeat('S', 30) + repeat('.', 70)},
        SolveCase{"gap_of_12_is_estimated",
                  [] {
                    BallTable t(40);
                    t.line(0, 9, {200, 200}, {5, 2}).line(22, 39, {310, 244}, {5, 2});
                    return t;
                  },
                  0,
                  {200, 200},
                  true,
                  repeat('S', 10) + repeat('E', 12) + repeat('S', 18)},
        SolveCase{"gap_of_13_is_uncertain",
                  [] {
                    BallTable t(40);
                    t.line(0, 9, {200, 200}, {5, 2}).line(23, 39, {315, 246}, {5, 2});
                    return t;
                  },
                  0,
                  {200, 200},
                  true,
                  repeat('S', 10) + repeat('U', 13) + repeat('S', 17)},
        // Frame 9 is the shot's last frame and holds no detection; the cut at 10 stops the search.
        SolveCase{"cut_stops_and_the_last_frame_is_extrapolated",
                  [] {
                    BallTable t(20);
                    t.line(0, 8, {300, 300}, {10, 0}).cut(10).line(10, 19, {400, 300}, {10, 0});
                    return t;
                  },
                  0,
                  {300, 300},
                  true,
                  repeat('S', 9) + "E" + repeat('.', 10)},
        SolveCase{"no_extrapolation_at_the_earlier_end",
                  [] {
                    BallTable t(21);
                    t.line(0, 9, {300, 300}, {10, 0}).cut(10).line(12, 20, {500, 300}, {10, 0});
                    return t;
                  },
                  15,
                  {530, 300},
                  true,
                  repeat('.', 12) + repeat('S', 9)},
        SolveCase{"unsnapped_seed",
                  [] {
                    BallTable t(10);
                    t.line(0, 9, {400, 300}, {8, 0});
                    return t;
                  },
                  4,
                  {434, 303},
                  false,
                  "SSSSESSSSS"},
        SolveCase{"seed_on_frame_0_before_a_cut",
                  [] {
                    BallTable t(5);
                    t.line(0, 4, {400, 300}, {8, 0}).cut(1);
                    return t;
                  },
                  0,
                  {400, 300},
                  true,
                  "S...."},
        SolveCase{"no_candidates", [] { return BallTable(6); }, 2, {10, 10}, false, "..E..."},
        SolveCase{"gate_of_68_px_is_reached",
                  [] {
                    BallTable t(8);
                    t.line(0, 7, {100, 500}, {68, 0}, 0.99);
                    return t;
                  },
                  0,
                  {100, 500},
                  true,
                  repeat('S', 8)},
        SolveCase{"beyond_the_gate_nothing_links",
                  [] {
                    BallTable t(8);
                    t.line(0, 7, {100, 500}, {68.5, 0}, 0.99);
                    return t;
                  },
                  0,
                  {100, 500},
                  true,
                  "S......."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SolveAtTest, GapFillsLieOnTheLineAndTheCutFrameContinuesTheLastStep) {
  BallTable t(20);
  t.line(0, 3, {200, 200}, {5, 2}).line(8, 8, {240, 216}, {0, 0}).cut(12);
  t.line(9, 10, {245, 218}, {5, 2});
  Candidates candidates = t.candidates();
  const auto path = solve_at(candidates, 0, {200, 200}, true);
  ASSERT_EQ(statuses(path), "SSSSEEEESSSE........");
  for (std::size_t f = 0; f <= 11; ++f) {
    const double k = static_cast<double>(f);
    EXPECT_NEAR(path[f]->pos[0], 200 + 5 * k, 1e-9) << f;
    EXPECT_NEAR(path[f]->pos[1], 200 + 2 * k, 1e-9) << f;
  }
  EXPECT_DOUBLE_EQ(path[8]->score, 0.9);
}

TEST(SolveAtTest, UnsnappedSeedKeepsTheClickAndBlocksTheExtrapolation) {
  BallTable t(8);
  t.line(0, 5, {400, 300}, {8, 0}).cut(7);
  // The seed on frame 5 is the chain's last node; frame 6 is the shot's last frame.
  Candidates candidates = t.candidates();
  const auto path = solve_at(candidates, 5, {441.5, 302.5}, false);
  EXPECT_EQ(statuses(path), "SSSSSE..");
  EXPECT_EQ(path[5]->pos, (Point{441.5, 302.5}));
  EXPECT_EQ(path[5]->score, 0.0);

  Candidates again = t.candidates();
  const auto snapped = solve_at(again, 5, {440, 300}, true);
  EXPECT_EQ(statuses(snapped), "SSSSSSE.");
  EXPECT_NEAR(snapped[6]->pos[0], 448.0, 1e-9);
  EXPECT_EQ(snapped[5]->score, 1.0);
}

// The camera pans unevenly, so the ball's straight stabilised line is not straight in frame
// pixels; a gap is filled along the stabilised line and mapped into each frame.
TEST(SolveAtTest, GapsAreFilledInTheStabilisedPlane) {
  const std::vector<double> pans{0, 30, 0, 25, 5, 40, 30, 12, 3, 0, 7, 18};
  BallTable t(pans.size());
  for (std::size_t f = 1; f < pans.size(); ++f) t.pan(f, pans[f]);
  const Candidates frames = t.candidates();
  const auto stable = [](std::size_t f) {
    return Point{500.0 + 6.0 * static_cast<double>(f), 400};
  };
  for (std::size_t f = 0; f < pans.size(); ++f) {
    if (f < 4 || f > 8) t.detect(f, frames.camera[f].from_reference.apply(stable(f)));
  }
  Candidates candidates = t.candidates();
  const auto path = solve_at(candidates, 0, frames.camera[0].from_reference.apply(stable(0)), true);
  ASSERT_EQ(statuses(path), "SSSSEEEEESSS");
  for (std::size_t f = 4; f <= 8; ++f) {
    const Point want = frames.camera[f].from_reference.apply(stable(f));
    EXPECT_NEAR(path[f]->pos[0], want[0], 1e-9) << f;
    EXPECT_NEAR(path[f]->pos[1], want[1], 1e-9) << f;
  }
  // Interpolating in frame pixels would have put frame 6 elsewhere.
  const double pixel_lerp = (path[3]->pos[0] + path[9]->pos[0]) / 2.0;
  EXPECT_GT(std::abs(path[6]->pos[0] - pixel_lerp), 10.0);
}

// Two candidates of frame 1 lie symmetric about the ball's line: their nodes cost the same and
// link to frame 2 with the same total, so the node made first wins.
TEST(SolveAtTest, EqualTotalsKeepTheFirstNode) {
  for (const bool upper_first : {true, false}) {
    BallTable t(3);
    const Point upper{110, 103};
    const Point lower{110, 97};
    t.detect(1, upper_first ? upper : lower).detect(1, upper_first ? lower : upper);
    t.detect(2, {120, 100});
    Candidates candidates = t.candidates();
    const auto path = solve_at(candidates, 0, {100, 100}, true);
    ASSERT_EQ(statuses(path), "SSS");
    EXPECT_EQ(path[1]->pos, upper_first ? upper : lower);
  }
}

// Detections of the model can carry a NaN score; they count as the lowest score, so a run of them
// still carries the path across to where the ball is seen again.
TEST(SolveAtTest, NanScoreCountsAsTheLowestScore) {
  BallTable t(61);
  t.line(0, 5, {300, 300}, {4, 0}).line(41, 60, {464, 300}, {4, 0});
  t.line(6, 40, {324, 300}, {4, 0}, std::numeric_limits<double>::quiet_NaN());
  Candidates candidates = t.candidates();
  const auto path = solve_at(candidates, 0, {300, 300}, true);
  ASSERT_TRUE(path[60].has_value());
  EXPECT_EQ(path[60]->status, BallStatus::Seen);
  EXPECT_EQ(path[41]->status, BallStatus::Seen);
}

TEST(SolveAtTest, SeedOutsideTheWindowGivesNoSamples) {
  Candidates candidates = BallTable(3).candidates();
  EXPECT_EQ(statuses(solve_at(candidates, 3, {0, 0}, true)), "...");
}

}  // namespace
}  // namespace kestrova::media::ball
