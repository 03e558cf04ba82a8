#include "media/ball/refine.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <map>
#include <vector>

#include "ball_support.hpp"
#include "match_fixture.hpp"

namespace kestrova::media::ball {
namespace {

using project::BallStatus;

constexpr int kWidth = 960;
constexpr int kHeight = 540;

BallDetector open(TileInference layout, bool whole_model) {
  std::optional<WholeFrameRequest> request;
  if (whole_model) {
    request.emplace();
    request->model =
        test::model_path(layout == TileInference::WholeSmall ? "yolox_s.onnx" : "yolox_tiny.onnx");
    request->width = kWidth;
    request->height = kHeight;
    request->layout = layout;
  }
  auto detector = test::open_detector(layout, request);
  EXPECT_TRUE(detector.has_value()) << detector.error().text();
  return std::move(*detector);
}

// A path over `length` frames with samples at indexes 10 to 14, the ball moving from x = 200 to
// x = 760 (140 pixels a frame); index 11 is only interpolated.
std::vector<std::optional<SolvedSample>> first_path(std::size_t length) {
  std::vector<std::optional<SolvedSample>> path(length);
  for (std::size_t i = 10; i <= 14; ++i) {
    path[i] = SolvedSample{{200.0 + 140.0 * static_cast<double>(i - 10), 270.0},
                           0.9,
                           i == 11 ? BallStatus::Estimated : BallStatus::Seen};
  }
  return path;
}

// Frames showing the ball where the path has it, and before and after the path where its first
// and last samples stand.
struct Scene {
  std::vector<std::size_t> requested;

