#include "app/jobs/ball_job.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tests/support/match_fixture.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "verify/ball_scoring.hpp"

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;
using media::ball::TileInference;
using project::Ticks;
using test::ScopedEnv;
using test::TempDir;

constexpr std::string_view kBundleText =
    "Ball tracking requires the bundled app. Build it with scripts/run.sh.";

std::string text_of(const media::MediaError& e) {
  const auto* process = std::get_if<media::MediaError::Process>(&e.value);
  return process ? process->message : e.debug();
}

void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "stand-in";
}

// An application tree in a temporary folder: <root>/Kestrova.app/<contents>/MacOS/Kestrova.
struct Tree {
  TempDir dir;
  fs::path contents;
  fs::path executable;

  Tree(std::string_view contents_name, bool model, bool runtime)
      : contents(dir / "Kestrova.app" / contents_name),
        executable(contents / "MacOS" / "Kestrova") {
    touch(executable);
    if (model) touch(model_path());
    if (runtime) touch(runtime_path());
  }
  std::string model_path() const {
    return (contents / "Resources" / "models" / "yolox_s.onnx").string();
  }
  std::string runtime_path() const {
    return (contents / "Frameworks" / "libonnxruntime-compat.so").string();
  }
};

TEST(BundledAssets, FindsTheFilesOfTheTreeOrSaysWhatIsMissing) {
  enum class Env { Unset, Empty, External };
  struct Case {
    const char* name;
    std::string_view contents;
    bool model;
    bool runtime;
    Env env;
    // The expected error with {model} and {runtime} standing for the tree's paths; empty: success.
    std::string_view error;
  };
  const Case cases[] = {
      {"bundled", "Contents", true, true, Env::Unset, ""},
      {"lower-case contents", "contents", true, true, Env::Unset, kBundleText},
      {"lower-case contents, model from the environment", "contents", true, true, Env::External,
       kBundleText},
      {"model from the environment", "Contents", false, true, Env::External, ""},
      {"empty model variable", "Contents", true, true, Env::Empty, "Ball model is missing at "},
      {"nothing there: the model first", "Contents", false, false, Env::Unset,
       "Ball model is missing at {model}"},
      {"no runtime", "Contents", true, false, Env::Unset, "ONNX Runtime is missing at {runtime}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tree tree(c.contents, c.model, c.runtime);
    const fs::path external = tree.dir.write("elsewhere.onnx", "onnx");
    const char* env_value = c.env == Env::Unset   ? nullptr
                            : c.env == Env::Empty ? ""
                                                  : external.c_str();
    ScopedEnv env("KESTROVA_BALL_MODEL", env_value);
    const auto assets = bundled_assets(tree.executable);
    if (c.error.empty()) {
      ASSERT_TRUE(assets.has_value()) << assets.error().text();
      EXPECT_EQ(assets->model, c.env == Env::External ? external : fs::path(tree.model_path()));
      EXPECT_EQ(assets->runtime, fs::path(tree.runtime_path()));
      continue;
    }
    ASSERT_FALSE(assets.has_value());
    std::string expected(c.error);
    if (auto at = expected.find("{model}"); at != std::string::npos) {
      expected.replace(at, 7, tree.model_path());
    }
    if (auto at = expected.find("{runtime}"); at != std::string::npos) {
      expected.replace(at, 9, tree.runtime_path());
    }
    EXPECT_EQ(text_of(assets.error()), expected);
  }
}

TEST(BundledAssets, AnExecutableNotTwoFoldersBelowContentsIsOutsideTheTree) {
  ScopedEnv env("KESTROVA_BALL_MODEL", nullptr);
  for (const char* exe : {"/Kestrova", "Kestrova", "", "/Contents/Kestrova", "Contents/Kestrova",
                          "/x/Contents/MacOS/", "/x/Contents.app/MacOS/Kestrova"}) {
    const auto assets = bundled_assets(exe);
    ASSERT_FALSE(assets.has_value()) << exe;
    EXPECT_EQ(text_of(assets.error()), kBundleText) << exe;
  }
}

TEST(DetectorOpening, WholeFrameLayoutsAddTheModelsBesideTheTileModel) {
  struct Case {
    TileInference layout;
    bool from_environment;
    TileInference opened;
    const char* primary;  // nullptr: the tile model alone
    bool nano;
    bool tiny;
  };
  using T = TileInference;
  const Case cases[] = {
      {T::Single, false, T::Single, nullptr, false, false},
      {T::BatchEight, false, T::BatchEight, nullptr, false, false},
      {T::Single, true, T::Single, nullptr, false, false},
      {T::WholeSmall, false, T::WholeSmall, "yolox_s.onnx", false, false},
      {T::WholeTiny, false, T::WholeTiny, "yolox_tiny.onnx", false, false},
      {T::WholeNano, false, T::WholeNano, "yolox_nano.onnx", false, false},
      {T::Ladder, false, T::Ladder, "yolox_tiny.onnx", true, true},
      {T::WholeSparse, false, T::WholeSparse, "yolox_tiny.onnx", false, true},
      {T::WholeSkip, false, T::WholeSkip, "yolox_tiny.onnx", false, true},
      {T::WholeSmallSparse, false, T::WholeSmallSparse, "yolox_s.onnx", false, true},
      {T::WholeSmallSkip, false, T::WholeSmallSkip, "yolox_s.onnx", false, true},
      {T::Ladder, true, T::BatchEight, nullptr, false, false},
      {T::WholeNano, true, T::BatchEight, nullptr, false, false},
  };
  project::MediaAsset clip;
  clip.width = 1280;
  clip.height = 720;
  const fs::path tile = "/app/Contents/Resources/models/yolox_s.onnx";
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(c.layout) << " " << c.from_environment);
    const DetectorOpening opening = detector_opening(c.layout, tile, clip, c.from_environment);
    EXPECT_EQ(opening.layout, c.opened);
    ASSERT_EQ(opening.whole.has_value(), c.primary != nullptr);
    if (!opening.whole) continue;
    const fs::path models = tile.parent_path();
    EXPECT_EQ(opening.whole->model, models / c.primary);
    EXPECT_EQ(opening.whole->width, 1280u);
    EXPECT_EQ(opening.whole->height, 720u);
    EXPECT_EQ(opening.whole->nano,
              c.nano ? std::optional(models / "yolox_nano.onnx") : std::nullopt);
    EXPECT_EQ(opening.whole->crop,
              c.tiny ? std::optional(models / "yolox_tiny.onnx") : std::nullopt);
    EXPECT_EQ(opening.whole->layout, c.layout);
  }
}

