// The verification switch of the Kestrova program in the build tree's application tree, run on the
// generated full-size match fixture. Each test tracks real video; they are the slow ones.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "media/process.hpp"
#include "project/atomic_file.hpp"
#include "project/json.hpp"
#include "tests/support/match_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;
namespace json = project::json;
using ::testing::ElementsAre;
using ::testing::EndsWith;

struct Finished {
  std::optional<int> code;
  std::string out;
  std::string err;
};

Finished verify(const fs::path& program, std::vector<std::string> args) {
  media::Command command(program.string());
  command.arg("--verify-ball-tracking");
  for (auto& a : args) command.arg(std::move(a));
  auto output = media::run_output(std::move(command));
  if (!output) {
    ADD_FAILURE() << "cannot run " << program << ": " << output.error().message();
    return {};
  }
  return {output->status.code(), std::move(output->out), std::move(output->err)};
}

Finished verify(std::vector<std::string> args) {
  return verify(KESTROVA_TEST_BUNDLE_EXECUTABLE, std::move(args));
}

json::Value read_json(const fs::path& path) {
  auto text = project::read_file(path);
  if (!text) {
    ADD_FAILURE() << "cannot read " << path << ": " << text.error().describe();
    return {};
  }
  auto value = json::parse(*text);
  if (!value) {
    ADD_FAILURE() << path << ": " << value.error().text();
    return {};
  }
  return std::move(*value);
}

std::vector<std::string> strings_at(const json::Value& array, std::string_view key) {
  std::vector<std::string> out;
  for (const auto& item : array.items()) {
    const json::Value* v = item.find(key);
    out.push_back(v != nullptr && v->is_string() ? v->string() : "?");
  }
  return out;
}

class FixtureVerification : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(fixture.dir.empty());
    ASSERT_TRUE(fs::exists(KESTROVA_TEST_BUNDLE_EXECUTABLE));
  }

  // Arguments after the switch: MODE PROJECT LABELS CACHE_PATH REPORT_JSON [PROFILE].
  std::vector<std::string> args(std::string mode, const fs::path& project,
                                std::string profile = {}) const {
    std::vector<std::string> out = {std::move(mode), project.string(), fixture.labels.string(),
                                    cache().string(), report().string()};
    if (!profile.empty()) out.push_back(std::move(profile));
    return out;
  }
  fs::path cache() const { return dir / "cache"; }
  fs::path report() const { return dir / "report.json"; }

  const test::MatchFixture& fixture = test::full_match_fixture();
  test::TempDir dir;
};

TEST_F(FixtureVerification, OutsideTheApplicationTreeTrackingIsRefused) {
  const auto run = verify(KESTROVA_PLAIN_EXECUTABLE, args("speed", fixture.project));
  EXPECT_EQ(run.code, 1);
  EXPECT_THAT(run.err, EndsWith("Process error: Ball tracking requires the bundled app. Build it "
                                "with scripts/run.sh.\n"));
  EXPECT_FALSE(fs::exists(report()));
}

TEST_F(FixtureVerification, AccuracyWithTheDefaultProfilePasses) {
  const auto run = verify(args("accuracy", fixture.project));
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_TRUE(std::regex_match(run.out, std::regex("T2: detector ready in [0-9]+\\.[0-9]{3}s\n"
                                                   "T0: detector ready in [0-9]+\\.[0-9]{3}s\n"
                                                   "T1: detector ready in [0-9]+\\.[0-9]{3}s\n")))
      << run.out;
  const json::Value report = read_json(this->report());
  EXPECT_EQ(json::write(*report.find("accuracy_passed")), "true");
  EXPECT_EQ(report.find("tiles")->string(), "Ladder");
  EXPECT_EQ(report.find("execution")->string(), "CoreMl");
  EXPECT_EQ(report.find("analysis_source")->string(), fixture.analysis.string());
  const json::Value& results = *report.find("results");
  EXPECT_THAT(strings_at(results, "click"), ElementsAre("T2", "T0", "T1"));
  for (const auto& result : results.items()) {
    EXPECT_EQ(json::write(*result.find("in_seconds")), "0.0");
    EXPECT_EQ(json::write(*result.find("out_seconds")), "15.0");
    EXPECT_TRUE(result.find("before")->is_object());
    EXPECT_TRUE(result.find("after")->is_object());
  }
}