  NextFrame next() {
    return [this](std::size_t i) -> std::expected<cv::Mat, MediaError> {
      requested.push_back(i);
      const std::size_t at = std::clamp<std::size_t>(i, 10, 14);
      cv::Mat frame = test::pitch(kWidth, kHeight);
      test::draw_ball(frame, 200 + 140 * static_cast<int>(at - 10), 270, 4);
      return frame;
    };
  }
};

// Detections per window index.
std::map<std::uint64_t, int> per_frame(const Refinement& refinement) {
  std::map<std::uint64_t, int> counts;
  for (const auto& [index, detection] : refinement.detections) ++counts[index];
  return counts;
}

const std::atomic<bool> kNoCancel{false};

TEST(BallRefineRange, RescueRefinesTheWholeWindow) {
  EXPECT_EQ(refine_range({0, 4}, 100, false), (PathSpan{0, 16}));
  EXPECT_EQ(refine_range({90, 99}, 100, false), (PathSpan{78, 99}));
  EXPECT_EQ(refine_range({90, 99}, 100, true), (PathSpan{0, 99}));
}

TEST(BallRefine, CropsAroundThePathAndASecondCropWhereItHasNoDetection) {
  const auto path = first_path(30);
  struct Case {
    const char* name;
    TileInference layout;
    bool whole_model;
    bool second_crop;
  };
  for (const auto& c : {Case{"tiles", TileInference::Single, false, true},
                        Case{"small whole-frame model", TileInference::WholeSmall, true, true},
                        Case{"tiny whole-frame model", TileInference::WholeTiny, true, false}}) {
    SCOPED_TRACE(c.name);
    BallDetector detector = open(c.layout, c.whole_model);
    Scene scene;
    auto refined = refine_frames(path, {10, 14}, detector, kNoCancel, nullptr, scene.next());
    ASSERT_TRUE(refined.has_value()) << refined.error().text();
    EXPECT_EQ(scene.requested.front(), 0u);
    EXPECT_EQ(scene.requested.back(), 26u);
    EXPECT_EQ(scene.requested.size(), 27u);
    const auto counts = per_frame(*refined);
    // Every frame's crop finds the ball, so frames before and after the path were cropped
    // around its first and last samples.
    for (std::size_t i = 0; i <= 26; ++i) {
      const bool own = i >= 10 && i <= 14 && i != 11;
      const int crops = own || !c.second_crop ? 1 : 2;
      EXPECT_EQ(counts.contains(i) ? counts.at(i) : 0, crops) << "frame " << i;
    }
    ASSERT_FALSE(refined->detections.empty());
    EXPECT_NEAR(refined->detections.front().second.pos[0], 200.0, 1.0);
    EXPECT_NEAR(refined->detections.back().second.pos[0], 760.0, 1.0);
    EXPECT_EQ(detector.timings->report(1)[3].calls, 27u);
  }
}

TEST(BallRefine, RescueSearchesWholeFramesWithoutADetection) {
  const auto path = first_path(30);
  BallDetector detector = open(TileInference::WholeTiny, true);
  detector.rescue = Rescue::On;
  Scene scene;
  auto refined = refine_frames(path, {10, 14}, detector, kNoCancel, nullptr, scene.next());
  ASSERT_TRUE(refined.has_value()) << refined.error().text();
  EXPECT_EQ(scene.requested.size(), 30u);
  const auto counts = per_frame(*refined);
  for (std::size_t i = 0; i < 30; ++i) {
    const bool own = i >= 10 && i <= 14 && i != 11;
    const bool cropped = i <= 26;
    const int expected = (own ? 0 : 1) + (cropped ? 1 : 0);
    EXPECT_EQ(counts.contains(i) ? counts.at(i) : 0, expected) << "frame " << i;
  }

  // Rescue without a whole-frame model is the detector's error.
  BallDetector tiles = open(TileInference::Single, false);
  tiles.rescue = Rescue::On;
  Scene again;
  EXPECT_EQ(refine_frames(path, {10, 14}, tiles, kNoCancel, nullptr, again.next()).error(),
            MediaError::process("Missing tiny rescue model"));
}

TEST(BallRefine, AGapInThePathEndsThePassWhereItIsReached) {
  auto path = first_path(30);
  path[12].reset();
  BallDetector detector = open(TileInference::WholeTiny, true);
  Scene scene;
  std::vector<float> progress;
  const auto refined = refine_frames(
      path, {10, 14}, detector, kNoCancel, [&](float p) { progress.push_back(p); }, scene.next());
  EXPECT_EQ(refined.error(), MediaError::process("The initial ball path is discontinuous"));
  EXPECT_EQ(scene.requested.back(), 12u);
  EXPECT_EQ(progress.size(), 12u);
}

TEST(BallRefine, ProgressRunsFromPointEightToExactlyOne) {
  const auto path = first_path(25);  // refines indexes 0 to 24
  BallDetector detector = open(TileInference::WholeTiny, true);
  Scene scene;
  std::vector<float> progress;
  ASSERT_TRUE(refine_frames(
                  path, {10, 14}, detector, kNoCancel, [&](float p) { progress.push_back(p); },
                  scene.next())
                  .has_value());
  ASSERT_EQ(progress.size(), 25u);
  EXPECT_FLOAT_EQ(progress[0], 0.808f);
  EXPECT_FLOAT_EQ(progress[1], 0.816f);
  EXPECT_EQ(progress.back(), 1.0f);
}

TEST(BallRefineAcross, TwoRefinersFromFourUsableCores) {
  for (const auto& [cores, refiners] : {std::pair{0, 1u}, std::pair{1, 1u}, std::pair{2, 1u},
                                        std::pair{3, 1u}, std::pair{4, 2u}, std::pair{64, 2u}}) {
    EXPECT_EQ(refiners_for_cores(cores), refiners) << cores << " cores";
  }
}

// Side by side, the refiners find what one refiner finds, in the same order, with the frames
// asked for once each in window order and the progress counting up as before.
TEST(BallRefineAcross, ThreeRefinersRefineAsOne) {
  const auto path = first_path(30);
  for (const bool rescue : {false, true}) {
    SCOPED_TRACE(rescue ? "rescue on" : "rescue off");
    BallDetector detector = open(TileInference::WholeTiny, true);
    if (rescue) detector.rescue = Rescue::On;
    Scene one_scene;
    std::vector<float> one_progress;
    const auto one = refine_frames(
        path, {10, 14}, detector, kNoCancel, [&](float p) { one_progress.push_back(p); },
        one_scene.next());
    ASSERT_TRUE(one.has_value()) << one.error().text();
    Scene three_scene;
    std::vector<float> three_progress;
    const auto three = refine_across(
        path, {10, 14}, detector, kNoCancel, [&](float p) { three_progress.push_back(p); },
        three_scene.next(), 3);
    ASSERT_TRUE(three.has_value()) << three.error().text();
    EXPECT_EQ(*three, *one);
    EXPECT_EQ(three_scene.requested, one_scene.requested);
    EXPECT_EQ(three_progress, one_progress);
  }
}

// A failure is the one of the lowest window index, whichever refiner meets it first; a cancel
// ends the pass as Cancelled.
TEST(BallRefineAcross, TheLowestFailingFrameEndsThePass) {
  auto path = first_path(30);
  path[12].reset();  // the crop of index 12 finds a gap in the path
  BallDetector detector = open(TileInference::WholeTiny, true);
  for (const std::size_t refiners : {1u, 2u, 3u}) {
    SCOPED_TRACE(refiners);
    Scene scene;
    const NextFrame frames = [&, inner = scene.next()](std::size_t i) {
      if (i == 9 || i == 16)
        return std::expected<cv::Mat, MediaError>(
            std::unexpected(MediaError::process("frame " + std::to_string(i))));
      return inner(i);
    };
    EXPECT_EQ(refine_across(path, {10, 14}, detector, kNoCancel, nullptr, frames, refiners).error(),
              MediaError::process("frame 9"));
    Scene gap;
    EXPECT_EQ(
        refine_across(path, {10, 14}, detector, kNoCancel, nullptr, gap.next(), refiners).error(),
        MediaError::process("The initial ball path is discontinuous"));

    std::atomic<bool> cancel{false};
    Scene cancelled;
    const auto stopped = refine_across(
        first_path(30), {10, 14}, detector, cancel, [&](float) { cancel = true; }, cancelled.next(),
        refiners);
    ASSERT_FALSE(stopped.has_value());
    EXPECT_TRUE(stopped.error().is_cancelled());
    EXPECT_LT(cancelled.requested.size(), 27u);
  }
}

// The pipelined form over the small fixture clip.
class BallRefineVideo : public ::testing::Test {
 protected:
  BallRefineVideo() : detector(open(TileInference::Single, false)) {
    const auto& fixture = test::small_match_fixture();
    key = test::window_key(fixture, 20, 30);
    const auto labels = test::read_labels(fixture.labels);
    path.resize(30);
    for (std::size_t i = 8; i <= 12; ++i) {
      const auto label = labels.find(20 + static_cast<std::int64_t>(i));
      if (label != labels.end()) path[i] = SolvedSample{label->second, 0.9, BallStatus::Seen};
    }
  }
  VideoFrames frames(ScanMode mode) {
    auto source = VideoFrames::for_mode("ffmpeg", test::small_match_fixture().analysis, key, mode);
    EXPECT_TRUE(source.has_value()) << source.error().text();
    return std::move(*source);
  }