// The test program does not lie in an application tree.
TEST(OpenDetectorForClip, OutsideTheTreeAsksForTheBundledApp) {
  ScopedEnv env("KESTROVA_BALL_MODEL", nullptr);
  project::MediaAsset clip;
  clip.width = 1920;
  clip.height = 1080;
  const auto detector =
      open_detector_for_clip(TileInference::Ladder, media::ball::Execution::CoreMl, clip);
  ASSERT_FALSE(detector.has_value());
  EXPECT_EQ(detector.error().text(), "Process error: " + std::string(kBundleText));
}

constexpr std::int64_t kSecond = Ticks::kPerSecond;

project::MediaAsset minute_clip() {
  project::MediaAsset clip;
  clip.id = project::Uuid::new_v4();
  clip.kind = project::MediaKind::Video;
  clip.original_path = "media/source.mov";
  clip.analysis_path = "media/analysis.mp4";
  clip.width = 1920;
  clip.height = 1080;
  clip.fps = {25, 1};
  clip.duration = Ticks(60 * kSecond);
  return clip;
}

TEST(BallJob, RangeAndRefusalRules) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    const char* name;
    std::optional<std::int64_t> mark_in;
    std::optional<std::int64_t> mark_out;
    std::int64_t click;  // ticks
    std::int64_t duration;
    bool image;
    std::string_view error;
    std::int64_t start;  // the track's range
    std::int64_t end;
    std::int64_t first_frame;
    std::int64_t last_frame;
  };
  const Case cases[] = {
      {"five seconds either side, cut at the start",
       {},
       {},
       2 * kSecond,
       60 * kSecond,
       false,
       "",
       0,
       7 * kSecond,
       0,
       174},
      {"five seconds either side, cut at the end",
       {},
       {},
       58 * kSecond,
       60 * kSecond,
       false,
       "",
       53 * kSecond,
       60 * kSecond,
       1325,
       1499},
      {"a click inside a frame snaps to its start",
       {},
       {},
       30 * kSecond + 1'799,
       60 * kSecond,
       false,
       "",
       25 * kSecond,
       35 * kSecond,
       625,
       874},
      {"the frame that begins at the out mark", 10 * kSecond, 20 * kSecond, 20 * kSecond,
       60 * kSecond, false, "Click the ball within the selected tracking range", 0, 0, 0, 0},
      {"the last frame before the out mark", 10 * kSecond, 20 * kSecond, 20 * kSecond - 3'600,
       60 * kSecond, false, "", 10 * kSecond, 20 * kSecond, 250, 499},
      {"marks off the frame grid keep their ticks", 10 * kSecond + 1, 20 * kSecond - 1,
       15 * kSecond, 60 * kSecond, false, "", 10 * kSecond + 1, 20 * kSecond - 1, 251, 499},
      {"marks outside the clip are clamped", -5 * kSecond, 100 * kSecond, 30 * kSecond,
       60 * kSecond, false, "", 0, 60 * kSecond, 0, 1499},
      {"in mark after the out mark", 20 * kSecond, 10 * kSecond, 15 * kSecond, 60 * kSecond, false,
       "Click the ball within the selected tracking range", 0, 0, 0, 0},
      {"a click far before the clip does not wrap around",
       {},
       {},
       kMin,
       60 * kSecond,
       false,
       "Click the ball within the selected tracking range",
       0,
       0,
       0,
       0},
      {"a negative duration is an empty clip",
       {},
       {},
       0,
       -kSecond,
       false,
       "Click the ball within the selected tracking range",
       0,
       0,
       0,
       0},
      {"a still image",
       {},
       {},
       2 * kSecond,
       60 * kSecond,
       true,
       "Ball tracking requires a video clip",
       0,
       0,
       0,
       0},
  };
  const project::ProjectFolder folder{"/projects/match"};
  const std::string ffmpeg = "/usr/bin/ffmpeg";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    project::MediaAsset clip = minute_clip();
    clip.duration = Ticks(c.duration);
    if (c.image) clip.kind = project::MediaKind::Image;
    const BallJob job{
        .mark_in = c.mark_in ? std::optional(Ticks(*c.mark_in)) : std::nullopt,
        .mark_out = c.mark_out ? std::optional(Ticks(*c.mark_out)) : std::nullopt,
        .folder = folder,
        .clip = clip,
        .ffmpeg = ffmpeg,
        .click_time = Ticks(c.click),
        .click_pos = {0.25f, 0.75f},
        .clean_path = false,
        .inference = TileInference::BatchEight,
        .mode = media::ball::ScanMode::FullPipelined,
    };
    const auto click = job.click_request(std::nullopt);
    if (!c.error.empty()) {
      ASSERT_FALSE(click.has_value());
      EXPECT_EQ(text_of(click.error()), c.error);
      continue;
    }
    ASSERT_TRUE(click.has_value()) << click.error().text();
    EXPECT_EQ(click->range, (project::TimeRange{Ticks(c.start), Ticks(c.end)}));
    const auto& r = click->request;
    EXPECT_EQ(r.first_frame, c.first_frame);
    EXPECT_EQ(r.last_frame, c.last_frame);
    EXPECT_FALSE(r.scan_window.has_value());
    EXPECT_EQ(r.seed.time, Ticks::from_frame(Ticks(c.click).to_frame(clip.fps), clip.fps));
    EXPECT_EQ(r.seed.pos, (project::Vec2Norm{0.25f, 0.75f}));
    EXPECT_EQ(r.video, fs::path("/projects/match/media/analysis.mp4"));
    EXPECT_EQ(r.ffmpeg, ffmpeg);
    EXPECT_EQ(r.clip_id, clip.id);
    EXPECT_EQ(r.width, 1920u);
    EXPECT_EQ(r.height, 1080u);
    EXPECT_EQ(r.frame_rate, clip.fps);
    EXPECT_FALSE(r.clean_path);
    EXPECT_EQ(r.mode, media::ball::ScanMode::FullPipelined);
  }
}

