#include "verify/ball_verification.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "media/ball/scan.hpp"
#include "project/storage.hpp"
#include "tests/support/match_fixture.hpp"
#include "tests/support/temp_dir.hpp"
#include "verify/compare_path.hpp"

namespace kestrova::app::ball_verification {
namespace {

namespace fs = std::filesystem;
using media::ball::Execution;
using media::ball::ScanMode;
using media::ball::TileInference;
using ::testing::HasSubstr;

// Runs the switch in process; the error text, or "" on success.
std::string run_with(const std::vector<std::string>& args) {
  const std::vector<std::string_view> views(args.begin(), args.end());
  std::ostringstream out;
  const auto result = run(views, out);
  return result ? std::string() : result.error();
}

TEST(BallVerification, ProfilesByName) {
  using T = TileInference;
  using S = ScanMode;
  EXPECT_EQ(Profile{}, (Profile{T::Ladder, S::WholeAlternateFastIo, Execution::CoreMl}));
  const std::pair<const char*, Profile> cases[] = {
      {"single", {T::Single, S::Full, Execution::CoreMl}},
      {"batch", {T::BatchEight, S::Full, Execution::CoreMl}},
      {"pipelined", {T::BatchEight, S::FullPipelined, Execution::CoreMl}},
      {"pipelined-gpu", {T::BatchEight, S::FullPipelined, Execution::CoreMlGpu}},
      {"pipelined-ane", {T::BatchEight, S::FullPipelined, Execution::CoreMlNeuralEngine}},
      {"guided", {T::BatchEight, S::Guided, Execution::CoreMl}},
      {"guided-grid", {T::BatchEight, S::GuidedConservative, Execution::CoreMl}},
      {"guided-pipelined", {T::BatchEight, S::GuidedPipelined, Execution::CoreMl}},
  };
  for (const auto& [name, profile] : cases) EXPECT_EQ(profile_named(name), profile) << name;
  EXPECT_EQ(profile_named("Batch"), std::nullopt);
  EXPECT_EQ(profile_named(""), std::nullopt);
}

// Argument errors come before the project is opened; the others after the fixture checks.
TEST(BallVerification, ArgumentHandling) {
  const auto& fixture = test::full_match_fixture();
  ASSERT_FALSE(fixture.dir.empty());
  test::TempDir dir;
  fs::create_directories(dir / "existing");
  const std::string project = fixture.project.string();
  const std::string labels = fixture.labels.string();
  const std::string small_project = test::small_match_fixture().project.string();
  const std::string nowhere = (dir / "no-project").string();
  const std::string cache = (dir / "cache").string();
  const std::string report = (dir / "report.json").string();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string error;  // a part of the error text
  };
  const Case cases[] = {
      {"four arguments", {"accuracy", project, labels, cache}, std::string(kUsage)},
      {"none", {}, std::string(kUsage)},
      {"seven arguments",
       {"accuracy", nowhere, labels, cache, report, "batch", "extra"},
       "Unrecognized ball tracking verification profile"},
      {"unknown profile",
       {"accuracy", nowhere, labels, cache, report, "turbo"},
       "Unrecognized ball tracking verification profile"},
      {"Core ML units with moment",
       {"moment", nowhere, labels, cache, report, "pipelined-gpu"},
       "Core ML compute unit comparisons use accuracy or speed verification"},
      {"Core ML units with cuts",
       {"cuts", nowhere, labels, cache, report, "pipelined-ane"},
       "Core ML compute unit comparisons use accuracy or speed verification"},
      {"no project", {"accuracy", nowhere, labels, cache, report}, "I/O error: "},
      {"the small fixture",
       {"accuracy", small_project, labels, cache, report},
       "Expected the fixture's 1080p25 analysis copy"},
      {"unknown mode",
       {"sideways", project, labels, cache, report},
       "Expected accuracy, speed, retry, cuts, moment or whole"},
      {"existing cache folder",
       {"accuracy", project, labels, (dir / "existing").string(), report},
       "File exists"},
      {"cache folder without its parent",
       {"moment", project, labels, (dir / "a" / "b").string(), report},
       "No such file or directory"},
      {"labels are read before the cache folder is made",
       {"accuracy", project, (dir / "none.json").string(), cache, report},
       "No such file or directory"},
      {"retry without a legacy track",
       {"retry", project, labels, cache, report},
       "There is no saved legacy track for the fixture clip"},
      {"seven arguments with a speed plan go to the plan",
       {"speed-plan", nowhere, labels, cache, report, "a", "b"},
       "Unknown speed profile"},
      {"whole-clip without a full-scan track",
       {"whole-clip", project, labels, cache, report},
       "The project does not have a completed full-scan track to compare"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(run_with(c.args), HasSubstr(c.error));
    EXPECT_FALSE(fs::exists(cache));
    EXPECT_FALSE(fs::exists(report));
  }
}

TEST(BallVerification, FixtureClipChecks) {
  const auto id = *project::Uuid::parse(kFixtureClipId);
  project::MediaAsset clip;
  clip.id = id;
  clip.analysis_path = "media/match.mp4";
  clip.width = 1920;
  clip.height = 1080;
  clip.fps = {25, 1};
  struct Case {
    const char* name;
    void (*change)(project::MediaAsset&);
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {"the fixture", [](project::MediaAsset&) {}, nullptr},
      {"another clip", [](project::MediaAsset& c) { c.id = project::Uuid::new_v4(); },
       "Fixture clip is missing"},
      {"30 fps",
       [](project::MediaAsset& c) {
         c.fps = {30, 1};
       },
       "Expected the fixture's 1080p25 analysis copy"},
      {"50/2 fps",
       [](project::MediaAsset& c) {
         c.fps = {50, 2};
       },
       "Expected the fixture's 1080p25 analysis copy"},
      {"no analysis copy", [](project::MediaAsset& c) { c.analysis_path.reset(); },
       "Expected the fixture's 1080p25 analysis copy"},
      {"720p", [](project::MediaAsset& c) { c.height = 720; },
       "Expected the fixture's 1080p25 analysis copy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    project::Project doc;
    doc.media.push_back(clip);
    c.change(doc.media.back());
    const auto found = fixture_clip(doc);
    if (c.error == nullptr) {
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(*found, &doc.media.back());
    } else {
      ASSERT_FALSE(found.has_value());
      EXPECT_EQ(found.error(), c.error);
    }
  }
}

// A scan file of the fixture clip with the given window; no detections, no refinements beside it.
fs::path write_scan(const test::TempDir& dir, std::int64_t first, std::uint64_t count) {
  media::ball::BallScan scan;
  scan.key.clip_id = *project::Uuid::parse(kFixtureClipId);
  scan.key.model_hash = "stand-in";
  scan.key.first_frame = first;
  scan.key.count = count;
  scan.key.dims = {1920, 1080};
  scan.key.fps = {25, 1};
  scan.base.resize(count);
  scan.camera.resize(count);
  return dir.write("scan.json", project::json::write(media::ball::to_json(scan)));
}

TEST(ComparePath, RefusesScansOtherThanTheFirstFifteenSecondsAndMissingRefinements) {
  const auto& fixture = test::full_match_fixture();
  ASSERT_FALSE(fixture.dir.empty());
  project::MediaAsset clip;
  clip.id = *project::Uuid::parse(kFixtureClipId);
  clip.width = 1920;
  clip.height = 1080;
  clip.fps = {25, 1};
  struct Case {
    std::int64_t first;
    std::uint64_t count;
    const char* error;
  };
  for (const Case c : {Case{0, 376,
                            "Path comparison requires the fixture's full 15-second "
                            "candidate cache"},
                       Case{1, 375,
                            "Path comparison requires the fixture's full 15-second "
                            "candidate cache"},
                       Case{0, 375, "Missing refinement for a fixture click"}}) {
    SCOPED_TRACE(c.count);
    test::TempDir dir;
    const fs::path scan = write_scan(dir, c.first, c.count);
    const auto compared = compare_path(clip, fixture.labels, scan, dir / "report.json");
    ASSERT_FALSE(compared.has_value());
    EXPECT_EQ(compared.error(), c.error);
    EXPECT_FALSE(fs::exists(dir / "report.json"));
  }
  test::TempDir dir;
  const auto unreadable = compare_path(clip, fixture.labels, dir.write("scan.json", "{\"key\": 1}"),
                                       dir / "report.json");
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_THAT(unreadable.error(), HasSubstr("JSON serialization error: "));
}

}  // namespace
}  // namespace kestrova::app::ball_verification
