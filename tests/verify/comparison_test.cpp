#include "verify/comparison.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/clip_25fps.hpp"
#include "tests/support/json_cases.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "verify/ball_reports.hpp"

namespace kestrova::app::comparison {
namespace {

namespace json = project::json;
using project::BallStatus;
using project::Ticks;
using test::keys_of;
using ::testing::ElementsAre;
using ::testing::StartsWith;

const project::MediaAsset kFixture = test::clip_25fps(project::Uuid::nil());
// The first 15 seconds, as the accuracy clicks are tracked.
constexpr project::TimeRange kRange{Ticks(0), Ticks(1'350'000)};

project::BallSample sample(std::int64_t frame, float x, BallStatus status = BallStatus::Seen) {
  project::BallSample s;
  s.time = Ticks::from_frame(frame, kFixture.fps);
  s.pos = {x, 0.5f};
  s.status = status;
  return s;
}

// The guided track and the labels of one case: labels at (960, 540) on frames 40 … 69, the click
// at frame 50 (ten labels before it, twenty from it on), and a Seen sample on the ball at each.
struct Scene {
  Labels labels;
  project::BallTrack guided;
  std::int64_t click_frame = 50;
  project::TimeRange range = kRange;

  Scene() {
    for (std::int64_t frame = 40; frame < 70; ++frame) {
      labels.labels[frame] = {960.0, 540.0};
      guided.samples.push_back(sample(frame, 0.5f));
    }
  }
  void drop(std::int64_t frame) {
    std::erase_if(guided.samples,
                  [&](const auto& s) { return s.time == Ticks::from_frame(frame, kFixture.fps); });
  }
  // Moves the sample of a frame to x (a fraction of the width) with the status.
  void move(std::int64_t frame, float x, BallStatus status) {
    drop(frame);
    guided.samples.push_back(sample(frame, x, status));
    std::ranges::sort(guided.samples, {}, &project::BallSample::time);
  }
};

// 30 px to the right of the labels (1/64 of the width, exact in floats).
constexpr float k30Px = 0.5f + 30.0f / 1920.0f;

TEST(LabelledGate, CountsEachSideOfTheClickAgainstItsOwnRatio) {
  struct Case {
    const char* name;
    std::function<void(Scene&)> change;
    LabelledGate expected;
    bool passed;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"every label on the ball", [](Scene&) {}, {{10, 10, 0}, {20, 20, 0}}, true},
      {"exactly 20 px is on the ball",
       [](Scene& s) {
         s.labels.labels[41] = {960.0, 560.0};
       },
       {{10, 10, 0}, {20, 20, 0}},
       true},
      {"a labelled frame before the click without a sample lowers the ratio",
       [](Scene& s) { s.drop(45); },
       {{10, 9, 0}, {20, 20, 0}},
       true},
      {"below 85 % before the click",
       [](Scene& s) {
         s.drop(44);
         s.drop(45);
       },
       {{10, 8, 0}, {20, 20, 0}},
       false},
      {"one miss in twenty after the click keeps 95 %",
       [](Scene& s) { s.drop(60); },
       {{10, 10, 0}, {20, 19, 0}},
       true},
      {"below 95 % after the click",
       [](Scene& s) {
         s.drop(50);
         s.drop(60);
       },
       {{10, 10, 0}, {20, 18, 0}},
       false},
      {"an Estimated sample off the ball only lowers the ratio",
       [](Scene& s) { s.move(45, k30Px, BallStatus::Estimated); },
       {{10, 9, 0}, {20, 20, 0}},
       true},
      {"an Uncertain sample off the ball only lowers the ratio",
       [](Scene& s) { s.move(65, k30Px, BallStatus::Uncertain); },
       {{10, 10, 0}, {20, 19, 0}},
       true},
      {"a Seen sample off the ball fails its side",
       [](Scene& s) { s.move(45, k30Px, BallStatus::Seen); },
       {{10, 9, 1}, {20, 20, 0}},
       false},
      {"a Seen sample at no distance is neither on nor off the ball",
       [&](Scene& s) { s.move(45, nan, BallStatus::Seen); },
       {{10, 9, 0}, {20, 20, 0}},
       true},
      {"every label after the click frame leaves nothing before it",
       [](Scene& s) { s.click_frame = 40; },
       {{0, 0, 0}, {30, 30, 0}},
       false},
      {"labels outside the range are not counted",
       [](Scene& s) {
         s.range = {Ticks::from_frame(45, kFixture.fps), Ticks::from_frame(60, kFixture.fps)};
         s.drop(40);  // before the range
         s.drop(69);  // after it
       },
       {{5, 5, 0}, {10, 10, 0}},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    c.change(scene);
    const LabelledGate gate =
        labelled_gate(scene.guided, kFixture, scene.labels, scene.click_frame, scene.range);
    EXPECT_EQ(gate, c.expected);
    EXPECT_EQ(gate.passed(), c.passed);
  }
}

TEST(ParityGate, NeedsSomethingComparedAndNinetyEightPercentMatched) {
  EXPECT_FALSE(parity_passed(parity(project::BallTrack{}, project::BallTrack{}, 1920, 1080)));
  struct Case {
    std::uint64_t matched;
    std::uint64_t compared;
    bool passed;
  };
  for (const Case c :
       {Case{98, 100, true}, Case{49, 50, true}, Case{97, 100, false}, Case{0, 1, false}}) {
    SCOPED_TRACE(testing::Message() << c.matched << "/" << c.compared);
    EXPECT_EQ(parity_passed(Parity{c.matched, c.compared, 0, 0, {}}), c.passed);
  }
}

TEST(ComparisonReport, KeysInByteOrderAndTheGuidedModeByName) {
  Report report;
  report.mode = media::ball::ScanMode::GuidedConservative;
  report.passed = false;
  report.cases.push_back(Comparison{
      .name = "T2",
      .seconds = 0.88,
      .full_seconds = 12.5,
      .guided_seconds = 4.25,
      .parity = Parity{370, 375, 2, 0, {1.0, 2.5}},
      .full_labels = Score{22, 21, 1, 0, 0, 2.5},
      .guided_labels = Score{22, 20, 1, 1, 1, std::nullopt},
  });

  test::TempDir dir;
  ASSERT_TRUE(write_report(dir / "report.json", to_json(report)).has_value());
  const std::string text = dir.read("report.json");
  EXPECT_NE(text.back(), '\n');
  const auto parsed = json::parse(text);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_THAT(keys_of(*parsed), ElementsAre("cases", "mode", "passed"));
  EXPECT_EQ(parsed->find("mode")->string(), "GuidedConservative");
  EXPECT_EQ(json::write(*parsed->find("passed")), "false");
  const json::Value& c = parsed->find("cases")->items().at(0);
  EXPECT_THAT(keys_of(c), ElementsAre("full_labels", "full_seconds", "guided_labels",
                                      "guided_seconds", "name", "parity", "seconds"));
  EXPECT_THAT(keys_of(*c.find("parity")),
              ElementsAre("compared", "extra_in_guided", "first_mismatched_seconds", "matched",
                          "missing_from_guided"));
  EXPECT_EQ(json::write(*c.find("parity")),
            R"({"compared":375,"extra_in_guided":0,"first_mismatched_seconds":[1.0,2.5],)"
            R"("matched":370,"missing_from_guided":2})");
  EXPECT_EQ(json::write(*c.find("guided_labels")),
            R"({"labelled":22,"median_on_ball_px":null,"missing":1,"on_ball":20,)"
            R"("seen_wrong":1,"wrong":1})");
  EXPECT_EQ(json::write(*c.find("seconds")), "0.88");
}

// Runs that cannot start: the labels are read first, then the cache folder is made; a tracking run
// that fails (here outside the application tree) ends the mode with its text and no report.
TEST(ComparisonRun, FailuresBeforeTheReportLeaveNoReport) {
  test::ScopedEnv env("KESTROVA_BALL_MODEL", nullptr);
  test::TempDir dir;
  const auto labels = dir.write("labels.json", R"({"labels": {"40": {"x": 960, "y": 540}}})");
  dir.write("file", "not a folder");
  const project::ProjectFolder folder{dir.path()};
  const std::string ffmpeg = "ffmpeg";
  struct Case {
    const char* name;
    std::filesystem::path labels;
    std::filesystem::path cache;
    const char* error_start;
  };
  const Case cases[] = {
      {"missing labels", dir / "none.json", dir / "cache-a", "I/O error: "},
      {"cache below a file", labels, dir / "file" / "cache", "I/O error: "},
      {"tracking outside the application tree", labels, dir / "cache-b" / "runs",
       "Process error: Ball tracking requires the bundled app."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out;
    const auto result = run(folder, kFixture, ffmpeg, c.labels, c.cache, dir / "report.json",
                            media::ball::ScanMode::Guided, out);
    ASSERT_FALSE(result.has_value());
    EXPECT_THAT(result.error(), StartsWith(c.error_start));
    EXPECT_EQ(out.str(), "");
    EXPECT_FALSE(std::filesystem::exists(dir / "report.json"));
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "cache-a"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "cache-b" / "runs"));
}

}  // namespace
}  // namespace kestrova::app::comparison
