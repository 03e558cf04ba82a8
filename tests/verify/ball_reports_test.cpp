#include "verify/ball_reports.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;
namespace json = project::json;
using project::BallStatus;
using project::Ticks;
using ::testing::ElementsAre;
using ::testing::StartsWith;

std::vector<std::string> keys_of(const json::Value& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.members()) keys.push_back(key);
  return keys;
}

TEST(ClickRunReport, WrittenPrettyWithKeysInByteOrderAndNoFinalNewline) {
  ClickRunReport report;
  report.tiles = media::ball::TileInference::Ladder;
  report.results.push_back(ClickReport{
      .click = "T2",
      .frame = 22,
      .in_seconds = 0.0,
      .out_seconds = 15.0,
      .elapsed_seconds = 1.5,
      .samples = 375,
      .model = "abc",
      .snapped_px = {866.5, 373.75},
      .before = Score{22, 22, 0, 0, 0, 0.25},
      .after = Score{3, 1, 1, 1, 0, std::nullopt},
  });
  report.execution = media::ball::Execution::CoreMlGpu;
  report.analysis_source = "/p/media/match.mp4";
  report.accuracy_passed = true;

  test::TempDir dir;
  ASSERT_TRUE(write_report(dir / "report.json", to_json(report)).has_value());
  EXPECT_EQ(dir.read("report.json"), R"({
  "accuracy_passed": true,
  "analysis_source": "/p/media/match.mp4",
  "coverage": null,
  "execution": "CoreMlGpu",
  "results": [
    {
      "after": {
        "labelled": 3,
        "median_on_ball_px": null,
        "missing": 1,
        "on_ball": 1,
        "seen_wrong": 0,
        "wrong": 1
      },
      "before": {
        "labelled": 22,
        "median_on_ball_px": 0.25,
        "missing": 0,
        "on_ball": 22,
        "seen_wrong": 0,
        "wrong": 0
      },
      "click": "T2",
      "elapsed_seconds": 1.5,
      "frame": 22,
      "in_seconds": 0.0,
      "model": "abc",
      "out_seconds": 15.0,
      "samples": 375,
      "snapped_px": [
        866.5,
        373.75
      ]
    }
  ],
  "retry": null,
  "tiles": "Ladder"
})");
  // A report is replaced whole; a folder that does not exist is the file system's error.
  ASSERT_TRUE(write_report(dir / "report.json", json::Value::array()).has_value());
  EXPECT_EQ(dir.read("report.json"), "[]");
  const auto failed = write_report(dir / "missing" / "report.json", json::Value::array());
  ASSERT_FALSE(failed.has_value());
  EXPECT_THAT(failed.error(), StartsWith("I/O error: "));
}

project::BallSample at_frame(std::int64_t frame, BallStatus status) {
  project::BallSample s;
  s.time = Ticks::from_frame(frame, {25, 1});
  s.status = status;
  return s;
}

TEST(Coverage, EveryRequiredFrameNeedsASampleWithinOneTick) {
  project::BallTrack track;
  for (std::int64_t f = 398; f <= 597; ++f) {
    if (f == 401) continue;
    track.samples.push_back(at_frame(f, f % 10 == 0 ? BallStatus::Estimated : BallStatus::Seen));
  }
  track.samples[10].time = track.samples[10].time + Ticks(1);  // frame 409, one tick late
  const Coverage coverage = coverage_of(track, {25, 1}, 400, 595);
  EXPECT_FALSE(coverage.passed);
  EXPECT_EQ(coverage.missing_frames, (std::vector<std::int64_t>{401}));
  EXPECT_EQ(coverage.required_frames, 196u);
  EXPECT_EQ(coverage.first_seconds, 15.92);
  EXPECT_EQ(coverage.last_seconds, 23.88);
  EXPECT_EQ(coverage.statuses, (std::array<std::uint64_t, 3>{179, 20, 0}));
  const json::Value written = to_json(coverage);
  EXPECT_THAT(keys_of(written), ElementsAre("first_seconds", "last_seconds", "missing_frames",
                                            "passed", "required_frames", "statuses"));
  EXPECT_EQ(json::write(*written.find("statuses")),
            R"([["Seen",179],["Estimated",20],["Uncertain",0]])");

  const Coverage empty = coverage_of(project::BallTrack{}, {25, 1}, 400, 401);
  EXPECT_EQ(empty.first_seconds, std::nullopt);
  EXPECT_EQ(empty.missing_frames, (std::vector<std::int64_t>{400, 401}));
}

