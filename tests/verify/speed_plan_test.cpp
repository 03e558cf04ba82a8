#include "verify/speed_plan.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "project/storage.hpp"
#include "project/uuid.hpp"
#include "tests/support/clip_25fps.hpp"
#include "tests/support/temp_dir.hpp"
#include "verify/ball_verification.hpp"

namespace kestrova::app::speed_plan {
namespace {

namespace fs = std::filesystem;
namespace json = project::json;
using media::ball::Execution;
using media::ball::ScanMode;
using media::ball::Stage;
using media::ball::TileInference;
using media::ball::whole::WholeTrackUpdate;
using project::BallStatus;
using project::Ticks;
using test::kFrame25;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

TEST(SpeedPlan, ProfilesByName) {
  using T = TileInference;
  using S = ScanMode;
  const std::pair<const char*, std::pair<T, S>> table[] = {
      {"batch", {T::BatchEight, S::FullPipelined}},
      {"batch-fast-io", {T::BatchEight, S::FullFastIo}},
      {"ladder", {T::Ladder, S::FullPipelined}},
      {"io-ladder", {T::Ladder, S::WholeFastIo}},
      {"io-pipeline-ladder", {T::Ladder, S::FullFastIo}},
      {"io-dense-ladder", {T::Ladder, S::WholeDenseFastIo}},
      {"io-alternate-ladder", {T::Ladder, S::WholeAlternateFastIo}},
      {"shot-ladder", {T::Ladder, S::WholeShotSkip}},
      {"dense-ladder", {T::Ladder, S::WholeDenseSkip}},
      {"alternate-ladder", {T::Ladder, S::WholeAlternate}},
      {"alternate", {T::WholeSparse, S::WholeAlternate}},
      {"alternate-s", {T::WholeSmallSparse, S::WholeAlternate}},
      {"alternate-s-fast", {T::WholeSmallSparse, S::WholeAlternateFastIo}},
      {"skip", {T::WholeSkip, S::WholeShotSkip}},
      {"fast-io", {T::WholeSkip, S::WholeFastIo}},
      {"shot-skip-s", {T::WholeSmallSkip, S::WholeShotSkip}},
      {"shot-skip-s-fast", {T::WholeSmallSkip, S::WholeFastIo}},
      {"whole-s", {T::WholeSmall, S::FullPipelined}},
      {"whole-s-fast", {T::WholeSmall, S::FullFastIo}},
      {"dense-skip-s", {T::WholeSmall, S::WholeDenseSkip}},
      {"dense-skip-s-fast", {T::WholeSmall, S::WholeDenseFastIo}},
      {"whole-tiny", {T::WholeTiny, S::FullPipelined}},
      {"tiny-fast-io", {T::WholeTiny, S::FullFastIo}},
      {"whole-nano", {T::WholeNano, S::FullPipelined}},
  };
  for (const auto& [name, settings] : table) {
    SCOPED_TRACE(name);
    const auto [layout, scan] = settings;
    EXPECT_EQ(profile_named(name), (SpeedProfile{layout, scan, Execution::CoreMl}));
    EXPECT_EQ(profile_named(std::string("cpu-") + name),
              (SpeedProfile{layout, scan, Execution::Cpu}));
  }
  EXPECT_EQ(profile_named("cpu-s"),
            (SpeedProfile{T::WholeSmall, S::FullPipelined, Execution::Cpu}));
  EXPECT_EQ(profile_named("cpu-tiny"),
            (SpeedProfile{T::WholeTiny, S::FullPipelined, Execution::Cpu}));
  EXPECT_EQ(profile_named("cpu-nano"),
            (SpeedProfile{T::WholeNano, S::FullPipelined, Execution::Cpu}));
  for (const char* unknown : {"s", "tiny", "nano", "Batch", "cpu-Batch", "CPU-batch", "cpu-",
                              "cpu-cpu-batch", "", "batch ", "single", "pipelined"}) {
    EXPECT_EQ(profile_named(unknown), std::nullopt) << '"' << unknown << '"';
  }
}

project::BallSample sample_at_frame(std::int64_t frame, float x, float y,
                                    BallStatus status = BallStatus::Seen) {
  project::BallSample s;
  s.time = Ticks(frame * kFrame25);
  s.pos = {x, y};
  s.status = status;
  return s;
}

project::BallTrack track_of(std::vector<project::BallSample> samples, std::vector<Ticks> cuts = {},
                            Ticks end = Ticks(100 * kFrame25)) {
  project::BallTrack track;
  track.range = {Ticks(0), end};
  track.samples = std::move(samples);
  track.cut_times = std::move(cuts);
  return track;
}

// A clip 1024 pixels wide, where 5 px is an exact step of a 32-bit float.
project::MediaAsset clip_1024() {
  auto clip = test::clip_25fps(project::Uuid::new_v4());
  clip.width = 1024;
  return clip;
}

json::Value object_of(std::initializer_list<std::pair<const char*, json::Value>> members) {
  json::Value out = json::Value::object();
  for (const auto& [key, value] : members) out.add(key, value);
  return out;
}

TEST(SpeedPlanCompare, FullCountsMissingExtraAndMatchedWithinFivePixels) {
  const float x = 0.25f;
  const float y = 0.5f;
  const auto baseline = track_of({
      sample_at_frame(0, x, y),
      sample_at_frame(1, x, y),
      sample_at_frame(2, x, y),
      sample_at_frame(3, x, y, BallStatus::Uncertain),
      sample_at_frame(4, x, y),
  });
  auto one_tick_late = sample_at_frame(3, x, y);
  one_tick_late.time += Ticks(1);
  const auto fresh = track_of({
      sample_at_frame(0, x + 5.0f / 1024.0f, y),   // exactly 5 px: matched
      sample_at_frame(1, x + 5.01f / 1024.0f, y),  // just beyond
      // frame 2 missing
      one_tick_late,  // found within one tick, whatever the baseline's status
      sample_at_frame(4, x, y + 4.0f / 1080.0f), sample_at_frame(7, x, y),  // extra
      sample_at_frame(9, x, y),                                             // extra
  });
  EXPECT_EQ(compare(baseline, fresh, clip_1024(), true),
            object_of({{"baseline", json::Value(5u)},
                       {"extra", json::Value(2u)},
                       {"matched", json::Value(3u)},
                       {"missing", json::Value(1u)},
                       {"more_than_five_px", json::Value(1u)}}));
}

TEST(SpeedPlanCompare, PerShotWindowsSplitAtTheBaselinesCutsAndNeedNinetyEightPercent) {
  // Shots [0, 50) and [50, 60) and [60, 200) in frames; the middle one has no Seen sample.
  std::vector<project::BallSample> base;
  for (std::int64_t f = 0; f < 50; ++f) base.push_back(sample_at_frame(f, 0.5f, 0.5f));
  for (std::int64_t f = 50; f < 60; ++f) {
    base.push_back(sample_at_frame(f, 0.5f, 0.5f, BallStatus::Estimated));
  }
  for (std::int64_t f = 60; f < 110; ++f) base.push_back(sample_at_frame(f, 0.5f, 0.5f));
  const auto baseline =
      track_of(base, {Ticks(50 * kFrame25), Ticks(60 * kFrame25)}, Ticks(200 * kFrame25));

  // One of 50 off in the first shot (98 %), two of 50 in the last (96 %), and the middle shot
  // entirely off, which does not count.
  auto fresh = baseline;
  fresh.samples[3].pos.x += 6.0f / 1920.0f;
  for (std::size_t i = 50; i < 60; ++i) fresh.samples[i].pos.y = 0.0f;
  fresh.samples[70].pos.x += 6.0f / 1920.0f;
  fresh.samples.erase(fresh.samples.begin() + 100);

  const auto shot = [](double start, double end, std::uint64_t matched, bool passed) {
    return object_of({{"end", json::Value(end)},
                      {"matched", json::Value(matched)},
                      {"passed", json::Value(passed)},
                      {"seen", json::Value(std::uint64_t{50})},
                      {"start", json::Value(start)}});
  };
  EXPECT_EQ(
      compare(baseline, fresh, test::clip_25fps(baseline.clip_id), false),
      object_of(
          {{"passed", json::Value(false)},
           {"shots", json::Value::array({shot(0.0, 2.0, 49, true), shot(2.4, 8.0, 48, false)})}}));
}

TEST(SpeedPlanCompare, TrackAgainstItselfPassesExactlyWhenAShotHasASeenSample) {
  const auto clip = test::clip_25fps(project::Uuid::new_v4());
  const auto passed = [&](const project::BallTrack& track) {
    return *compare(track, track, clip, false).find("passed") == json::Value(true);
  };
  EXPECT_FALSE(passed(track_of({})));
  EXPECT_FALSE(passed(track_of({sample_at_frame(0, 0.5f, 0.5f, BallStatus::Estimated),
                                sample_at_frame(1, 0.5f, 0.5f, BallStatus::Uncertain)})));
  EXPECT_TRUE(passed(track_of(
      {sample_at_frame(0, 0.5f, 0.5f, BallStatus::Estimated), sample_at_frame(30, 0.5f, 0.5f)},
      {Ticks(20 * kFrame25)})));
  // A Seen sample at the range end lies in no window.
  EXPECT_FALSE(passed(track_of({sample_at_frame(10, 0.5f, 0.5f)}, {}, Ticks(10 * kFrame25))));
}

TEST(SpeedPlan, TimingsTakeEachStagesRowForTheFrames) {
  media::ball::StageTimings stages;
  stages.add(Stage::Decode, std::chrono::milliseconds(100));
  stages.add(Stage::Camera, std::chrono::milliseconds(200));
  stages.add(Stage::Camera, std::chrono::milliseconds(200));
  stages.add(Stage::Detect, std::chrono::milliseconds(800));
  stages.add(Stage::Solve, std::chrono::milliseconds(50));
  const json::Value value = timings(stages, Clock::now(), 100, 1.25);
  const auto row = [](std::uint64_t calls, double seconds, double ms) {
    return media::ball::to_json(media::ball::StageTime{calls, seconds, ms});
  };
  EXPECT_EQ(*value.find("decode"), row(1, 0.1, 1.0));
  EXPECT_EQ(*value.find("camera"), row(2, 0.4, 4.0));
  EXPECT_EQ(*value.find("detect"), row(1, 0.8, 8.0));
  EXPECT_EQ(*value.find("refine"), row(0, 0.0, 0.0));
  EXPECT_EQ(*value.find("solve"), row(1, 0.05, 0.5));
  EXPECT_EQ(*value.find("frames"), json::Value(std::int64_t{100}));
  EXPECT_EQ(*value.find("setup_seconds"), json::Value(1.25));
  ASSERT_NE(value.find("elapsed_seconds"), nullptr);
  EXPECT_EQ(value.members().size(), 8u);
}

WholeTrackUpdate progress_of(float fraction) {
  return {WholeTrackUpdate::Progress{fraction}};
}

WholeTrackUpdate partial_of(std::size_t samples) {
  WholeTrackUpdate::Partial partial;
  for (std::size_t i = 0; i < samples; ++i) {
    partial.samples.push_back(sample_at_frame(static_cast<std::int64_t>(i), 0.5f, 0.5f));
  }
  return {std::move(partial)};
}

TEST(SpeedPlanProgress, FullRunPrintsEveryFurtherFivePercentOncePerUpdate) {
  media::ball::StageTimings stages;
  stages.add(Stage::Detect, std::chrono::milliseconds(496));
  std::ostringstream out;
  WholeProgress progress(Clock::now(), 800, true, stages, out);
  const auto lines_after = [&](const WholeTrackUpdate& update) {
    out.str("");
    progress.callback()(update);
    return out.str();
  };

  EXPECT_EQ(lines_after(progress_of(0.04f)), "");
  // 0.31 of 800 frames is 248 frames done.
  EXPECT_THAT(lines_after(progress_of(0.31f)),
              MatchesRegex(R"(Progress: 5% at [0-9]+\.[0-9][0-9]s, stages )"
                           R"(\[\{"calls":0,"seconds":0\.0,"ms_per_frame":0\.0\},)"
                           R"(\{"calls":0,"seconds":0\.0,"ms_per_frame":0\.0\},)"
                           R"(\{"calls":1,"seconds":0\.496,"ms_per_frame":2\.0\},)"
                           R"(\{"calls":0,"seconds":0\.0,"ms_per_frame":0\.0\},)"
                           R"(\{"calls":0,"seconds":0\.0,"ms_per_frame":0\.0\}\])"
                           "\n"));
  EXPECT_EQ(lines_after(progress_of(0.09f)), "");
  EXPECT_THAT(lines_after(progress_of(0.10f)), MatchesRegex("Progress: 10% at .*\n"));
  EXPECT_THAT(lines_after(progress_of(0.31f)), MatchesRegex("Progress: 15% at .*\n"));
  EXPECT_EQ(lines_after(partial_of(0)), "");
  EXPECT_THAT(lines_after(partial_of(3)), MatchesRegex(R"(First tracked shot at [0-9]+\.[0-9]{3}s)"
                                                       "\n"));
  EXPECT_EQ(lines_after(partial_of(3)), "");
  EXPECT_THAT(lines_after(progress_of(1.0f)), MatchesRegex("Progress: 20% at .*\n"));
}

TEST(SpeedPlanProgress, ShortRunPrintsOnlyTheFirstShotWithSamples) {
  media::ball::StageTimings stages;
  std::ostringstream out;
  WholeProgress progress(Clock::now(), 1125, false, stages, out);
  auto callback = progress.callback();
  for (float p : {0.05f, 0.5f, 1.0f}) callback(progress_of(p));
  callback(partial_of(0));
  EXPECT_EQ(out.str(), "");
  callback(partial_of(2));
  callback(progress_of(1.0f));
  callback(partial_of(5));
  EXPECT_THAT(out.str(), MatchesRegex(R"(First tracked shot at [0-9]+\.[0-9]{3}s)"
                                      "\n"));
}

TEST(SpeedPlan, LabelledClicksPassFromOneHundredFiftyNineOnBallWithoutSeenWrong) {
  const auto summary = [](std::uint64_t last_on_ball, std::uint64_t seen_wrong) {
    Score a;
    a.labelled = 100;
    a.on_ball = 100;
    Score b;
    b.labelled = 80;
    b.on_ball = last_on_ball;
    b.seen_wrong = seen_wrong;
    const ClickScore clicks[] = {{"T2", a}, {"T1", b}};
    return labelled_summary(clicks);
  };
  const json::Value passing = summary(59, 0);
  EXPECT_EQ(*passing.find("passed"), json::Value(true));
  EXPECT_EQ(*passing.find("on_ball"), json::Value(std::uint64_t{159}));
  EXPECT_EQ(*passing.find("seen_wrong"), json::Value(std::uint64_t{0}));
  const auto& clicks = passing.find("clicks")->items();
  ASSERT_EQ(clicks.size(), 2u);
  EXPECT_EQ(*clicks[1].find("click"), json::Value("T1"));
  EXPECT_EQ(*clicks[1].find("score"), to_json(Score{80, 59, 0, 0, 0, std::nullopt}));

  EXPECT_EQ(*summary(58, 0).find("passed"), json::Value(false));
  const json::Value seen_wrong = summary(70, 1);
  EXPECT_EQ(*seen_wrong.find("passed"), json::Value(false));
  EXPECT_EQ(*seen_wrong.find("seen_wrong"), json::Value(std::uint64_t{1}));
}

project::BallTrack stored_track(const project::Uuid& clip, Ticks end, std::string model = "yolox") {
  auto track = project::BallTrack::make(clip, {Ticks(0), end});
  track.anchors.push_back({Ticks(20 * kFrame25), {0.25f, 0.75f}});
  track.model = std::move(model);
  return track;
}

TEST(SpeedPlan, BaselineIsTheLastCompletedFullScanOfTheClip) {
  auto clip = test::clip_25fps(project::Uuid::new_v4());
  clip.duration = Ticks(900'000);
  const Ticks near_end = clip.duration - Ticks(18'000);
  struct Case {
    const char* name;
    project::BallTrack track;
    bool taken;
  };
  auto without_anchor = stored_track(clip.id, clip.duration);
  without_anchor.anchors.clear();
  auto late_start = stored_track(clip.id, clip.duration);
  late_start.range.start = Ticks(1);
  const Case cases[] = {
      {"ends at the clip's end", stored_track(clip.id, clip.duration), true},
      {"ends 0.2 s early", stored_track(clip.id, near_end), true},
      {"ends 0.3 s early", stored_track(clip.id, clip.duration - Ticks(27'000)), false},
      {"legacy", stored_track(clip.id, clip.duration, std::string(project::kLegacyTemplateModel)),
       false},
      {"another clip", stored_track(project::Uuid::new_v4(), clip.duration), false},
      {"no anchor", without_anchor, false},
      {"starts after 0", late_start, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    project::Project doc;
    doc.ball_tracks = {stored_track(clip.id, clip.duration), c.track};
    const project::BallTrack* found = ball_verification::completed_full_scan(doc, clip);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found == &doc.ball_tracks.back(), c.taken);
  }
  EXPECT_EQ(ball_verification::completed_full_scan(project::Project{}, clip), nullptr);
}

TEST(SpeedPlan, ShortRunEndsItsClipAtFortyFiveSecondsAndFullRunSeedsAtTheBaseline) {
  auto clip = test::clip_25fps(project::Uuid::new_v4());
  clip.width = 1280;
  clip.height = 720;
  clip.duration = Ticks(9'000'000);
  const auto baseline = stored_track(clip.id, clip.duration);

  const WholeWindow short_run = whole_window(false, clip, &baseline);
  EXPECT_EQ(short_run.end, Ticks(4'050'000));
  EXPECT_EQ(short_run.clip.duration, Ticks(4'050'000));
  EXPECT_EQ(short_run.clip.id, clip.id);
  // Frame 475 at (1223, 484) in the clip's own pixels.
  EXPECT_EQ(
      short_run.seed,
      (project::BallAnchor{Ticks(475 * kFrame25),
                           {static_cast<float>(1223.0 / 1280), static_cast<float>(484.0 / 720)}}));

  const WholeWindow seeded = whole_window(true, clip, &baseline);
  EXPECT_EQ(seeded.clip, clip);
  EXPECT_EQ(seeded.end, clip.duration);
  EXPECT_EQ(seeded.seed, baseline.anchors.front());

  auto anchorless = baseline;
  anchorless.anchors.clear();
  for (const project::BallTrack* none : {static_cast<const project::BallTrack*>(nullptr),
                                         static_cast<const project::BallTrack*>(&anchorless)}) {
    const WholeWindow unseeded = whole_window(true, clip, none);
    EXPECT_EQ(unseeded.seed,
              (project::BallAnchor{
                  Ticks(0), {static_cast<float>(1230.0 / 1280), static_cast<float>(332.0 / 720)}}));
  }
}

// Errors that come before any detector is opened.
TEST(SpeedPlan, ArgumentProjectAndLabelsErrors) {
  test::TempDir dir;
  const auto empty = project::ProjectFolder::create_new(dir / "empty", "Empty");
  ASSERT_TRUE(empty.has_value());
  auto with_fixture = project::ProjectFolder::create_new(dir / "fixture", "Fixture");
  ASSERT_TRUE(with_fixture.has_value());
  auto clip = test::clip_25fps(*project::Uuid::parse(ball_verification::kFixtureClipId));
  with_fixture->project.media.push_back(clip);
  ASSERT_TRUE(with_fixture->folder.save_atomic(with_fixture->project).has_value());
  const fs::path bad_labels = dir.write("bad-labels.json", R"({"frames": {}})");

  struct Case {
    const char* name;
    const char* mode;
    fs::path project;
    fs::path labels;
    std::vector<std::string_view> rest;
    std::string error;  // a part of the error text
    bool cache_made;
  };
  const Case cases[] = {
      {"no profile",
       "speed-plan",
       dir / "nowhere",
       bad_labels,
       {},
       "Specify batch or cpu-batch and optionally the baseline track JSON",
       false},
      {"profile not UTF-8",
       "speed-plan",
       dir / "nowhere",
       bad_labels,
       {"batch\xff"},
       "Invalid profile",
       false},
      {"short name without the prefix",
       "speed-full",
       dir / "nowhere",
       bad_labels,
       {"tiny"},
       "Unknown speed profile",
       false},
      {"no project",
       "speed-plan",
       dir / "nowhere",
       bad_labels,
       {"batch"},
       "I/O error: open " + (dir / "nowhere" / "project.json").string() +
           ": No such file or directory",
       false},
      {"no fixture clip",
       "speed-full",
       dir / "empty",
       bad_labels,
       {"cpu-batch", "base.json"},
       "Fixture clip missing",
       false},
      {"labels missing for the moment",
       "speed-moment",
       dir / "fixture",
       dir / "none.json",
       {"batch"},
       "No such file or directory",
       true},
      {"labels that are not labels for the full run",
       "speed-full",
       dir / "fixture",
       bad_labels,
       {"cpu-tiny"},
       "JSON serialization error: ",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path cache = dir / "caches" / "speed";
    const fs::path report = dir / "report.json";
    std::ostringstream out;
    const auto result = run(c.mode, c.project, c.labels, cache, report, c.rest, out);
    ASSERT_FALSE(result.has_value());
    EXPECT_THAT(result.error(), HasSubstr(c.error));
    EXPECT_EQ(fs::exists(cache), c.cache_made);
    EXPECT_FALSE(fs::exists(report));
    EXPECT_EQ(out.str(), "");
    fs::remove_all(dir / "caches");
  }
}

}  // namespace
}  // namespace kestrova::app::speed_plan
