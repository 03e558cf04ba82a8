#include "media/ball/scan_pass.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <vector>

#include "ball_support.hpp"
#include "match_fixture.hpp"

namespace kestrova::media::ball {
namespace {

// 24 frames of the small clip with a fast pan and a cut at frame 12.
const test::MatchFixture& panned_fixture() {
  static const auto fixture =
      test::match_fixture_variant({"--small", "--frames", "24", "--cuts", "12", "--pan", "6"});
  EXPECT_TRUE(fixture.has_value()) << fixture.error();
  return *fixture;
}

BallDetector& detector() {
  static auto opened = test::open_detector(TileInference::Single);
  EXPECT_TRUE(opened.has_value()) << opened.error().text();
  return *opened;
}

// Whole frames through the tiny model, guided tiles through the 416 x 416 crop model.
BallDetector& crop_detector() {
  static auto opened = [] {
    WholeFrameRequest request;
    request.model = test::model_path("yolox_tiny.onnx");
    request.crop = test::model_path("yolox_tiny.onnx");
    request.width = 640;
    request.height = 360;
    request.layout = TileInference::WholeSparse;
    return test::open_detector(TileInference::WholeSparse, request);
  }();
  EXPECT_TRUE(opened.has_value()) << opened.error().text();
  return *opened;
}

ScanKey key_of(const test::MatchFixture& fixture, std::int64_t first, std::uint64_t count,
               const BallDetector& by = detector()) {
  ScanKey key = test::window_key(fixture, first, count);
  key.model_hash = by.model_hash;
  key.source_revision = "test";
  return key;
}

VideoFrames frames_of(const test::MatchFixture& fixture, const ScanKey& key,
                      ScanMode mode = ScanMode::Full) {
  auto frames = VideoFrames::for_mode("ffmpeg", fixture.analysis, key, mode);
  EXPECT_TRUE(frames.has_value()) << frames.error().text();
  return std::move(*frames);
}

// True once the process is gone and reaped.
bool reaped(pid_t pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Frames of a fixed size, counting the requests.
class PlainFrames final : public Frames {
 public:
  PlainFrames(int width, int height) : width_(width), height_(height) {}
  std::expected<cv::Mat, MediaError> frame(std::int64_t) override {
    ++requests;
    return test::pitch(width_, height_);
  }
  int requests = 0;

 private:
  int width_;
  int height_;
};

const std::atomic<bool> kNoCancel{false};

TEST(BallScanPass, SequentialAndPipelinedBuildTheSameScan) {
  const auto& fixture = panned_fixture();
  const ScanKey key = key_of(fixture, 0, 24);
  VideoFrames sequential_source = frames_of(fixture, key);
  std::vector<float> progress;
  auto sequential = scan_frames(key, sequential_source, detector(), kNoCancel, std::nullopt,
                                scan_progress([&](float p) { progress.push_back(p); }));
  ASSERT_TRUE(sequential.has_value()) << sequential.error().text();
  auto pipelined = scan_pipelined(key, frames_of(fixture, key, ScanMode::FullPipelined), detector(),
                                  kNoCancel, std::nullopt, nullptr);
  ASSERT_TRUE(pipelined.has_value()) << pipelined.error().text();
  EXPECT_EQ(*sequential, *pipelined);

  const BallScan& scan = *sequential;
  EXPECT_EQ(scan.key, key);
  ASSERT_EQ(scan.base.size(), 24u);
  ASSERT_EQ(scan.camera.size(), 24u);
  ASSERT_TRUE(scan.people.has_value());
  EXPECT_EQ(scan.people->size(), 24u);
  EXPECT_TRUE(scan.pruned.empty());
  EXPECT_TRUE(scan.crop_frames.empty());
  EXPECT_TRUE(scan.people_coverage_known);
  EXPECT_TRUE(scan.camera[0].cut);
  EXPECT_TRUE(scan.camera[12].cut);
  EXPECT_LT(scan.camera[5].from_previous.m[2], -1.0);  // the pan
  const auto with_ball =
      std::ranges::count_if(scan.base, [](const auto& list) { return !list.empty(); });
  EXPECT_GE(with_ball, 20);

  ASSERT_EQ(progress.size(), 24u);
  EXPECT_FLOAT_EQ(progress[0], 0.8f / 24.0f);
  EXPECT_EQ(progress.back(), 0.8f);
  EXPECT_TRUE(std::ranges::is_sorted(progress));
}

TEST(BallScanPass, GuidedScansRecordCropFramesInBothForms) {
  const auto& fixture = test::small_match_fixture();
  const ScanKey key = key_of(fixture, 20, 12, crop_detector());
  const auto labels = test::read_labels(fixture.labels);
  ASSERT_TRUE(labels.contains(22));
  const SeedPoint seed{22, labels.at(22)};
  VideoFrames source = frames_of(fixture, key);
  auto sequential = scan_frames(key, source, crop_detector(), kNoCancel,
                                guide(ScanMode::Guided, seed, key.fps), nullptr);
  ASSERT_TRUE(sequential.has_value()) << sequential.error().text();
  auto pipelined =
      scan_pipelined(key, frames_of(fixture, key, ScanMode::GuidedPipelined), crop_detector(),
                     kNoCancel, guide(ScanMode::Guided, seed, key.fps), nullptr);
  ASSERT_TRUE(pipelined.has_value()) << pipelined.error().text();
  EXPECT_EQ(*sequential, *pipelined);
  // Frames 20 to 22 are searched whole (no fix before the seed), the ball is followed in tiles
  // from frame 23.
  ASSERT_FALSE(sequential->crop_frames.empty());
  EXPECT_EQ(sequential->crop_frames.front(), 3u);
  EXPECT_EQ(sequential->base.size(), 12u);
}

TEST(BallScanPass, CancelInTheMiddleOfAPipelinedScan) {
  const auto& fixture = test::small_match_fixture();
  const ScanKey key = key_of(fixture, 0, 40);
  VideoFrames source = frames_of(fixture, key, ScanMode::FullPipelined);
  const pid_t ffmpeg = source.child_pid();
  std::atomic<bool> cancel{false};
  std::uint64_t last = 0;
  auto scan = scan_pipelined(
      key, std::move(source), detector(), cancel, std::nullopt,
      [&](const BallScan&, std::uint64_t done, BallDetector&) -> std::expected<void, MediaError> {
        last = done;
        if (done == 3) cancel = true;  // as the GUI would
        return {};
      });
  ASSERT_FALSE(scan.has_value());
  EXPECT_TRUE(scan.error().is_cancelled());
  EXPECT_EQ(last, 3u);
  // The decoding thread has ended and dropped its reader: ffmpeg is gone.
  EXPECT_TRUE(reaped(ffmpeg));
}

TEST(BallScanPass, ACallbackErrorEndsThePassAsThatError) {
  const auto& fixture = test::small_match_fixture();
  const ScanKey key = key_of(fixture, 0, 40);
  VideoFrames source = frames_of(fixture, key, ScanMode::FullPipelined);
  const pid_t ffmpeg = source.child_pid();
  std::atomic<bool> cancel{false};
  auto scan = scan_pipelined(
      key, std::move(source), detector(), cancel, std::nullopt,
      [](const BallScan&, std::uint64_t done, BallDetector&) -> std::expected<void, MediaError> {
        if (done == 2) return std::unexpected(MediaError::process("stop"));
        return {};
      });
  ASSERT_FALSE(scan.has_value());
  EXPECT_EQ(scan.error(), MediaError::process("stop"));
  EXPECT_FALSE(cancel.load());  // an error is not a cancellation
  EXPECT_TRUE(reaped(ffmpeg));
}

TEST(BallScanPass, FrameAndKeyFailures) {
  const auto& fixture = test::small_match_fixture();
  const ScanKey key = key_of(fixture, 0, 3);
  ScanKey other_size = key;
  other_size.dims = {320, 180};
  const auto dimensions = MediaError::process("Video dimensions changed during ball scan");

  VideoFrames small_frames = frames_of(fixture, other_size);
  EXPECT_EQ(scan_frames(key, small_frames, detector(), kNoCancel, std::nullopt, nullptr).error(),
            dimensions);
  EXPECT_EQ(scan_pipelined(key, frames_of(fixture, other_size), detector(), kNoCancel, std::nullopt,
                           nullptr)
                .error(),
            dimensions);

  // A clip shorter than the window: the first missing frame is named, from the decoding thread.
  const ScanKey beyond = key_of(fixture, 147, 6);
  EXPECT_EQ(scan_pipelined(beyond, frames_of(fixture, beyond), detector(), kNoCancel, std::nullopt,
                           nullptr)
                .error(),
            MediaError::process("Could not decode ball-analysis frame 150"));

  const auto invalid = MediaError::process("Invalid frame range or model hash for ball scan");
  ScanKey wrong_model = key;
  wrong_model.model_hash = "0000";
  ScanKey empty = key;
  empty.count = 0;
  ScanKey negative = key;
  negative.first_frame = -1;
  for (const ScanKey& bad : {wrong_model, empty, negative}) {
    PlainFrames plain(640, 360);
    EXPECT_EQ(scan_frames(bad, plain, detector(), kNoCancel, std::nullopt, nullptr).error(),
              invalid);
    EXPECT_EQ(plain.requests, 0);
  }
  std::atomic<bool> cancelled{true};
  PlainFrames plain(640, 360);
  EXPECT_TRUE(
      scan_frames(key, plain, detector(), cancelled, std::nullopt, nullptr).error().is_cancelled());
  EXPECT_EQ(plain.requests, 0);
}

}  // namespace
}  // namespace kestrova::media::ball
