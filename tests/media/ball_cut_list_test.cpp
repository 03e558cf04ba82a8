#include "media/ball/cut_list.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "match_fixture.hpp"
#include "media/ball/camera.hpp"

namespace kestrova::media::ball {
namespace {

// 30 frames of the small clip with a pan and cuts at 7, 8 and 21.
const test::MatchFixture& cut_fixture() {
  static const auto fixture =
      test::match_fixture_variant({"--small", "--frames", "30", "--cuts", "7,8,21", "--pan", "4"});
  EXPECT_TRUE(fixture.has_value()) << fixture.error();
  return *fixture;
}

VideoFrames frames_of(const test::MatchFixture& fixture, const ScanKey& key) {
  auto frames = VideoFrames::open("ffmpeg", fixture.analysis, key);
  EXPECT_TRUE(frames.has_value()) << frames.error().text();
  return std::move(*frames);
}

const std::atomic<bool> kNoCancel{false};

// The listing is the cut flags of a camera estimator fed the same frames, frame after frame, the
// first frame of the range left out.
TEST(CutList, ListsTheFramesACameraEstimatorFlags) {
  const auto& fixture = cut_fixture();
  for (const auto& [first, count] : {std::pair<std::int64_t, std::uint64_t>{0, 30}, {8, 14}}) {
    const ScanKey key = test::window_key(fixture, first, count);
    VideoFrames frames = frames_of(fixture, key);
    CameraEstimator estimator;
    std::vector<std::int64_t> flagged;
    for (std::int64_t f = first; f < first + static_cast<std::int64_t>(count); ++f) {
      auto frame = frames.frame(f);
      ASSERT_TRUE(frame.has_value()) << frame.error().text();
      auto step = estimator.update(*frame);
      ASSERT_TRUE(step.has_value()) << step.error().text();
      if (f > first && step->cut) flagged.push_back(f);
    }
    auto listed = list_cuts(frames_of(fixture, key), key, kNoCancel);
    ASSERT_TRUE(listed.has_value()) << listed.error().text();
    EXPECT_EQ(*listed, flagged) << first;
  }
  auto all = list_cuts(frames_of(fixture, test::window_key(fixture, 0, 30)),
                       test::window_key(fixture, 0, 30), kNoCancel);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(*all, (std::vector<std::int64_t>{7, 8, 21}));
}

TEST(CutList, FrameErrorsAndCancelEndTheListing) {
  const auto& fixture = cut_fixture();
  const ScanKey beyond = test::window_key(fixture, 25, 8);
  auto failed = list_cuts(frames_of(fixture, beyond), beyond, kNoCancel);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), MediaError::process("Could not decode ball-analysis frame 30"));

  const std::atomic<bool> cancelled{true};
  const ScanKey key = test::window_key(fixture, 0, 30);
  auto stopped = list_cuts(frames_of(fixture, key), key, cancelled);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error(), MediaError::cancelled());
}

}  // namespace
}  // namespace kestrova::media::ball