// The Full-family profiles share one stored scan between the three clicks; the path comparison
// reads that scan file and the refinements beside it.
TEST_F(FixtureVerification, AccuracyWithBatchPassesAndItsScanServesThePathComparison) {
  const auto run = verify(args("accuracy", fixture.project, "batch"));
  ASSERT_EQ(run.code, 0) << run.err;
  const json::Value report = read_json(this->report());
  EXPECT_EQ(json::write(*report.find("accuracy_passed")), "true");
  EXPECT_EQ(report.find("tiles")->string(), "BatchEight");

  std::vector<fs::path> scans;
  for (const auto& entry : fs::directory_iterator(cache())) {
    if (read_json(entry.path()).find("key") != nullptr) scans.push_back(entry.path());
  }
  ASSERT_EQ(scans.size(), 1u);
  const fs::path compared = dir / "compare.json";
  const auto comparison = verify({"compare-path", fixture.project.string(), fixture.labels.string(),
                                  scans.front().string(), compared.string()});
  ASSERT_EQ(comparison.code, 0) << comparison.err;
  const json::Value clicks = read_json(compared);
  ASSERT_TRUE(clicks.is_array());
  EXPECT_THAT(strings_at(clicks, "click"), ElementsAre("T2", "T0", "T1"));
  for (const auto& click : clicks.items()) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : click.members()) keys.push_back(key);
    EXPECT_THAT(keys, ElementsAre("cleaned", "cleaned_jitter_median_p90", "cleanup_ms", "click",
                                  "label_errors_over_20_px", "largest_seen_shift_seconds", "raw",
                                  "raw_jitter_median_p90", "seen_shift_p95_max", "touches"));
  }
}

TEST_F(FixtureVerification, MomentCoversTheRequiredFrames) {
  const auto run = verify(args("moment", fixture.project));
  ASSERT_EQ(run.code, 0) << run.err;
  const json::Value report = read_json(this->report());
  EXPECT_TRUE(report.find("accuracy_passed")->is_null());
  const json::Value& coverage = *report.find("coverage");
  EXPECT_EQ(json::write(*coverage.find("passed")), "true");
  EXPECT_EQ(json::write(*coverage.find("missing_frames")), "[]");
  EXPECT_EQ(json::write(*coverage.find("required_frames")), "196");
}

TEST_F(FixtureVerification, RetryContinuesTheLegacyTrack) {
  const auto run = verify(args("retry", fixture.legacy_project));
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_THAT(run.out, ::testing::StartsWith("Legacy: detector ready in "));
  const json::Value report = read_json(this->report());
  const json::Value* status = report.find("retry")->find("next_frame_status");
  ASSERT_TRUE(status != nullptr && status->is_string());
  EXPECT_THAT(status->string(), ::testing::AnyOf("Seen", "Estimated"));
}

TEST_F(FixtureVerification, CutsListTheGeneratedCuts) {
  const auto run = verify(args("cuts", fixture.project));
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_FALSE(fs::exists(cache()));
  const json::Value report = read_json(this->report());
  std::vector<std::int64_t> expected;
  for (const std::int64_t cut : fixture.cuts) {
    if (cut < 1126) expected.push_back(cut);
  }
  auto cuts = json::read<std::vector<std::int64_t>>(*report.find("cut_frames"));
  ASSERT_TRUE(cuts.has_value());
  EXPECT_EQ(*cuts, expected);
  EXPECT_EQ(json::write(*report.find("frames")), "1126");
}

}  // namespace
}  // namespace kestrova::app