  BallDetector detector;
  ScanKey key;
  std::vector<std::optional<SolvedSample>> path;
};

TEST_F(BallRefineVideo, PipelinedAndSequentialRefineAlike) {
  ASSERT_TRUE(path[8] && path[12]);
  VideoFrames source = frames(ScanMode::Full);
  auto sequential = refine(source, key, path, {8, 12}, detector, kNoCancel, nullptr);
  ASSERT_TRUE(sequential.has_value()) << sequential.error().text();
  auto pipelined = refine_pipelined(frames(ScanMode::FullPipelined), key, path, {8, 12}, detector,
                                    kNoCancel, nullptr, 2);
  ASSERT_TRUE(pipelined.has_value()) << pipelined.error().text();
  EXPECT_EQ(*sequential, *pipelined);
  EXPECT_FALSE(sequential->detections.empty());
  EXPECT_LE(sequential->detections.back().first, 24u);
}

TEST_F(BallRefineVideo, CancelEndsThePipelinedPassAndItsDecoder) {
  VideoFrames source = frames(ScanMode::FullPipelined);
  const pid_t ffmpeg = source.child_pid();
  std::atomic<bool> cancel{false};
  int calls = 0;
  const auto refined = refine_pipelined(
      std::move(source), key, path, {8, 12}, detector, cancel,
      [&](float) {
        if (++calls == 3) cancel = true;
      },
      1);
  ASSERT_FALSE(refined.has_value());
  EXPECT_TRUE(refined.error().is_cancelled());
  EXPECT_EQ(calls, 3);
  EXPECT_TRUE(::kill(ffmpeg, 0) != 0 && errno == ESRCH);
}

}  // namespace
}  // namespace kestrova::media::ball
