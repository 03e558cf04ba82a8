#include "media/ball/frames.hpp"

#include <gtest/gtest.h>

#include <memory>

#include <opencv2/core.hpp>

#include "match_fixture.hpp"

namespace kestrova::media::ball {
namespace {

// The small fixture: 640 x 360, 150 frames at 25 frames per second, a slow pan.
ScanKey window(std::int64_t first, std::uint64_t count) {
  return test::window_key(test::small_match_fixture(), first, count);
}

VideoFrames open(std::int64_t first, std::uint64_t count, ScanMode mode = ScanMode::Full) {
  auto frames = VideoFrames::for_mode("ffmpeg", test::small_match_fixture().analysis,
                                      window(first, count), mode);
  EXPECT_TRUE(frames.has_value()) << frames.error().text();
  return std::move(*frames);
}

std::string failure(const std::expected<cv::Mat, MediaError>& frame) {
  return frame ? std::string("a frame") : frame.error().text();
}

TEST(BallFrameSource, RequestsReadForwardSkipAndRefuseToGoBack) {
  struct Case {
    const char* name;
    std::int64_t first;
    std::uint64_t count;
    std::vector<std::int64_t> requests;
    std::string last;  // what the last request gives
  };
  const std::vector<Case> cases = {
      {"skip", 100, 10, {100, 103}, "a frame"},
      {"twice",
       100,
       10,
       {100, 103, 103},
       "Process error: Ball analysis requires sequential video frames"},
      {"before the range",
       100,
       10,
       {99},
       "Process error: Ball analysis requires sequential video frames"},
      {"past the range", 100, 10, {110}, "Process error: Could not decode ball-analysis frame 110"},
      {"clip ends early",
       145,
       8,
       {145, 152},
       "Process error: Could not decode ball-analysis frame 150"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VideoFrames frames = open(c.first, c.count);
    std::string last;
    for (const auto index : c.requests) last = failure(frames.frame(index));
    EXPECT_EQ(last, c.last);
  }
}

TEST(BallFrameSource, SkippedFramesAreTheFramesThatWouldHaveBeenRead) {
  VideoFrames every = open(100, 4);
  VideoFrames skipping = open(100, 4);
  auto timings = std::make_shared<StageTimings>();
  skipping.timed(timings);
  cv::Mat read_in_turn;
  for (std::int64_t f = 100; f <= 103; ++f) read_in_turn = every.frame(f).value();
  ASSERT_TRUE(skipping.frame(100).has_value());
  const cv::Mat skipped_to = skipping.frame(103).value();
  EXPECT_EQ(cv::norm(read_in_turn, skipped_to, cv::NORM_INF), 0.0);
  EXPECT_EQ(skipping.next_frame(), 104);
  // One decode call per request, the dropped frames inside the second.
  EXPECT_EQ(timings->report(1)[0].calls, 2u);
  // A failed call books nothing.
  EXPECT_FALSE(skipping.frame(103).has_value());
  EXPECT_EQ(timings->report(1)[0].calls, 2u);
}

TEST(BallFrameSource, FastIoReadsBgrIntoFramesOfItsOwn) {
  for (const ScanMode mode : {ScanMode::GuidedPipelined, ScanMode::WholeShotSkip}) {
    EXPECT_FALSE(open(0, 2, mode).bgr());
  }
  VideoFrames bgr = open(0, 3, ScanMode::FullFastIo);
  VideoFrames rgba = open(0, 3, ScanMode::Full);
  ASSERT_TRUE(bgr.bgr());
  const cv::Mat first = bgr.frame(0).value();
  const cv::Mat kept = first.clone();
  const cv::Mat second = bgr.frame(1).value();
  // The source reuses its read buffer; frames handed out must not change with later reads.
  ASSERT_GT(cv::norm(first, second, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(first, kept, cv::NORM_INF), 0.0);
  EXPECT_EQ(first.type(), CV_8UC3);
  EXPECT_EQ(first.cols, 640);
  EXPECT_EQ(first.rows, 360);
  // Both forms show the same picture in the same byte order (within the converters' rounding).
  const cv::Mat converted = rgba.frame(0).value();
  EXPECT_LE(cv::norm(first, converted, cv::NORM_INF), 2.0);
}

TEST(BallFrameSource, CancelOnlyReadsTheFlag) {
  std::atomic<bool> cancel{false};
  EXPECT_TRUE(check_cancel(cancel).has_value());
  EXPECT_TRUE(check_cancel(cancel).has_value());
  cancel = true;
  for (int i = 0; i < 2; ++i) {
    const auto checked = check_cancel(cancel);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().text(), "Operation cancelled");
  }
  EXPECT_TRUE(cancel.load());
}

}  // namespace
}  // namespace kestrova::media::ball