TEST(BallJob, SharedScanGivesTheFramesThatBeginInsideIt) {
  const project::ProjectFolder folder{"project"};
  project::MediaAsset clip = minute_clip();
  clip.analysis_path.reset();
  const std::string ffmpeg = "ffmpeg";
  const BallJob job{.mark_in = {},
                    .mark_out = {},
                    .folder = folder,
                    .clip = clip,
                    .ffmpeg = ffmpeg,
                    .click_time = Ticks(30 * kSecond),
                    .click_pos = {}};
  const auto click =
      job.click_request(project::TimeRange{Ticks(10 * kSecond + 1), Ticks(50 * kSecond)});
  ASSERT_TRUE(click.has_value());
  EXPECT_EQ(click->request.scan_window, (std::pair<std::int64_t, std::int64_t>(251, 1249)));
  EXPECT_EQ(click->request.video, fs::path("project/media/source.mov"));
}

// The whole-video request from a probe: the stream's duration (else the file's) cut to the clip's
// stored one; the seed is the clicked frame clamped to the frames that begin inside the length.
TEST(BallJob, WholeRequestLengthAndSeed) {
  struct Case {
    std::string_view name;
    std::int64_t file;
    std::optional<std::int64_t> stream;
    std::int64_t stored;
    std::int64_t click;
    std::string_view error;
    std::int64_t length;
    std::int64_t last_frame;
    std::int64_t seed_frame;
  };
  const Case cases[] = {
      {"the stream's duration wins over the file's", 62 * kSecond, 40 * kSecond, 60 * kSecond,
       19 * kSecond, "", 40 * kSecond, 999, 475},
      {"no stream duration: the file's",
       30 * kSecond,
       {},
       60 * kSecond,
       19 * kSecond,
       "",
       30 * kSecond,
       749,
       475},
      {"a longer probe is cut to the stored duration", 90 * kSecond, 90 * kSecond, 45 * kSecond,
       19 * kSecond, "", 45 * kSecond, 1124, 475},
      {"a length off the frame grid keeps the frames that begin inside it", 60 * kSecond,
       10 * kSecond + 1, 60 * kSecond, 0, "", 10 * kSecond + 1, 250, 0},
      {"a click after the length seeds at the last frame",
       60 * kSecond,
       {},
       10 * kSecond,
       30 * kSecond,
       "",
       10 * kSecond,
       249,
       249},
      {"a click before the clip seeds at frame 0",
       60 * kSecond,
       {},
       60 * kSecond,
       -5 * kSecond,
       "",
       60 * kSecond,
       1499,
       0},
      {"nothing probed", 0, {}, 60 * kSecond, 0, "This video has no playable frames.", 0, 0, 0},
      {"a negative stored duration",
       60 * kSecond,
       {},
       -1,
       0,
       "This video has no playable frames.",
       0,
       0,
       0},
  };
  const project::ProjectFolder folder{"/projects/match"};
  const std::string ffmpeg = "ffmpeg";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    project::MediaAsset clip = minute_clip();
    clip.duration = Ticks(c.stored);
    const BallJob job{.mark_in = Ticks(5 * kSecond),  // not read by whole-video runs
                      .mark_out = Ticks(6 * kSecond),
                      .folder = folder,
                      .clip = clip,
                      .ffmpeg = ffmpeg,
                      .click_time = Ticks(c.click),
                      .click_pos = {0.5f, 0.25f},
                      .clean_path = false};
    media::VideoProbe probe;
    probe.duration = Ticks(c.file);
    if (c.stream) probe.stream_duration = Ticks(*c.stream);
    const auto whole = job.whole_request(probe);
    if (!c.error.empty()) {
      ASSERT_FALSE(whole.has_value());
      EXPECT_EQ(text_of(whole.error()), c.error);
      continue;
    }
    ASSERT_TRUE(whole.has_value()) << whole.error().text();
    EXPECT_EQ(whole->range, (project::TimeRange{Ticks(0), Ticks(c.length)}));
    const auto& r = whole->request;
    EXPECT_EQ(r.first_frame, 0);
    EXPECT_EQ(r.last_frame, c.last_frame);
    EXPECT_FALSE(r.scan_window.has_value());
    EXPECT_EQ(r.seed.time, Ticks::from_frame(c.seed_frame, clip.fps));
    EXPECT_EQ(r.seed.pos, (project::Vec2Norm{0.5f, 0.25f}));
    EXPECT_EQ(r.video, fs::path("/projects/match/media/analysis.mp4"));
    EXPECT_EQ(r.mode, media::ball::ScanMode::WholeAlternateFastIo);
    EXPECT_FALSE(r.clean_path);
  }
}

