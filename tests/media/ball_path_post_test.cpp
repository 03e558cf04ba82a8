#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "media/ball/path_post.hpp"
#include "tests/media/ball_tables.hpp"

namespace kestrova::media::ball {
namespace {

using project::BallStatus;
using test::BallTable;
using test::Point;
using Path = std::vector<std::optional<SolvedSample>>;

BallStatus status_of(char c) {
  return c == 'S' ? BallStatus::Seen : (c == 'E' ? BallStatus::Estimated : BallStatus::Uncertain);
}

// A path from a status string ('.' absent) and a position per frame.
Path make_path(const std::string& layout, const std::function<Point(std::size_t)>& pos) {
  Path out(layout.size());
  for (std::size_t f = 0; f < layout.size(); ++f) {
    if (layout[f] != '.') out[f] = SolvedSample{pos(f), 0.5, status_of(layout[f])};
  }
  return out;
}

std::vector<CameraFrame> still_camera(std::size_t frames) {
  return BallTable(frames).candidates().camera;
}

// Cleaning never adds, removes or rescores a sample.
void expect_same_samples(const Path& before, const Path& after) {
  ASSERT_EQ(before.size(), after.size());
  for (std::size_t f = 0; f < before.size(); ++f) {
    ASSERT_EQ(before[f].has_value(), after[f].has_value()) << f;
    if (before[f]) {
      EXPECT_EQ(before[f]->score, after[f]->score) << f;
    }
  }
}

// Frames of a ball that turns: velocity v0 until `turn`, then v1.
Point turning(std::size_t f, std::size_t turn, Point v0, Point v1) {
  const double a = static_cast<double>(std::min(f, turn));
  const double b = static_cast<double>(f > turn ? f - turn : 0);
  return {a * v0[0] + b * v1[0], a * v0[1] + b * v1[1]};
}

TEST(CleanTest, OneTouchAtAKinkKeepsTheCornerSharp) {
  // Two absent frames first: touches come back as window indexes.
  const auto pos = [](std::size_t f) {
    return f < 2 ? Point{} : turning(f - 2, 10, {10, 0}, {0, 10});
  };
  Path path = make_path(".." + std::string(21, 'S'), pos);
  const Path before = path;
  EXPECT_EQ(clean(path, still_camera(path.size())), (std::vector<std::size_t>{12}));
  expect_same_samples(before, path);
  for (std::size_t f = 2; f < path.size(); ++f) {
    EXPECT_NEAR(path[f]->pos[0], pos(f)[0], 1e-6) << f;
    EXPECT_NEAR(path[f]->pos[1], pos(f)[1], 1e-6) << f;
  }
}

// Seen samples only on the frames listed (the others Estimated), so that exactly the two middle
// ones are touch candidates; the second has the larger change.
struct SuppressionCase {
  std::vector<std::size_t> seen_frames;
  std::vector<Point> seen_pos;
  std::vector<std::size_t> touches;
};

TEST(CleanTest, CandidatesThreeFramesApartKeepTheLargerChangeFourApartKeepBoth) {
  const std::vector<SuppressionCase> cases{
      {{4, 10, 13, 19}, {{40, 0}, {100, 0}, {100, 30}, {10, 30}}, {13}},
      {{4, 10, 14, 20}, {{40, 0}, {100, 0}, {100, 40}, {10, 40}}, {10, 14}},
  };
  for (const SuppressionCase& c : cases) {
    const std::size_t n = c.seen_frames.back() + 1;
    Path path(n);
    for (std::size_t k = 0; k + 1 < c.seen_frames.size(); ++k) {
      const std::size_t a = c.seen_frames[k];
      const std::size_t b = c.seen_frames[k + 1];
      for (std::size_t f = a; f <= b; ++f) {
        const double w = static_cast<double>(f - a) / static_cast<double>(b - a);
        const Point p{c.seen_pos[k][0] + w * (c.seen_pos[k + 1][0] - c.seen_pos[k][0]),
                      c.seen_pos[k][1] + w * (c.seen_pos[k + 1][1] - c.seen_pos[k][1])};
        path[f] = SolvedSample{p, 0.0, f == a || f == b ? BallStatus::Seen : BallStatus::Estimated};
      }
    }
    for (std::size_t f = 0; f < c.seen_frames.front(); ++f) {
      path[f] = SolvedSample{c.seen_pos.front(), 0.0, BallStatus::Estimated};
    }
    EXPECT_EQ(clean(path, still_camera(n)), c.touches) << c.seen_frames[2];
  }
}

// The ball runs along x, is lost for 9 frames and is seen again running along y: the gap follows
// the incoming line up to where the two lines meet and the outgoing line after it, and the meeting
// frame (rounded half to even) is a touch.
TEST(CleanTest, CornerIsRebuiltInsideAGap) {
  struct Case {
    double corner_x;  // where the lines meet: at frame 10 + (corner_x − 100) ÷ 10
    std::size_t touch;
  };
  for (const Case& c : {Case{150, 15}, Case{145, 14}, Case{155, 16}}) {
    const double t = (c.corner_x - 100.0) / 10.0;
    const Point after{c.corner_x, 10.0 * (10.0 - t)};  // the ball's position on frame 20
    const auto truth = [&](std::size_t f) {
      const double k = static_cast<double>(f);
      if (f <= 10) return Point{10 * k, 0};
      if (f >= 20) return Point{after[0], after[1] + 10 * (k - 20)};
      return k - 10 <= t ? Point{10 * k, 0} : Point{after[0], after[1] + 10 * (k - 20)};
    };
    const auto solved = [&](std::size_t f) {
      if (f <= 10 || f >= 20) return truth(f);
      const double w = static_cast<double>(f - 10) / 10.0;  // the solver's straight fill
      return Point{100 + w * (after[0] - 100), w * after[1]};
    };
    Path path =
        make_path(std::string(11, 'S') + std::string(9, 'E') + std::string(11, 'S'), solved);
    const Path before = path;
    EXPECT_EQ(clean(path, still_camera(path.size())), (std::vector<std::size_t>{c.touch}));
    expect_same_samples(before, path);
    // The Seen frames around the gap are smoothed across the corner; the gap follows the lines.
    for (std::size_t f = 11; f < 20; ++f) {
      EXPECT_NEAR(path[f]->pos[0], truth(f)[0], 1e-9) << c.corner_x << " " << f;
      EXPECT_NEAR(path[f]->pos[1], truth(f)[1], 1e-9) << c.corner_x << " " << f;
    }
    for (std::size_t f = 0; f < path.size(); ++f) EXPECT_EQ(path[f]->status, before[f]->status);
  }
}

struct BridgeCase {
  const char* name;
  std::string layout;
  double speed;  // stabilised pixels per frame along x
  std::string expected;
};

void PrintTo(const BridgeCase& c, std::ostream* os) {
  *os << c.name;
}

class BridgeTest : public ::testing::TestWithParam<BridgeCase> {};

TEST_P(BridgeTest, ShortSlowUncertainRunsBecomeEstimated) {
  const BridgeCase& c = GetParam();
  Path path = make_path(c.layout, [&](std::size_t f) {
    return Point{c.speed * static_cast<double>(f), 100};
  });
  const Path before = path;
  EXPECT_TRUE(clean(path, still_camera(path.size())).empty());
  expect_same_samples(before, path);
  std::string got;
  for (const auto& s : path) {
    got += !s ? '.'
              : (s->status == BallStatus::Seen        ? 'S'
                 : s->status == BallStatus::Estimated ? 'E'
                                                      : 'U');
  }
  EXPECT_EQ(got, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, BridgeTest,
    ::testing::Values(
        BridgeCase{"twenty_frames_slow", "S" + std::string(20, 'U') + "S", 19.9,
                   "S" + std::string(20, 'E') + "S"},
        BridgeCase{"twenty_one_frames", "S" + std::string(21, 'U') + "S", 1.0,
                   "S" + std::string(21, 'U') + "S"},
        BridgeCase{"too_fast", "SUUUUS", 20.0, "SUUUUS"},
        BridgeCase{"run_at_the_segment_start", "UUUSS", 1.0, "UUUSS"},
        BridgeCase{"run_at_the_segment_end_stops_the_look", "SUUS.SUUU", 1.0, "SEES.SUUU"},
        BridgeCase{"after_an_absent_frame_the_run_starts_a_segment", "SS.UUS", 1.0, "SS.UUS"},
        BridgeCase{"two_runs", "SUUESUUS", 1.0, "SEEESEES"},
        BridgeCase{"only_interpolated_samples", "EUUE", 1.0, "EEEE"}),
    [](const auto& info) { return std::string(info.param.name); });

// A cut splits a run of samples into two segments, each cleaned alone: the kink right at the cut
// is no touch, the kinks inside the two shots are.
TEST(CleanTest, CutSplitsTheSegments) {
  BallTable table(44);
  table.cut(22);
  const auto camera = table.candidates().camera;
  const auto pos = [](std::size_t f) {
    return f < 22 ? turning(f, 10, {10, 0}, {0, 10}) : turning(f - 22, 12, {0, -8}, {-9, 0});
  };
  Path path = make_path(std::string(44, 'S'), pos);
  EXPECT_EQ(clean(path, camera), (std::vector<std::size_t>{10, 34}));
}

}  // namespace
}  // namespace kestrova::media::ball
