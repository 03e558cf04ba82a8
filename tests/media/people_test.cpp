#include <gtest/gtest.h>

#include <atomic>
#include <limits>

#include <opencv2/imgproc.hpp>

#include "ball_support.hpp"
#include "media/ball/people.hpp"
#include "media/ball/people_detector.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrova::test {
namespace {

namespace ball = media::ball;
using project::PersonBox;
using project::PitchShot;

constexpr project::FrameRate k25{25, 1};

TEST(PeopleStripes, FramesSixteenApartShareALock) {
  struct Case {
    std::int64_t frame;
    const char* name;
  };
  for (const Case& c :
       {Case{3, "stripe-3.lock"}, Case{19, "stripe-3.lock"}, Case{4, "stripe-4.lock"},
        Case{-1, "stripe-15.lock"}, Case{-16, "stripe-0.lock"},
        Case{std::numeric_limits<std::int64_t>::min(), "stripe-0.lock"}}) {
    EXPECT_EQ(ball::stripe_lock_name(c.frame), c.name) << c.frame;
  }
}

PitchShot saved_shot(bool coverage, std::vector<std::uint64_t> crops) {
  PitchShot s;
  s.start = project::Ticks::from_frame(10, k25);
  s.fps = k25;
  s.camera.assign(5, {1, 0, 0, 0, 1, 0});
  s.people = {{}, {{{5, 5}, 2, 4, 0.9f}}, {{{6, 6}, 2, 4, 0.9f}}, {}};  // shorter than camera
  s.crop_frames = std::move(crops);
  s.people_coverage_known = coverage;
  return s;
}

TEST(PeopleSavedBoxes, ServeWhereTheBallScanSawTheWholeFrame) {
  struct Case {
    const char* name;
    PitchShot shot;
    std::int64_t frame;
    std::optional<std::size_t> boxes;  // none: no saved boxes
  };
  const std::vector<Case> cases = {
      {"known coverage, no people", saved_shot(true, {}), 10, 0},
      {"known coverage, people", saved_shot(true, {}), 11, 1},
      {"a crop frame is detected", saved_shot(true, {1}), 11, std::nullopt},
      {"outside the shot", saved_shot(true, {}), 9, std::nullopt},
      {"beyond the people list", saved_shot(true, {}), 14, std::nullopt},
      {"unknown coverage without crops", saved_shot(false, {}), 11, std::nullopt},
      {"unknown coverage, crops elsewhere, people", saved_shot(false, {3}), 11, 1},
      {"unknown coverage, crops elsewhere, no people", saved_shot(false, {3}), 10, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::vector<PitchShot> shots = {c.shot};
    const auto* boxes = ball::saved_boxes(shots, project::Ticks::from_frame(c.frame, k25));
    ASSERT_EQ(boxes != nullptr, c.boxes.has_value()) << c.name;
    if (boxes) {
      EXPECT_EQ(boxes->size(), *c.boxes) << c.name;
    }
  }
}

struct PeopleMeasure : ::testing::Test {
  TempDir dir;
  ball::Cache cache{dir / "cache"};
  ball::PeopleScanRequest request;
  std::vector<std::uint8_t> bytes;
  cv::Mat image;

  void SetUp() override {
    request.media.width = 1280;
    request.media.height = 720;
    request.media.fps = k25;
    request.model = model_path("yolox_s.onnx");
    request.runtime_library = ort_library();
    image = pitch(1280, 720);
    draw_figure(image, 300, 400, 70, cv::Scalar(40, 40, 215));
    draw_figure(image, 900, 500, 80, cv::Scalar(215, 70, 40));
    cv::Mat rgb;
    cv::cvtColor(image, rgb, cv::COLOR_BGR2RGB);
    bytes.assign(rgb.data, rgb.data + rgb.total() * 3);
  }
};

TEST_F(PeopleMeasure, StoredRecordsAreReturnedWithoutLocking) {
  // A set cancel flag makes every lock attempt fail: these answers take none.
  const std::atomic<bool> cancel{true};
  const ball::Measured final_record{{{{1, 2}, 3, 4, 0.5f}}, {std::nullopt}, false};
  ASSERT_TRUE(cache.store_frame(5, final_record));
  for (const bool refine : {false, true}) {
    const auto m = ball::measured(request, cache, 5, bytes, image, cancel, refine);
    ASSERT_TRUE(m);
    EXPECT_EQ(*m, final_record);
  }
  const ball::Measured pending{{{{1, 2}, 3, 4, 0.5f}}, {}, true};
  ASSERT_TRUE(cache.store_frame(6, pending));
  const auto unrefined = ball::measured(request, cache, 6, bytes, image, cancel, false);
  ASSERT_TRUE(unrefined);
  EXPECT_EQ(*unrefined, pending);
  const auto refined = ball::measured(request, cache, 6, bytes, image, cancel, true);
  ASSERT_FALSE(refined);
  EXPECT_TRUE(refined.error().is_cancelled());
}

TEST_F(PeopleMeasure, SavedBoxesStandInForDetection) {
  request.model = "/nonexistent/model.onnx";  // any detection would fail
  PitchShot shot = saved_shot(true, {});
  request.saved_shots = {shot};
  const std::atomic<bool> idle{false};
  const auto m = ball::measured(request, cache, 10, bytes, image, idle, true);
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(*m, ball::Measured{});
  EXPECT_EQ(*cache.frame(10), ball::Measured{});
  const auto detected = ball::measured(request, cache, 20, bytes, image, idle, false);
  ASSERT_FALSE(detected);
  EXPECT_FALSE(*cache.frame(20));
}

TEST_F(PeopleMeasure, DetectedUnrefinedThenRefinedKeepingFootPoints) {
  const std::atomic<bool> idle{false};
  const auto first = ball::measured(request, cache, 7, bytes, image, idle, false);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_TRUE(first->pending_refinement);
  ASSERT_EQ(first->boxes.size(), 2u);
  EXPECT_EQ(first->shirts.size(), 2u);

  // A stored pending record whose first box a window detection beats: the box is replaced but
  // keeps the stored foot point, from which player ids are made.
  ball::Measured stored = *first;
  stored.boxes[0].feet.x += 3.0f;
  stored.boxes[0].score = 0.51f;
  ASSERT_TRUE(cache.store_frame(7, stored));
  const auto refined = ball::measured(request, cache, 7, bytes, image, idle, true);
  ASSERT_TRUE(refined) << refined.error().text();
  EXPECT_FALSE(refined->pending_refinement);
  ASSERT_GE(refined->boxes.size(), 2u);
  EXPECT_EQ(refined->boxes[0].feet, stored.boxes[0].feet);
  EXPECT_GT(refined->boxes[0].score, 0.51f);
  EXPECT_EQ(refined->boxes[1].feet, stored.boxes[1].feet);
  EXPECT_EQ(refined->shirts.size(), refined->boxes.size());
  EXPECT_EQ(*cache.frame(7), *refined);
}

ball::Frame frame_of(std::vector<PersonBox> boxes, ball::Affine camera = {}) {
  ball::Measured m;
  m.shirts.assign(boxes.size(), std::nullopt);
  m.boxes = std::move(boxes);
  return {std::move(m), camera};
}

TEST(PeopleScene, AnalyseGivesOneShotWithRebasedCamerasAndTheRightScale) {
  ball::PeopleScanRequest request;
  request.media.height = 720;
  request.media.fps = k25;
  request.time = project::Ticks::from_frame(101, k25);
  ball::Scene scene;
  scene.start = 100;
  scene.frames.push_back(frame_of({}, ball::Affine::translation(-4, 0)));
  scene.frames.push_back(frame_of({}, ball::Affine::identity()));
  scene.frames.push_back(frame_of({}, ball::Affine::translation(5, 2)));
  const project::KitPair kits{{{1, 2, 3}, {4, 5, 6}}};

  struct Case {
    const char* name;
    std::vector<PitchShot> saved;
    ball::Affine first_camera;
    project::ShotScale scale;
    std::array<float, 6> last_camera;
  };
  PitchShot fitted = saved_shot(true, {});
  fitted.start = project::Ticks::from_frame(100, k25);
  fitted.scale = {0.2f, 10.0f, 0.5f};
  PitchShot fallback = fitted;
  fallback.scale = project::ShotScale::fallback(720);
  const std::vector<Case> cases = {
      {"saved scale covering the time",
       {fitted},
       ball::Affine::translation(-4, 0),
       fitted.scale,
       {1, 0, 9, 0, 1, 2}},
      {"a saved fallback scale is passed over",
       {fallback},
       ball::Affine::translation(-4, 0),
       project::ShotScale::fallback(720),
       {1, 0, 9, 0, 1, 2}},
      {"a singular first camera leaves the cameras on the pivot",
       {},
       ball::Affine{{0, 0, 0, 0, 0, 0}},
       project::ShotScale::fallback(720),
       {1, 0, 5, 0, 1, 2}},
  };
  for (const Case& c : cases) {
    request.saved_shots = c.saved;
    scene.frames.front().camera = c.first_camera;
    for (const bool snapshot : {true, false}) {
      std::optional<project::KitPair> mine = kits;
      const auto [analysis, samples] = scene.analyse(request, mine, {}, snapshot);
      ASSERT_EQ(analysis.shots.size(), 1u) << c.name;
      const auto& shot = analysis.shots[0];
      EXPECT_EQ(shot.start, project::Ticks::from_frame(100, k25)) << c.name;
      EXPECT_EQ(shot.scale, c.scale) << c.name;
      EXPECT_EQ(shot.frame_count, 3u) << c.name;
      ASSERT_EQ(shot.camera.size(), 3u) << c.name;
      EXPECT_EQ(shot.camera[2], c.last_camera) << c.name;
      // No samples and none before: the kits stay.
      EXPECT_TRUE(samples.empty());
      EXPECT_EQ(mine, kits);
      EXPECT_EQ(analysis.kits, kits);
      // Without wide frames even the whole-shot analysis is a snapshot.
      EXPECT_TRUE(shot.on_demand) << c.name;
    }
  }
  // Prior samples but none of its own: no fit either.
  std::optional<project::KitPair> none;
  const std::vector<project::ShirtSample> prior = {{1, 1, 1}, {2, 2, 2}};
  EXPECT_FALSE(scene.analyse(request, none, prior, true).first.kits);
}

}  // namespace
}  // namespace kestrova::test