// The tree is looked for before the clip kind is checked.
TEST(BallJob, RunOutsideTheTreeReportsTheTreeBeforeTheClipKind) {
  ScopedEnv env("KESTROVA_BALL_MODEL", nullptr);
  const project::ProjectFolder folder{"project"};
  project::MediaAsset still = minute_clip();
  still.kind = project::MediaKind::Image;
  const std::string ffmpeg = "ffmpeg";
  const BallJob job{.mark_in = {},
                    .mark_out = {},
                    .folder = folder,
                    .clip = still,
                    .ffmpeg = ffmpeg,
                    .click_time = Ticks(0),
                    .click_pos = {}};
  const std::atomic<bool> cancel{false};
  const auto track = job.run(media::ball::BallCache("unused"), cancel, [](float) {});
  ASSERT_FALSE(track.has_value());
  EXPECT_EQ(text_of(track.error()), kBundleText);
}

// The small fixture project, its labels and a detector opened by the test, with jobs clicked on
// the ball at frame 22.
class SmallFixtureJob : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto& fixture = test::small_match_fixture();
    ASSERT_FALSE(fixture.dir.empty());
    auto loaded = project::ProjectFolder::load(fixture.project);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
    ASSERT_FALSE(loaded->project.media.empty());
    opened = std::move(*loaded);
    auto read = read_labels(fixture.labels);
    ASSERT_TRUE(read.has_value()) << read.error();
    labels = std::move(*read);
    ASSERT_TRUE(labels.labels.contains(kClickFrame));
    auto opened_detector = media::ball::BallDetector::open_with_tiles(
        fs::path(KESTROVA_MODEL_DIR) / "yolox_s.onnx", fs::path(KESTROVA_TEST_ORT_LIBRARY),
        media::ball::Execution::CoreMl, TileInference::BatchEight);
    ASSERT_TRUE(opened_detector.has_value()) << opened_detector.error().text();
    detector.emplace(std::move(*opened_detector));
  }

  const project::MediaAsset& clip() const { return opened.project.media.front(); }

  BallJob job(std::optional<Ticks> mark_in, std::optional<Ticks> mark_out,
              media::ball::ScanMode mode) const {
    const Label& label = labels.labels.at(kClickFrame);
    return BallJob{
        .mark_in = mark_in,
        .mark_out = mark_out,
        .folder = opened.folder,
        .clip = clip(),
        .ffmpeg = ffmpeg,
        .click_time = Ticks::from_frame(kClickFrame, clip().fps),
        .click_pos = {static_cast<float>(label.x / clip().width),
                      static_cast<float>(label.y / clip().height)},
        .clean_path = true,
        .inference = TileInference::BatchEight,
        .mode = mode,
    };
  }

  static constexpr std::int64_t kClickFrame = 22;
  const std::string ffmpeg = "ffmpeg";
  project::OpenedProject opened;
  Labels labels;
  std::optional<media::ball::BallDetector> detector;
};

