#include "media/ball/guided.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace kestrova::media::ball {
namespace {

// A detector whose frames show the balls of `scene`: the whole frame finds them all, a tile those
// less than 320 pixels from its centre on both axes. Calls are logged: W whole, T tile.
class Scripted final : public TileSearch {
 public:
  std::vector<Detection> scene;
  std::string calls;
  std::vector<std::array<double, 2>> centres;

  std::expected<std::vector<Detection>, MediaError> frame(const cv::Mat&) override {
    calls += 'W';
    return scene;
  }
  std::expected<std::pair<std::vector<Detection>, FrameCoverage>, MediaError> guided_tile(
      const cv::Mat&, std::array<double, 2> centre, bool) override {
    calls += 'T';
    centres.push_back(centre);
    std::vector<Detection> found;
    for (const auto& d : scene) {
      if (std::abs(d.pos[0] - centre[0]) < 320 && std::abs(d.pos[1] - centre[1]) < 320) {
        found.push_back(d);
      }
    }
    return std::pair{found, FrameCoverage::Crop};
  }
};

Detection ball(double x, double y, double score = 0.8, double width = 8.0) {
  return {{x, y}, width, score};
}

struct Frame {
  std::int64_t number;
  std::vector<Detection> scene;
  bool cut = false;
};

// Runs the frames through the scan; per frame its calls, and its coverage: F whole, C crop,
// S skipped.
struct Outcome {
  std::vector<std::string> calls;
  std::string coverage;
};

Outcome run(GuidedScan& scan, const std::vector<Frame>& frames) {
  Scripted search;
  Outcome out;
  for (const auto& f : frames) {
    search.scene = f.scene;
    search.calls.clear();
    auto found = scan.detect(f.number, cv::Mat(), CameraStep{Affine::identity(), f.cut}, search);
    EXPECT_TRUE(found.has_value()) << found.error().text();
    out.calls.push_back(search.calls);
    out.coverage += !found                                        ? '!'
                    : found->coverage == FrameCoverage::FullFrame ? 'F'
                    : found->coverage == FrameCoverage::Crop      ? 'C'
                                                                  : 'S';
  }
  return out;
}

GuidedScan scan_for(ScanMode mode, std::int64_t seed_frame, std::array<double, 2> click) {
  auto scan = guide(mode, SeedPoint{seed_frame, click}, {25, 1});
  EXPECT_TRUE(scan.has_value());
  return std::move(*scan);
}

// A ball moving 10 pixels a frame to the right from (100, 100) at frame `from`.
std::vector<Frame> rolling(std::int64_t from, std::int64_t to, double score = 0.8) {
  std::vector<Frame> frames;
  for (std::int64_t f = from; f <= to; ++f) {
    frames.push_back({f, {ball(100.0 + 10.0 * static_cast<double>(f - from), 100.0, score)}});
  }
  return frames;
}

TEST(GuidedScanMode, GuideMatchesTheModesTable) {
  for (const ScanMode mode : {ScanMode::Full, ScanMode::FullPipelined, ScanMode::FullFastIo}) {
    EXPECT_FALSE(guide(mode, {}, {25, 1}).has_value());
  }
  for (const ScanMode mode : {ScanMode::WholeAlternate, ScanMode::WholeAlternateFastIo}) {
    const auto scan = guide(mode, {}, {25, 1});
    ASSERT_TRUE(scan.has_value());
    EXPECT_FALSE(scan->skip_probe.has_value());
  }
  struct Period {
    ScanMode mode;
    project::FrameRate fps;
    std::uint64_t period;
  };
  for (const auto& c :
       {Period{ScanMode::WholeShotSkip, {25, 1}, 50}, Period{ScanMode::WholeDenseSkip, {25, 1}, 50},
        Period{ScanMode::WholeDenseFastIo, {30000, 1001}, 60},
        Period{ScanMode::WholeFastIo, {4, 1}, 10}}) {
    const auto scan = guide(c.mode, {}, c.fps);
    ASSERT_TRUE(scan && scan->skip_probe);
    EXPECT_EQ(scan->skip_probe->period, c.period);
    EXPECT_EQ(scan->skip_probe->checkpoint, -1);
  }
  const auto fresh = guide(ScanMode::Guided, {5, {1.0, 2.0}}, {25, 1});
  ASSERT_TRUE(fresh.has_value());
  EXPECT_FALSE(fresh->fix || fresh->started || fresh->skip_probe);
  EXPECT_EQ(fresh->reference, Affine::identity());
}

TEST(GuidedScanMode, CoverageIsRecordedInTheScan) {
  BallScan scan;
  scan.key.first_frame = 1000;
  record_coverage(FrameCoverage::FullFrame, scan, 7);
  EXPECT_TRUE(scan.crop_frames.empty() && scan.pruned.empty());
  record_coverage(FrameCoverage::Crop, scan, 7);
  record_coverage(FrameCoverage::Skipped, scan, 7);
  EXPECT_EQ(scan.crop_frames, std::vector<std::uint64_t>{7});
  EXPECT_EQ(scan.pruned, std::vector<std::int64_t>{1007});
}

TEST(GuidedScanSeed, TheSeedFrameFixesTheBestNearbyDetection) {
  struct Case {
    const char* name;
    std::vector<Detection> scene;
    std::array<double, 2> fix;
  };
  const std::array<double, 2> click{300.0, 200.0};
  const std::vector<Case> cases = {
      // 0.9 − 0.44 = 0.46 beats 0.45 − 0.02 = 0.43.
      {"score beats nearness", {ball(302, 200, 0.45), ball(344, 200, 0.9)}, {344, 200}},
      {"nothing within 45 pixels", {ball(345, 200, 0.9), ball(300, 260, 0.9)}, {300, 200}},
      {"a tie goes to the later one", {ball(310, 200, 0.5), ball(290, 200, 0.5)}, {290, 200}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GuidedScan scan = scan_for(ScanMode::Guided, 4, click);
    const Outcome r = run(scan, {{3, {}}, {4, c.scene}});
    EXPECT_EQ(r.calls[1], "W");  // the seed frame always searches the whole frame
    ASSERT_TRUE(scan.fix.has_value());
    EXPECT_EQ(scan.fix->position, c.fix);
    EXPECT_EQ(scan.fix->velocity, (std::array<double, 2>{0.0, 0.0}));
    EXPECT_EQ(scan.fix->frame, 4);
  }
}

TEST(GuidedScanObserve, TheGateAndTheScoreDecide) {
  struct Case {
    Detection detection;
    double min_score;
    bool confirms;
  };
  // A fix one frame old at (100, 100), standing still: the gate is 60 × 1 + 8 = 68 pixels.
  const std::vector<Case> cases = {
      {ball(168.0, 100.0, 0.5), 0.3, true},   {ball(168.5, 100.0, 0.5), 0.3, false},
      {ball(100.0, 100.0, 0.3), 0.3, true},   {ball(100.0, 100.0, 0.29), 0.3, false},
      {ball(100.0, 100.0, 0.49), 0.5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detection.pos[0] + c.detection.score);
    GuidedScan scan = scan_for(ScanMode::Guided, 0, {0.0, 0.0});
    scan.fix = GuidedFix{{100.0, 100.0}, {0.0, 0.0}, 9};
    scan.history.push_back({ball(1, 1)});
    EXPECT_EQ(scan.observe(10, {c.detection}, c.min_score), c.confirms);
    if (c.confirms) {
      EXPECT_EQ(scan.fix->position, c.detection.pos);
      EXPECT_EQ(scan.fix->velocity[0], c.detection.pos[0] - 100.0);
      EXPECT_EQ(scan.fix->frame, 10);
      EXPECT_TRUE(scan.history.empty());
    } else {
      EXPECT_EQ(scan.fix->frame, 9);
      EXPECT_EQ(scan.history.size(), 1u);
    }
  }
}

TEST(GuidedScanObserve, TheNearestToThePredictionWinsAndTheFixMovesOn) {
  GuidedScan scan = scan_for(ScanMode::Guided, 0, {0.0, 0.0});
  scan.fix = GuidedFix{{100.0, 100.0}, {10.0, 0.0}, 8};
  // Predicted (120, 100) two frames on; the gate is 128.
  ASSERT_TRUE(scan.observe(10, {ball(140, 100), ball(118, 100), ball(122, 100)}, 0.3));
  EXPECT_EQ(scan.fix->position, (std::array<double, 2>{118.0, 100.0}));
  EXPECT_EQ(scan.fix->velocity, (std::array<double, 2>{9.0, 0.0}));
  EXPECT_FALSE(scan.observe(11, {}, 0.3));
}

TEST(GuidedScanDetect, TilesFollowTheBallAndFallBackToTheWholeFrame) {
  struct Case {
    const char* name;
    ScanMode mode;
    std::vector<Frame> frames;
    std::vector<std::string> calls;
    std::string coverage;
  };
  // The ball rolls from frame 0 (the seed) on; from frame 1 on, tiles show nothing.
  std::vector<Frame> lost = rolling(0, 4);
  for (std::size_t i = 1; i < lost.size(); ++i) lost[i].scene.clear();
  std::vector<Frame> cut = rolling(0, 3);
  cut[2].cut = true;
  const std::vector<Case> cases = {
      {"every frame follows in tiles",
       ScanMode::Guided,
       rolling(0, 4),
       {"W", "T", "T", "T", "T"},
       "FCCCC"},
      {"Guided believes an empty tile for two frames",
       ScanMode::Guided,
       lost,
       {"W", "T", "T", "TW", "W"},
       "FCCFF"},
      {"other modes fall back at once",
       ScanMode::GuidedPipelined,
       lost,
       {"W", "TW", "W", "W", "W"},
       "FFFFF"},
      {"alternate frames: odd ones from the third",
       ScanMode::WholeAlternate,
       rolling(0, 7),
       {"W", "W", "W", "T", "W", "T", "W", "T"},
       "FFFCFCFC"},
      {"a cut restarts without a fix", ScanMode::Guided, cut, {"W", "T", "W", "W"}, "FCFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GuidedScan scan = scan_for(c.mode, 0, {100.0, 100.0});
    const Outcome r = run(scan, c.frames);
    EXPECT_EQ(r.calls, c.calls);
    EXPECT_EQ(r.coverage, c.coverage);
  }
}

TEST(GuidedScanDetect, TilesAreCentredOnThePrediction) {
  GuidedScan scan = scan_for(ScanMode::Guided, 0, {100.0, 100.0});
  Scripted search;
  const std::array<std::array<double, 2>, 3> balls{{{100, 100}, {110, 104}, {120, 108}}};
  for (std::int64_t f = 0; f < 3; ++f) {
    search.scene = {ball(balls[f][0], balls[f][1])};
    ASSERT_TRUE(scan.detect(f, cv::Mat(), CameraStep{}, search).has_value());
  }
  // The first tile looks where the ball stood still; the second one frame of motion further.
  ASSERT_EQ(search.centres.size(), 2u);
  EXPECT_EQ(search.centres[0], (std::array<double, 2>{100.0, 100.0}));
  EXPECT_EQ(search.centres[1], (std::array<double, 2>{120.0, 108.0}));
  EXPECT_EQ(scan.crop_calls, 2u);
  EXPECT_EQ(scan.full_frames, 1u);
}

TEST(GuidedScanDetect, ThreeFramesOfHistoryReacquireAMovingBall) {
  // The click misses the ball, so the fix sits on the click and the first tile finds nothing.
  GuidedScan scan = scan_for(ScanMode::GuidedPipelined, 0, {600.0, 340.0});
  std::vector<Frame> frames = rolling(0, 5);
  const Outcome r = run(scan, frames);
  EXPECT_EQ(r.calls, (std::vector<std::string>{"W", "TW", "W", "W", "W", "T"}));
  EXPECT_EQ(r.coverage, "FFFFFC");
  ASSERT_TRUE(scan.fix.has_value());
  EXPECT_EQ(scan.fix->frame, 5);
  EXPECT_EQ(scan.fix->position, (std::array<double, 2>{150.0, 100.0}));

  // A ball that does not move (or weak detections) is never re-acquired.
  for (const double score : {0.8, 0.45}) {
    GuidedScan still = scan_for(ScanMode::GuidedPipelined, 0, {600.0, 340.0});
    std::vector<Frame> frames = score == 0.8 ? std::vector<Frame>{} : rolling(0, 5, score);
    if (frames.empty()) {
      for (std::int64_t f = 0; f <= 5; ++f) frames.push_back({f, {ball(100, 100)}});
    }
    const Outcome r = run(still, frames);
    EXPECT_EQ(r.calls.back(), "W");
    EXPECT_FALSE(still.fix.has_value());
    EXPECT_EQ(still.history.size(), 3u);
  }
}

TEST(GuidedScanSkip, AStaticShotAfterTheSeedIsSkippedFromItsThirdSecond) {
  // WholeDenseSkip at 25 frames per second: checks at 0, 5, ..., 45 frames into a shot.
  const auto shot = [](bool moving) {
    std::vector<Frame> frames = {{0, {ball(50, 50)}}};
    for (std::int64_t f = 10; f < 70; ++f) {
      const std::int64_t rel = f - 10;
      // The moving variant moves its ball by 20 pixels once, seen at the check of frame 35.
      const double x = moving && rel >= 25 ? 220.0 : 200.0;
      frames.push_back({f, {ball(x, 150, 0.6)}, f == 10});
    }
    return frames;
  };
  GuidedScan still = scan_for(ScanMode::WholeDenseSkip, 0, {50.0, 50.0});
  const Outcome r = run(still, shot(false));
  EXPECT_EQ(r.coverage, "F" + std::string(50, 'F') + std::string(10, 'S'));
  EXPECT_EQ(still.skipped_frames, 10u);
  EXPECT_EQ(still.skip_probe->checkpoint, 9);

  GuidedScan moved = scan_for(ScanMode::WholeDenseSkip, 0, {50.0, 50.0});
  EXPECT_EQ(run(moved, shot(true)).coverage.find('S'), std::string::npos);
  EXPECT_EQ(moved.skipped_frames, 0u);

  // A seed before the clip (a negative frame) still lies before the shot: the shot is skipped.
  GuidedScan early = scan_for(ScanMode::WholeDenseSkip, -5, {50.0, 50.0});
  std::vector<Frame> shot_only = shot(false);
  shot_only.erase(shot_only.begin());
  EXPECT_EQ(run(early, shot_only).coverage, std::string(50, 'F') + std::string(10, 'S'));

  // The shot holding the seed is never skipped.
  GuidedScan seeded = scan_for(ScanMode::WholeDenseSkip, 20, {200.0, 150.0});
  std::vector<Frame> frames = shot(false);
  frames.erase(frames.begin());
  EXPECT_EQ(run(seeded, frames).coverage.find('S'), std::string::npos);
}

TEST(GuidedScanDetect, DegenerateTransformsAreErrors) {
  GuidedScan scan = scan_for(ScanMode::Guided, 0, {100.0, 100.0});
  Scripted search;
  search.scene = {ball(100, 100)};
  ASSERT_TRUE(scan.detect(0, cv::Mat(), CameraStep{}, search).has_value());
  const CameraStep flat{Affine{{0, 0, 0, 0, 0, 0}}, false};
  EXPECT_EQ(scan.detect(1, cv::Mat(), flat, search).error(),
            MediaError::process("Invalid ball camera transform"));
  // A cut restarts the chain, whatever its transform.
  EXPECT_TRUE(scan.detect(2, cv::Mat(), CameraStep{Affine{{0, 0, 0, 0, 0, 0}}, true}, search));

  GuidedScan drifted = scan_for(ScanMode::Guided, 0, {100.0, 100.0});
  ASSERT_TRUE(drifted.detect(0, cv::Mat(), CameraStep{}, search).has_value());
  drifted.reference = Affine{{1e-7, 0, 0, 0, 1e-7, 0}};
  EXPECT_EQ(drifted.detect(1, cv::Mat(), CameraStep{}, search).error(),
            MediaError::process("Invalid reference camera transform"));
}

TEST(GuidedScanDetect, CameraMotionIsUndoneInReferenceCoordinates) {
  // The camera pans 5 pixels a frame to the left: a ball standing still on the pitch moves 5
  // pixels a frame to the right in the picture, but stays put in reference coordinates.
  GuidedScan scan = scan_for(ScanMode::Guided, 0, {100.0, 100.0});
  Scripted search;
  for (std::int64_t f = 0; f < 4; ++f) {
    search.scene = {ball(100.0 + 5.0 * static_cast<double>(f), 100.0)};
    const CameraStep step{Affine::translation(5.0, 0.0), f == 0};
    ASSERT_TRUE(scan.detect(f, cv::Mat(), step, search).has_value());
  }
  ASSERT_TRUE(scan.fix.has_value());
  EXPECT_EQ(scan.fix->position, (std::array<double, 2>{100.0, 100.0}));
  EXPECT_EQ(search.centres.back(), (std::array<double, 2>{115.0, 100.0}));
}

}  // namespace
}  // namespace kestrova::media::ball
