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
#include "project/storage.hpp"
#include "tests/support/json_cases.hpp"
#include "tests/support/match_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;
namespace json = project::json;
using test::keys_of;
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
    return args_with(std::move(mode), project, cache(), report(), std::move(profile));
  }
  std::vector<std::string> args_with(std::string mode, const fs::path& project,
                                     const fs::path& cache, const fs::path& report,
                                     std::string profile = {}) const {
    std::vector<std::string> out = {std::move(mode), project.string(), fixture.labels.string(),
                                    cache.string(), report.string()};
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

// Copies a ball cache folder (or merges it into one) so that a later run replays what it stored.
void copy_cache(const fs::path& from, const fs::path& to) {
  ASSERT_TRUE(fs::is_directory(from)) << from;
  fs::create_directories(to);
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

std::string stage_calls(const json::Value& timings, std::string_view stage) {
  const json::Value* row = timings.find(stage);
  return row != nullptr && row->find("calls") != nullptr ? json::write(*row->find("calls")) : "?";
}

void expect_default_accuracy(const Finished& run, const json::Value& report,
                             const fs::path& analysis) {
  EXPECT_TRUE(std::regex_match(run.out, std::regex("T2: detector ready in [0-9]+\\.[0-9]{3}s\n"
                                                   "T0: detector ready in [0-9]+\\.[0-9]{3}s\n"
                                                   "T1: detector ready in [0-9]+\\.[0-9]{3}s\n")))
      << run.out;
  EXPECT_EQ(json::write(*report.find("accuracy_passed")), "true");
  EXPECT_EQ(report.find("tiles")->string(), "Ladder");
  EXPECT_EQ(report.find("execution")->string(), "CoreMl");
  EXPECT_EQ(report.find("analysis_source")->string(), analysis.string());
  const json::Value& results = *report.find("results");
  EXPECT_THAT(strings_at(results, "click"), ElementsAre("T2", "T0", "T1"));
  for (const auto& result : results.items()) {
    EXPECT_EQ(json::write(*result.find("in_seconds")), "0.0");
    EXPECT_EQ(json::write(*result.find("out_seconds")), "15.0");
    EXPECT_TRUE(result.find("before")->is_object());
    EXPECT_TRUE(result.find("after")->is_object());
  }
}

std::vector<std::int64_t> cuts_before(const test::MatchFixture& fixture, std::int64_t frames) {
  std::vector<std::int64_t> out;
  for (const std::int64_t cut : fixture.cuts) {
    if (cut < frames) out.push_back(cut);
  }
  return out;
}

std::vector<double> seconds_of_frames(const std::vector<std::int64_t>& frames) {
  std::vector<double> out;
  for (const std::int64_t f : frames) out.push_back(static_cast<double>(f) / 25.0);
  return out;
}

// "whole" tracks the first 45 seconds shot by shot from the click at 19 s, prints a line per
// tracked shot and dumps the track beside the report.
void expect_whole(const Finished& run, const json::Value& report, const fs::path& dump,
                  const test::MatchFixture& fixture) {
  EXPECT_TRUE(std::regex_match(
      run.out, std::regex("(Shot [0-9]+\\.[0-9]{2}\u2013[0-9]+\\.[0-9]{2} seconds, [1-9][0-9]* "
                          "samples, [0-9]+\\.[0-9]{2} seconds elapsed\n)+")))
      << run.out;
  EXPECT_EQ(json::write(*report.find("passed")), "true");
  EXPECT_EQ(json::write(*report.find("range_seconds")), "[0.0,45.0]");
  EXPECT_TRUE(report.find("against_saved_full_scan")->is_null());
  EXPECT_EQ(json::write(*report.find("path_cleanup")), "true");
  EXPECT_EQ(report.find("scan")->string(), "WholeAlternateFastIo");
  for (const auto& checkpoint : report.find("checkpoints")->items()) {
    ASSERT_TRUE(checkpoint.items()[1].is_string());
    EXPECT_THAT(checkpoint.items()[1].string(), ::testing::AnyOf("Seen", "Estimated"));
  }
  auto cut_seconds = json::read<std::vector<double>>(*report.find("cut_seconds"));
  ASSERT_TRUE(cut_seconds.has_value());
  EXPECT_EQ(*cut_seconds, seconds_of_frames(cuts_before(fixture, 1125)));

  auto track = project::read_ball_track_file(dump);
  ASSERT_TRUE(track.has_value()) << track.error().text();
  EXPECT_EQ(json::write(*report.find("samples")), std::to_string(track->samples.size()));
  EXPECT_EQ(track->range.end, project::Ticks(4'050'000));
}

// The default profile's click and whole-video runs, and the speed plans of the same profile
// replaying what they stored: a second "speed-moment" decodes and refines nothing, and the plan's
// short whole-video run is the 45 seconds "whole" tracks, so its scan comes from the cache.
TEST_F(FixtureVerification, DefaultProfileRunsAndTheSpeedPlansThatReplayThem) {
  const fs::path accuracy_cache = dir / "accuracy";
  const auto accuracy = verify(args_with("accuracy", fixture.project, accuracy_cache, report()));
  ASSERT_EQ(accuracy.code, 0) << accuracy.err;
  expect_default_accuracy(accuracy, read_json(report()), fixture.analysis);

  const fs::path whole_cache = dir / "whole";
  const fs::path whole_report = dir / "whole.json";
  const auto whole = verify(args_with("whole", fixture.project, whole_cache, whole_report));
  ASSERT_EQ(whole.code, 0) << whole.err;
  expect_whole(whole, read_json(whole_report), dir / "whole.track.json", fixture);

  const fs::path plan = dir / "plan";
  copy_cache(accuracy_cache, plan / "scan");
  copy_cache(whole_cache, plan / "scan");
  const fs::path moment_report = dir / "moment.json";
  const auto moment_args =
      args_with("speed-moment", fixture.project, plan, moment_report, "io-alternate-ladder");
  const auto first = verify(moment_args);
  ASSERT_EQ(first.code, 0) << first.err;
  json::Value report = read_json(moment_report);
  EXPECT_THAT(keys_of(report), ElementsAre("moment", "profile"));
  EXPECT_NE(stage_calls(*report.find("moment"), "decode"), "0");
  const auto second = verify(moment_args);
  ASSERT_EQ(second.code, 0) << second.err;
  report = read_json(moment_report);
  EXPECT_EQ(stage_calls(*report.find("moment"), "decode"), "0");
  EXPECT_EQ(stage_calls(*report.find("moment"), "refine"), "0");

  const fs::path plan_report = dir / "plan.json";
  const auto speed_plan =
      verify(args_with("speed-plan", fixture.project, plan, plan_report, "io-alternate-ladder"));
  ASSERT_EQ(speed_plan.code, 0) << speed_plan.err;
  EXPECT_TRUE(
      std::regex_match(speed_plan.out, std::regex("First tracked shot at [0-9]+\\.[0-9]{3}s\n")))
      << speed_plan.out;
  EXPECT_EQ(speed_plan.out.find("Progress:"), std::string::npos);
  report = read_json(plan_report);
  EXPECT_THAT(keys_of(report),
              ElementsAre("labels", "moment", "profile", "samples", "short", "shots"));
  EXPECT_EQ(report.find("profile")->string(), "io-alternate-ladder");
  const json::Value& short_run = *report.find("short");
  EXPECT_EQ(json::write(*short_run.find("frames")), "1125");
  EXPECT_EQ(stage_calls(short_run, "decode"), "0");
  EXPECT_EQ(json::write(*report.find("shots")->find("passed")), "true");
  EXPECT_EQ(json::write(*report.find("labels")->find("passed")), "true");
  auto track = project::read_ball_track_file(dir / "plan.track.json");
  ASSERT_TRUE(track.has_value()) << track.error().text();
  EXPECT_EQ(track->range, (project::TimeRange{project::Ticks(0), project::Ticks(4'050'000)}));
  EXPECT_EQ(json::write(*report.find("samples")), std::to_string(track->samples.size()));
}

// The Full-family profiles share one stored scan between the three clicks; the path comparison
// reads that scan file and the refinements beside it, and the guided comparison's full runs of the
// same clicks replay it.
TEST_F(FixtureVerification, BatchRunsServeThePathAndGuidedComparisons) {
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
    EXPECT_THAT(keys_of(click),
                ElementsAre("cleaned", "cleaned_jitter_median_p90", "cleanup_ms", "click",
                            "label_errors_over_20_px", "largest_seen_shift_seconds", "raw",
                            "raw_jitter_median_p90", "seen_shift_p95_max", "touches"));
  }

  const fs::path guided = dir / "guided";
  copy_cache(cache(), guided / "full");
  const fs::path guided_report = dir / "guided.json";
  const auto guided_run =
      verify(args_with("compare-guided", fixture.project, guided, guided_report));
  ASSERT_EQ(guided_run.code, 0) << guided_run.err;
  const std::string line =
      "[0-9]+/[0-9]+ within 3 px, full [0-9]+\\.[0-9]{2}s, guided [0-9]+\\.[0-9]{2}s\n";
  EXPECT_TRUE(std::regex_match(guided_run.out,
                               std::regex("T2: " + line + "T0: " + line + "T1: " + line +
                                          "19-second click: " + line + "29-second click: " + line +
                                          "33-second click: " + line + "39-second click: " + line)))
      << guided_run.out;
  const json::Value guided_json = read_json(guided_report);
  EXPECT_EQ(json::write(*guided_json.find("passed")), "true");
  EXPECT_EQ(guided_json.find("mode")->string(), "Guided");
  EXPECT_EQ(guided_json.find("cases")->items().size(), 7u);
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

// The build's full speed plan made the saved full scan: without a baseline it seeds at frame 0
// and compares with nothing. Tracked again from that track's seed, "whole-clip" (raw path) agrees
// with it sample for sample, and "whole-clip-cleaned", replaying the same scan, keeps its sample
// times and cuts while meeting the label thresholds.
TEST_F(FixtureVerification, WholeClipModesAgreeWithTheSavedFullScan) {
  const json::Value made = read_json(fixture.dir / "full-scan" / "report.json");
  EXPECT_THAT(keys_of(made), ElementsAre("full", "profile", "samples"));
  EXPECT_EQ(json::write(*made.find("full")->find("frames")), std::to_string(fixture.frames));
  auto opened = project::ProjectFolder::load(fixture.full_scan_project);
  ASSERT_TRUE(opened.has_value()) << opened.error().text();
  ASSERT_EQ(opened->project.ball_tracks.size(), 1u);
  EXPECT_EQ(opened->project.ball_tracks.front().anchors.front().time, project::Ticks(0));

  const auto raw = verify(args("whole-clip", fixture.full_scan_project));
  ASSERT_EQ(raw.code, 0) << raw.err;
  json::Value report = read_json(this->report());
  EXPECT_EQ(json::write(*report.find("passed")), "true");
  EXPECT_EQ(json::write(*report.find("path_cleanup")), "false");
  const json::Value& parity = *report.find("against_saved_full_scan");
  EXPECT_EQ(json::write(*parity.find("matched")), json::write(*parity.find("compared")));
  EXPECT_EQ(json::write(*parity.find("missing_from_guided")), "0");
  EXPECT_EQ(json::write(*parity.find("extra_in_guided")), "0");

  const auto cleaned = verify(args("whole-clip-cleaned", fixture.full_scan_project));
  ASSERT_EQ(cleaned.code, 0) << cleaned.err;
  report = read_json(this->report());
  EXPECT_EQ(json::write(*report.find("passed")), "true");
  EXPECT_EQ(json::write(*report.find("path_cleanup")), "true");
  EXPECT_EQ(json::write(*report.find("label_accuracy")->find("seen_wrong")), "0");
}

TEST_F(FixtureVerification, CutsListTheGeneratedCuts) {
  const auto run = verify(args("cuts", fixture.project));
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_FALSE(fs::exists(cache()));
  const json::Value report = read_json(this->report());
  const std::vector<std::int64_t> expected = cuts_before(fixture, 1126);
  auto cuts = json::read<std::vector<std::int64_t>>(*report.find("cut_frames"));
  ASSERT_TRUE(cuts.has_value());
  EXPECT_EQ(*cuts, expected);
  EXPECT_EQ(json::write(*report.find("frames")), "1126");
}

}  // namespace
}  // namespace kestrova::app