// The new track covers the marked range, starts with the seed as anchor, carries the model digest
// and follows the ball; a second run is served from the cache and gives the same track.
TEST_F(SmallFixtureJob, RunInScanTracksTheClick) {
  const BallJob job = this->job(Ticks(0), Ticks(2 * kSecond), media::ball::ScanMode::Full);
  const project::MediaAsset& clip = this->clip();
  TempDir cache_dir;
  const media::ball::BallCache cache(cache_dir.path());
  const std::atomic<bool> cancel{false};
  float last_progress = 0.0f;
  const auto progress = [&](float p) { last_progress = p; };

  auto track = job.run_in_scan(std::nullopt, *detector, cache, cancel, progress);
  ASSERT_TRUE(track.has_value()) << track.error().text();
  EXPECT_EQ(last_progress, 1.0f);
  EXPECT_EQ(track->clip_id, clip.id);
  EXPECT_EQ(track->range, (project::TimeRange{Ticks(0), Ticks(2 * kSecond)}));
  ASSERT_EQ(track->anchors.size(), 1u);
  EXPECT_EQ(track->anchors.front().time, Ticks::from_frame(kClickFrame, clip.fps));
  EXPECT_EQ(track->model, detector->model_hash);
  EXPECT_TRUE(track->cut_times.empty());
  ASSERT_FALSE(track->samples.empty());
  EXPECT_GE(track->samples.front().time, track->range.start);
  EXPECT_LT(track->samples.back().time, track->range.end);
  const Score s = score(*track, clip, labels, [](std::int64_t frame) { return frame < 50; });
  EXPECT_GT(s.labelled, 40u);
  EXPECT_GE(s.on_ball * 100, s.labelled * 95);

  auto again = job.run_in_scan(std::nullopt, *detector, cache, cancel, progress);
  ASSERT_TRUE(again.has_value()) << again.error().text();
  again->id = track->id;
  EXPECT_EQ(*again, *track);
}