TEST(RetryRecord, TheFrameAfterTheLegacyTrackMustNotBeUncertain) {
  project::BallTrack legacy;
  legacy.samples = {at_frame(100, BallStatus::Estimated), at_frame(160, BallStatus::Estimated)};
  struct Case {
    std::optional<BallStatus> next;  // the new track's sample at frame 161
    bool passed;
  };
  for (const Case c : {Case{BallStatus::Seen, true}, Case{BallStatus::Estimated, true},
                       Case{BallStatus::Uncertain, false}, Case{std::nullopt, false}}) {
    project::BallTrack current;
    current.samples = {at_frame(150, BallStatus::Seen)};
    if (c.next) current.samples.push_back(at_frame(161, *c.next));
    const auto record = retry_record(legacy, current, {25, 1});
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->passed(), c.passed);
    EXPECT_EQ(record->legacy_last_seconds, 6.4);
    EXPECT_EQ(record->next_frame_seconds, 6.44);
    EXPECT_EQ(record->next_frame_status, c.next);
    EXPECT_EQ(record->current_last_seconds, c.next ? 6.44 : 6.0);
  }
  EXPECT_FALSE(retry_record(project::BallTrack{}, legacy, {25, 1}).has_value());
  EXPECT_THAT(keys_of(to_json(*retry_record(legacy, legacy, {25, 1}))),
              ElementsAre("current_last_seconds", "legacy_last_seconds", "next_frame_seconds",
                          "next_frame_status"));
}

TEST(Reports, WholeVideoAndCutReportsSortTheirKeys) {
  WholeVideoReport whole;
  whole.against_saved_full_scan = comparison::Parity{3, 4, 1, 0, {1.5}};
  whole.checkpoints = {{19, BallStatus::Seen}, {28, std::nullopt}};
  whole.scan = media::ball::ScanMode::WholeAlternateFastIo;
  const std::string text = json::write(to_json(whole), {json::Layout::PrettySorted});
  const auto parsed = json::parse(text);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_THAT(keys_of(*parsed),
              ElementsAre("against_saved_full_scan", "analysis_source", "checkpoints",
                          "cut_seconds", "elapsed_seconds", "label_accuracy", "passed",
                          "path_cleanup", "range_seconds", "samples", "scan"));
  EXPECT_THAT(keys_of(*parsed->find("against_saved_full_scan")),
              ElementsAre("compared", "extra_in_guided", "first_mismatched_seconds", "matched",
                          "missing_from_guided"));
  EXPECT_EQ(json::write(*parsed->find("checkpoints")), R"([[19,"Seen"],[28,null]])");
  EXPECT_EQ(parsed->find("scan")->string(), "WholeAlternateFastIo");

  const CutReport cuts{"/a.mp4", {385}, {15.4}, 1126};
  EXPECT_EQ(json::write(to_json(cuts), {json::Layout::PrettySorted}), R"({
  "analysis_source": "/a.mp4",
  "cut_frames": [
    385
  ],
  "cut_seconds": [
    15.4
  ],
  "frames": 1126
})");
}

TEST(Reports, TrackDumpReplacesTheReportsExtension) {
  EXPECT_EQ(track_dump_path("out/report.json"), fs::path("out/report.track.json"));
  EXPECT_EQ(track_dump_path("out/report"), fs::path("out/report.track.json"));
  EXPECT_EQ(track_dump_path("out.d/report.v2.json"), fs::path("out.d/report.v2.track.json"));
}

TEST(Reports, PathsThatAreNotUtf8AreWrittenLossily) {
  EXPECT_EQ(path_text("/media/clip.mp4"), "/media/clip.mp4");
  EXPECT_EQ(path_text("/media/cl\xff"
                      "ip.mp4"),
            "/media/cl\xEF\xBF\xBDip.mp4");
  ClickRunReport report;
  report.analysis_source = path_text("/m\xc3");
  EXPECT_TRUE(json::parse(json::write(to_json(report))).has_value());
}

}  // namespace
}  // namespace kestrova::app
