#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include "media/ball/backend_error.hpp"
#include "media/ball/detection.hpp"
#include "media/ball/stage_timings.hpp"

namespace kestrova::media::ball {
namespace {

namespace json = project::json;

Detection at(double x, double y, double score = 0.5) {
  return {{x, y}, 10.0, score};
}

CameraStep pan(double tx) {
  return {Affine::translation(tx, 0.0), false};
}
CameraStep cut() {
  return {Affine::identity(), true};
}

TEST(AffineTest, ComposeAppliesTheOtherFirst) {
  const Affine scale{{2.0, 0.0, 0.0, 0.0, 3.0, 0.0}};
  const Affine shift = Affine::translation(5.0, -1.0);
  const auto p = std::array<double, 2>{1.0, 2.0};
  EXPECT_EQ(scale.compose(shift).apply(p), scale.apply(shift.apply(p)));
  EXPECT_EQ(scale.compose(shift).apply(p), (std::array<double, 2>{12.0, 3.0}));
  EXPECT_EQ(shift.compose(scale).apply(p), (std::array<double, 2>{7.0, 5.0}));
}

TEST(CandidatesTest, NeedsOneStepPerDetectionList) {
  EXPECT_FALSE(Candidates::create({{}, {}}, {cut()}).has_value());
  const auto empty = Candidates::create({}, {});
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->frames.empty());
  EXPECT_TRUE(empty->camera.empty());
}

TEST(CandidatesTest, PanKeepsAStillBallAtOneStablePosition) {
  // The camera pans so that the scene moves +10 px per frame; a ball lying still on the pitch
  // moves with it in frame pixels.
  std::vector<std::vector<Detection>> detections;
  std::vector<CameraStep> steps;
  for (int k = 0; k < 5; ++k) {
    detections.push_back({at(100.0 + 10.0 * k, 50.0)});
    steps.push_back(k == 0 ? cut() : pan(10.0));
  }
  const auto set = Candidates::create(detections, steps);
  ASSERT_TRUE(set.has_value());
  for (std::size_t k = 0; k < 5; ++k) {
    EXPECT_DOUBLE_EQ(set->camera[k].to_reference.m[2], -10.0 * static_cast<double>(k));
    EXPECT_DOUBLE_EQ(set->camera[k].from_reference.m[2], 10.0 * static_cast<double>(k));
    EXPECT_EQ(set->frames[k][0].stable, (std::array<double, 2>{100.0, 50.0}));
    EXPECT_FALSE(set->frames[k][0].parked);
  }
  EXPECT_FALSE(set->camera[0].cut);
}

TEST(CandidatesTest, CutInheritsThePreviousTransform) {
  const auto set = Candidates::create({{}, {}, {}, {}}, {cut(), pan(10.0), cut(), pan(4.0)});
  ASSERT_TRUE(set.has_value());
  EXPECT_FALSE(set->camera[0].cut);
  EXPECT_TRUE(set->camera[2].cut);
  EXPECT_EQ(set->camera[2].to_reference, set->camera[1].to_reference);
  EXPECT_DOUBLE_EQ(set->camera[3].to_reference.m[2], -14.0);
}

TEST(CandidatesTest, DegenerateStepsCountOnlyInsideAShot) {
  const CameraStep flat{Affine{{0.0, 0.0, 0.0, 0.0, 0.0, 0.0}}, false};
  const CameraStep nan_step{
      Affine{{std::numeric_limits<double>::quiet_NaN(), 0.0, 0.0, 0.0, 1.0, 0.0}}, false};
  struct Case {
    std::vector<CameraStep> steps;
    bool usable;
  };
  const std::vector<Case> cases = {
      {{flat, pan(1.0)}, true},                               // first frame: ignored
      {{cut(), CameraStep{flat.from_previous, true}}, true},  // a cut: ignored
      {{cut(), flat}, false},
      {{cut(), nan_step}, false},
      {{cut(), CameraStep{Affine{{1e-7, 0.0, 0.0, 0.0, 1e-6, 0.0}}, false}}, false},  // 1e-13
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::vector<std::vector<Detection>> detections(cases[i].steps.size());
    EXPECT_EQ(Candidates::create(detections, cases[i].steps).has_value(), cases[i].usable)
        << "case " << i;
  }
}

TEST(CandidatesTest, AddReplacesOnlyABetterNearbyDetection) {
  struct Case {
    double distance;
    double score;
    std::size_t count;
    bool replaced;
  };
  const std::vector<Case> cases = {
      {5.9, 0.5, 2, false},  // as good: unchanged
      {5.9, 0.6, 2, true},   // better: replaces in place
      {6.0, 0.9, 3, false},  // not nearer than 6 px: appended
  };
  for (const auto& c : cases) {
    auto set = Candidates::create({{at(0.0, 0.0, 0.9), at(100.0, 100.0, 0.5)}}, {pan(7.0)});
    ASSERT_TRUE(set.has_value());
    set->frames[0][1].parked = true;
    set->add(0, at(100.0 + c.distance, 100.0, c.score));
    const auto& list = set->frames[0];
    ASSERT_EQ(list.size(), c.count) << c.distance;
    EXPECT_EQ(list[0].detection, at(0.0, 0.0, 0.9));
    EXPECT_DOUBLE_EQ(list[1].detection.score, c.replaced ? c.score : 0.5);
    if (c.replaced) {
      EXPECT_FALSE(list[1].parked);
      EXPECT_EQ(list[1].stable, (std::array<double, 2>{100.0 + c.distance, 100.0}));
    } else {
      EXPECT_TRUE(list[1].parked);
    }
    if (c.count == 3) {
      EXPECT_EQ(list[2].detection, at(100.0 + c.distance, 100.0, c.score));
    }
  }
}

TEST(CandidatesTest, AddPlacesTheDetectionThroughItsFrame) {
  auto set = Candidates::create({{}, {}}, {cut(), pan(10.0)});
  ASSERT_TRUE(set.has_value());
  set->add(1, at(50.0, 20.0));
  ASSERT_EQ(set->frames[1].size(), 1u);
  EXPECT_EQ(set->frames[1][0].stable, (std::array<double, 2>{40.0, 20.0}));
}

// A candidate set of `frames` frames in which a still object lies at (500, 500) in `present`
// frames from the start; every frame also has a moving ball.
Candidates still_object(std::size_t frames, std::size_t present) {
  std::vector<std::vector<Detection>> detections(frames);
  std::vector<CameraStep> steps(frames, pan(0.0));
  for (std::size_t k = 0; k < frames; ++k) {
    detections[k].push_back(at(10.0 * static_cast<double>(k), 100.0));
    if (k < present) detections[k].push_back(at(500.0 + 0.1 * static_cast<double>(k % 3), 500.0));
  }
  return *Candidates::create(detections, steps);
}

TEST(CandidatesTest, MarkParkedNeedsSixtyFramesInTheWindow) {
  struct Case {
    std::size_t frames;
    std::size_t present;
    std::array<double, 2> seed;
    bool parked;
  };
  const std::vector<Case> cases = {
      {59, 59, {0.0, 0.0}, false},  // a clip shorter than 60 frames
      {101, 60, {0.0, 0.0}, true},  // 60 of the 101 frames around frame 50
      {101, 59, {0.0, 0.0}, false},     {101, 101, {480.0, 490.0}, false},  // within 30 of the seed
      {101, 101, {470.0, 500.0}, true},                                     // 30 away
  };
  for (const auto& c : cases) {
    auto set = still_object(c.frames, c.present);
    set.mark_parked(c.seed);
    const std::size_t frame = std::min<std::size_t>(50, c.present - 1);
    EXPECT_EQ(set.frames[frame][1].parked, c.parked) << c.frames << " " << c.present;
    EXPECT_FALSE(set.frames[frame][0].parked);
  }
}

TEST(CandidatesTest, MarkParkedWindowIsClippedAtTheEnds) {
  // Present in frames 0..59 of 200: frame i's window reaches back to max(i - 50, 0) and on to
  // i + 50, so it holds all 60 from frame 9 to frame 50.
  auto set = still_object(200, 60);
  set.mark_parked({0.0, 0.0});
  EXPECT_FALSE(set.frames[8][1].parked);
  EXPECT_TRUE(set.frames[9][1].parked);
  EXPECT_TRUE(set.frames[50][1].parked);
  EXPECT_FALSE(set.frames[51][1].parked);
}

TEST(NormalizeTest, DividesAndClamps) {
  EXPECT_EQ(normalize({960.0, 270.0}, 1920, 1080), (project::Vec2Norm{0.5f, 0.25f}));
  EXPECT_EQ(normalize({-5.0, 2000.0}, 1920, 1080), (project::Vec2Norm{0.0f, 1.0f}));
}

TEST(DetectionJsonTest, WritesAndReadsTheCacheForms) {
  const Detection d{{12.5, 3.0}, 8.25, 0.75};
  EXPECT_EQ(json::write_value(d), R"({"pos":[12.5,3.0],"width":8.25,"score":0.75})");
  EXPECT_EQ(json::read_text<Detection>(json::write_value(d)), d);
  EXPECT_EQ(json::read_text<Detection>(R"([[12.5,3],8.25,0.75])"), d);
  EXPECT_EQ(json::read_text<Detection>(R"({"score":0.75,"extra":1,"width":8.25,"pos":[12.5,3]})"),
            d);

  const CameraStep step{Affine::identity(), false};
  EXPECT_EQ(json::write_value(step),
            R"({"from_previous":[[1.0,0.0,0.0],[0.0,1.0,0.0]],"cut":false})");
  EXPECT_EQ(json::read_text<CameraStep>(json::write_value(step)), step);
  EXPECT_EQ(json::read_text<CameraStep>(R"([[[1,0,0],[0,1,0]],false])"), step);

  const std::vector<std::pair<std::uint64_t, Detection>> pairs = {{7, d}};
  EXPECT_EQ(json::write_value(pairs), R"([[7,{"pos":[12.5,3.0],"width":8.25,"score":0.75}]])");
  EXPECT_EQ(
      (json::read_text<std::vector<std::pair<std::uint64_t, Detection>>>(json::write_value(pairs))),
      pairs);
}

TEST(DetectionJsonTest, RejectsWrongShapes) {
  struct Case {
    const char* text;
    const char* message;
  };
  const std::vector<Case> detection_cases = {
      {R"({"pos":[1,2],"width":3})", "missing field `score`"},
      {R"({"pos":[1,2,3],"width":3,"score":1})", "array of 2 elements"},
      {R"({"pos":[1,2],"width":3,"score":1,"score":2})", "duplicate"},
      {R"("ball")", "struct Detection"},
  };
  for (const auto& c : detection_cases) {
    const auto r = json::read_text<Detection>(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_THAT(r.error().message, ::testing::HasSubstr(c.message)) << c.text;
  }
  EXPECT_THAT(json::read_text<CameraStep>(R"(7)").error().message,
              ::testing::HasSubstr("struct CameraStep"));
  EXPECT_FALSE(json::read_text<CameraStep>(R"({"from_previous":[[1,0,0]],"cut":true})"));
  EXPECT_THAT((json::read_text<std::pair<std::uint64_t, Detection>>(R"([1])").error().message),
              ::testing::HasSubstr("a tuple of size 2"));
}

TEST(DetectionJsonTest, NonFiniteIsWrittenAsNullAndThenUnreadable) {
  const Detection d{{std::numeric_limits<double>::infinity(), 1.0}, 2.0, 0.5};
  const auto text = json::write_value(d);
  EXPECT_EQ(text, R"({"pos":[null,1.0],"width":2.0,"score":0.5})");
  EXPECT_FALSE(json::read_text<Detection>(text).has_value());
}

TEST(BackendErrorTest, EveryForeignErrorBecomesAProcessError) {
  const cv::Exception bad_arg(cv::Error::StsBadArg, "bad size", "f", "file.cpp", 1);
  EXPECT_THAT(
      backend_error(bad_arg).text(),
      ::testing::AllOf(::testing::StartsWith("Process error: "), ::testing::HasSubstr("bad size"),
                       ::testing::EndsWith(" (code: StsBadArg, -5)")));
  const cv::Exception assertion(cv::Error::StsAssert, "x > 0", "f", "file.cpp", 1);
  EXPECT_THAT(backend_error(assertion).text(), ::testing::EndsWith(" (code: StsAssert, -215)"));
  const cv::Exception unnamed(-100, "odd", "f", "file.cpp", 1);
  EXPECT_THAT(backend_error(unnamed).text(), ::testing::EndsWith(" (code: -100)"));

  EXPECT_EQ(backend_error(ort::Error{"Invalid model"}), MediaError::process("Invalid model"));
  EXPECT_EQ(backend_error(PoisonedLock{}),
            MediaError::process("poisoned lock: another task failed inside"));
  EXPECT_EQ(backend_error(std::string_view("plain")), MediaError::process("plain"));
  EXPECT_EQ(backend_error(json::Error{"expected value", 1, 2}),
            MediaError::process(json::Error{"expected value", 1, 2}.text()));
}

TEST(BackendErrorTest, OpenCvCodeNamesCoverBothRanges) {
  struct Case {
    int code;
    const char* name;
  };
  const std::vector<Case> cases = {{0, "StsOk"},
                                   {-1, "StsBackTrace"},
                                   {-31, "StsFilterOffsetErr"},
                                   {-32, ""},
                                   {-200, ""},
                                   {-201, "StsBadSize"},
                                   {-215, "StsAssert"},
                                   {-223, "OpenCLNoAMDBlasFft"},
                                   {-224, ""},
                                   {1, ""}};
  for (const auto& c : cases) EXPECT_EQ(opencv_code_name(c.code), c.name) << c.code;
}

TEST(BackendErrorTest, CatchBackendStopsExceptions) {
  const auto r = catch_backend([]() -> std::expected<int, MediaError> {
    CV_Assert(1 + 1 == 3);
    return 1;
  });
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error().text(), ::testing::EndsWith("(code: StsAssert, -215)"));
  const auto alloc =
      catch_backend([]() -> std::expected<int, MediaError> { throw std::bad_alloc(); });
  ASSERT_FALSE(alloc.has_value());
  EXPECT_EQ(alloc.error(), MediaError::process(std::bad_alloc().what()));
}

TEST(StageTimingsTest, ReportDividesByTheFrameCount) {
  StageTimings timings;
  for (const auto& row : timings.report(10)) EXPECT_EQ(row, StageTime{});
  timings.add(Stage::Detect, std::chrono::nanoseconds(2'500'000'000));
  const auto none = timings.report(0);
  EXPECT_EQ(none[2], (StageTime{1, 2.5, 2500.0}));
  EXPECT_EQ(timings.report(100)[2], (StageTime{1, 2.5, 25.0}));
  EXPECT_EQ(none[0], StageTime{});
  EXPECT_EQ(json::write_value(timings.report(100)[2]),
            R"({"calls":1,"seconds":2.5,"ms_per_frame":25.0})");
}

TEST(StageTimingsTest, RecordsFromSeveralThreads) {
  StageTimings timings;
  auto work = [&] {
    for (int i = 0; i < 1000; ++i) timings.record(Stage::Camera, StageTimings::Clock::now());
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  const auto rows = timings.report(1);
  EXPECT_EQ(rows[1].calls, 2000u);
  EXPECT_GE(rows[1].seconds, 0.0);
  EXPECT_EQ(rows[3].calls, 0u);
}

}  // namespace
}  // namespace kestrova::media::ball