// One Partial per shot, the last Progress exactly 1, the track over 0 … the clip's length with the
// generated cuts as its cut times and the seed as first anchor.
TEST_F(SmallFixtureJob, RunWholeTracksEveryShot) {
  const auto& fixture = test::small_match_fixture();
  const BallJob job = this->job(std::nullopt, std::nullopt, media::ball::ScanMode::FullPipelined);
  const project::MediaAsset& clip = this->clip();
  TempDir cache_dir;
  const media::ball::BallCache cache(cache_dir.path());
  const std::atomic<bool> cancel{false};
  std::vector<media::ball::whole::WholeTrackUpdate> updates;
  const auto on_update = [&](media::ball::whole::WholeTrackUpdate u) {
    updates.push_back(std::move(u));
  };

  auto track = job.run_whole_with_detector("ffprobe", *detector, cache, cancel, on_update);
  ASSERT_TRUE(track.has_value()) << track.error().text();
  EXPECT_EQ(track->range,
            (project::TimeRange{Ticks(0), Ticks::from_frame(fixture.frames, clip.fps)}));
  std::vector<Ticks> cuts;
  for (const std::int64_t cut : fixture.cuts) cuts.push_back(Ticks::from_frame(cut, clip.fps));
  EXPECT_EQ(track->cut_times, cuts);
  EXPECT_EQ(track->model, detector->model_hash);
  ASSERT_EQ(track->anchors.size(), 1u);
  EXPECT_EQ(track->anchors.front().time, Ticks::from_frame(kClickFrame, clip.fps));

  std::vector<project::TimeRange> shots;
  for (const auto& u : updates) {
    if (const auto* partial = std::get_if<media::ball::whole::WholeTrackUpdate::Partial>(&u.value))
      shots.push_back({partial->start, partial->end});
  }
  ASSERT_EQ(shots.size(), fixture.cuts.size() + 1);
  EXPECT_EQ(shots.front().start, Ticks(0));
  EXPECT_EQ(shots.back().end, track->range.end);
  ASSERT_FALSE(updates.empty());
  const auto* last =
      std::get_if<media::ball::whole::WholeTrackUpdate::Progress>(&updates.back().value);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->fraction, 1.0f);

  const Score s = score(*track, clip, labels);
  EXPECT_GT(s.labelled, 100u);
  EXPECT_GE(s.on_ball * 100, s.labelled * 90);
  EXPECT_EQ(s.seen_wrong, 0u);
}

}  // namespace
}  // namespace kestrova::app
