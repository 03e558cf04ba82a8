#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "ball_support.hpp"
#include "media/ball/cache.hpp"
#include "media/ball/path_post.hpp"
#include "media/ball/scan_key.hpp"
#include "media/ball/solution.hpp"
#include "media/ball/whole.hpp"
#include "project/model.hpp"
#include "tests/media/ball_tables.hpp"
#include "tests/support/large_cache.hpp"
#include "tests/support/limited_child.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/warning_log.hpp"

namespace kestrova::media::ball {
namespace {

namespace fs = std::filesystem;
using project::BallTrack;
using project::Ticks;
using test::BallTable;

constexpr project::FrameRate kFps{25, 1};
constexpr std::int64_t kFirst = 100;

const project::Uuid& clip_id() {
  static const auto id = *project::Uuid::parse("4b0a6a36-3c1e-4d0e-a7a5-6f6e2b1f9c10");
  return id;
}

BallDetector& detector() {
  static auto opened = test::open_detector(TileInference::Single);
  EXPECT_TRUE(opened.has_value()) << opened.error().text();
  return *opened;
}

// Three panning shots of 12, 10 and 14 frames; the ball turns a corner in the first and third.
BallScan three_shots() {
  BallTable t(36);
  t.line(0, 5, {200.0, 300.0}, {20.0, 0.0}, 0.75).line(6, 11, {300.0, 320.0}, {0.0, 20.0}, 0.75);
  t.line(12, 21, {1500.0, 800.0}, {-18.0, -8.0}, 0.75);
  t.line(22, 28, {300.0, 900.0}, {20.0, -10.0}, 0.75)
      .line(29, 35, {440.0, 850.0}, {20.0, 10.0}, 0.75);
  t.detect(17, {900.0, 100.0}, 0.4, 14.0);
  for (std::size_t f = 1; f < 36; ++f) t.pan(f, 2.0, 0.5);
  t.cut(12).cut(22);
  BallScan scan = t.scan(kFirst);
  scan.key.clip_id = clip_id();
  scan.key.model_hash = "model";
  return scan;
}

// Solves from a seed over the scan's own detections and cleans the path.
std::expected<TrackSolution, MediaError> solve(const BallScan& scan, const SeedPoint& seed) {
  auto solution = solve_cached(scan, seed, {});
  if (solution) solution->clean_path();
  return solution;
}

BallTrack saved_track(project::BallPath path, std::vector<Ticks> cut_times, const BallScan& scan) {
  BallTrack track = BallTrack::make(
      clip_id(),
      {Ticks::from_frame(scan.key.first_frame, kFps),
       Ticks::from_frame(scan.key.first_frame + static_cast<std::int64_t>(scan.key.count), kFps)});
  track.model = scan.key.model_hash;
  track.cut_times = std::move(cut_times);
  track.set_path(std::move(path));
  return track;
}

// A whole-video track of the scan, every shot seeded automatically and solved without refinement.
BallTrack whole_video_track(const BallScan& scan) {
  TrackRequest request;
  request.seed = {Ticks::from_frame(0, kFps), {}};
  std::atomic<bool> cancel{false};
  const BallCache cache("/nonexistent/cache");
  const whole::ShotSolver solver =
      [](const BallScan& shot, const SeedPoint& seed,
         BallDetector&) -> std::expected<whole::ShotSolve, MediaError> {
    auto solution = solve(shot, seed);
    if (!solution) return std::unexpected(solution.error());
    return whole::ShotSolve{solution->project_samples(shot), solution->drawing_path(shot),
                            solution->seed_point};
  };
  whole::WholeVideoFrameHandler handler(request, scan.key, cache, cancel, solver, nullptr);
  for (std::uint64_t k = 1; k <= scan.key.count; ++k) {
    const auto done = handler.step(scan, k, detector());
    EXPECT_TRUE(done.has_value()) << done.error().text();
  }
  VideoTrack track = handler.track();
  return saved_track(std::move(track.path), std::move(track.cut_times), scan);
}

// Touches and passes of the saved samples cleaned again, shot by shot.
project::BallPath cleaned_again(const BallScan& scan, const BallTrack& track) {
  project::BallPath out;
  const std::vector<std::size_t> starts{0, 12, 22, 36};
  for (std::size_t k = 0; k + 1 < starts.size(); ++k) {
    const BallScan shot = whole::shot_scan(scan, starts[k], starts[k + 1], false);
    auto set = Candidates::create(shot.base, shot.camera);
    EXPECT_TRUE(set.has_value());
    TrackSolution solution;
    solution.samples.resize(shot.base.size());
    for (const auto& s : track.samples) {
      const std::int64_t i = s.time.to_frame(kFps) - shot.key.first_frame;
      if (i < 0 || i >= static_cast<std::int64_t>(shot.base.size())) continue;
      solution.samples[static_cast<std::size_t>(i)] =
          SolvedSample{{s.pos.x * 1920.0, s.pos.y * 1080.0}, s.score, s.status};
    }
    solution.camera = set->camera;
    auto copy = solution.samples;
    solution.touches = clean(copy, solution.camera);
    out.append(solution.drawing_path(shot));
  }
  return out;
}

// The rebuilt path gives back the saved samples exactly, every field (reference position and
// size included), sample by sample.
void expect_rebuilt(const project::BallPath& rebuilt, const BallTrack& track) {
  ASSERT_EQ(rebuilt.samples.size(), track.samples.size());
  for (std::size_t i = 0; i < rebuilt.samples.size(); ++i) {
    const auto& r = rebuilt.samples[i];
    const auto& s = track.samples[i];
    EXPECT_TRUE(s.ref.has_value() && s.size.has_value()) << i;
    EXPECT_EQ(r, s) << "sample " << i;
  }
  EXPECT_EQ(rebuilt.camera, track.metadata.camera);
  EXPECT_EQ(rebuilt.shots, track.metadata.shots);
}

TEST(PathForSavedTest, RebuildsAWholeVideoTrack) {
  const BallScan scan = three_shots();
  const BallTrack track = whole_video_track(scan);
  ASSERT_EQ(track.cut_times.size(), 2u);
  ASSERT_GT(track.samples.size(), 20u);

  const auto rebuilt = scan.path_for_saved(track);
  ASSERT_TRUE(rebuilt.has_value());
  expect_rebuilt(*rebuilt, track);
  const project::BallPath again = cleaned_again(scan, track);
  EXPECT_FALSE(again.touches.empty());
  EXPECT_EQ(rebuilt->touches, again.touches);
  EXPECT_EQ(rebuilt->passes, again.passes);
}

TEST(PathForSavedTest, RebuildsASingleShotWindow) {
  BallTable t(12);
  t.line(0, 11, {200.0, 300.0}, {30.0, 5.0}, 0.75);
  for (std::size_t f = 1; f < 12; ++f) t.pan(f, -3.0);
  BallScan scan = t.scan(kFirst);
  scan.key.clip_id = clip_id();
  const auto solution = solve(scan, {kFirst + 4, {320.0, 320.0}});
  ASSERT_TRUE(solution.has_value());
  project::BallPath path = solution->drawing_path(scan);
  path.shots = scan.pitch_shots();
  const BallTrack track = saved_track(path, {}, scan);

  const auto rebuilt = scan.path_for_saved(track);
  ASSERT_TRUE(rebuilt.has_value());
  expect_rebuilt(*rebuilt, track);
  EXPECT_EQ(rebuilt->camera, path.camera);
}

// Samples saved without a reference position or size (older files) get the recomputed ones; the
// rest of each sample is the saved one.
TEST(PathForSavedTest, SamplesSavedWithoutReferenceOrSizeGetThemRecomputed) {
  const BallScan scan = three_shots();
  const BallTrack whole = whole_video_track(scan);
  BallTrack bare = whole;
  for (auto& sample : bare.samples) {
    sample.ref.reset();
    sample.size.reset();
  }
  const auto rebuilt = scan.path_for_saved(bare);
  ASSERT_TRUE(rebuilt.has_value());
  ASSERT_EQ(rebuilt->samples.size(), whole.samples.size());
  for (std::size_t i = 0; i < whole.samples.size(); ++i) {
    const auto& r = rebuilt->samples[i];
    const auto& s = whole.samples[i];
    EXPECT_EQ(std::tie(r.time, r.pos, r.status, r.score),
              std::tie(s.time, s.pos, s.status, s.score))
        << i;
    ASSERT_TRUE(r.ref && r.size) << i;
    EXPECT_NEAR(r.ref->x, s.ref->x, 0.01f) << i;
    EXPECT_NEAR(r.ref->y, s.ref->y, 0.01f) << i;
  }
}

TEST(PathForSavedTest, EveryMismatchGivesNoPath) {
  const BallScan scan = three_shots();
  const BallTrack good = whole_video_track(scan);
  ASSERT_TRUE(scan.path_for_saved(good).has_value());
  const auto sample_at = [](std::int64_t frame) {
    return project::BallSample{Ticks::from_frame(frame, kFps),
                               {0.5f, 0.5f},
                               project::BallStatus::Seen,
                               0.5f,
                               std::nullopt,
                               std::nullopt};
  };
  const std::vector<std::pair<const char*, std::function<void(BallTrack&)>>> cases = {
      {"cut times a subset of the scan's cuts", [](BallTrack& t) { t.cut_times.pop_back(); }},
      {"a cut time off its frame", [](BallTrack& t) { t.cut_times[0].value += 1; }},
      {"a sample one tick after its frame's start",
       [](BallTrack& t) { t.samples[3].time.value += 1; }},
      {"a sample before the scan",
       [&](BallTrack& t) { t.samples.insert(t.samples.begin(), sample_at(kFirst - 1)); }},
      {"a sample after the scan",
       [&](BallTrack& t) { t.samples.push_back(sample_at(kFirst + 36)); }},
      {"two samples on one frame",
       [](BallTrack& t) { t.samples.insert(t.samples.begin() + 2, t.samples[2]); }},
  };
  for (const auto& [name, change] : cases) {
    SCOPED_TRACE(name);
    BallTrack track = good;
    change(track);
    EXPECT_FALSE(scan.path_for_saved(track).has_value());
  }

  BallScan broken = scan;
  broken.camera[25].from_previous = Affine{{0.0, 0.0, 0.0, 0.0, 0.0, 0.0}};
  EXPECT_FALSE(broken.path_for_saved(good).has_value());
}

TEST(PathForSavedTest, TrackWithoutSamplesGetsTheShotsAlone) {
  const BallScan scan = three_shots();
  const BallTrack empty = saved_track({}, {}, scan);
  const auto rebuilt = scan.path_for_saved(empty);
  ASSERT_TRUE(rebuilt.has_value());
  // Each shot's own transforms, relative to its first frame.
  EXPECT_EQ(rebuilt->shots, whole_video_track(scan).metadata.shots);
  ASSERT_EQ(rebuilt->shots.size(), 3u);
  EXPECT_EQ(rebuilt->shots[1].start, Ticks::from_frame(kFirst + 12, kFps));
  EXPECT_EQ(rebuilt->shots[1].camera.size(), 10u);
  EXPECT_TRUE(rebuilt->samples.empty() && rebuilt->camera.empty() && rebuilt->touches.empty() &&
              rebuilt->passes.empty());
}

// A scan stored under a key that names a real file's size and time, and the track saved from it.
struct Stored {
  test::TempDir dir;
  fs::path video = dir.path() / "clip.mp4";
  BallCache cache{dir.path() / ".ball-cache"};
  project::MediaAsset clip;
  BallScan scan = three_shots();
  BallTrack track;

  Stored() {
    std::ofstream(video, std::ios::binary) << "not really a video";
    const auto state = video_file_state(video);
    EXPECT_TRUE(state.has_value());
    scan.key.source_revision = fmt::format("raw-bgr:cpu:Single:{}:{}:full", state->size,
                                           static_cast<std::uint64_t>(state->modified_nanos));
    EXPECT_TRUE(cache.store(scan).has_value());
    track = whole_video_track(scan);
    clip.id = clip_id();
    clip.width = 1920;
    clip.height = 1080;
    clip.fps = kFps;
  }
};

TEST(DrawingPathForSavedTest, FindsTheScanOfTheTrackByNameAndKey) {
  Stored s;
  const auto found = s.cache.drawing_path_for_saved(s.track, s.clip, s.video);
  ASSERT_TRUE(found.has_value()) << found.error().text();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ(**found, *s.scan.path_for_saved(s.track));

  BallTrack legacy = s.track;
  legacy.model = project::kLegacyTemplateModel;
  EXPECT_EQ(s.cache.drawing_path_for_saved(legacy, s.clip, s.video), std::nullopt);
  BallTrack other_model = s.track;
  other_model.model = "other";
  EXPECT_EQ(s.cache.drawing_path_for_saved(other_model, s.clip, s.video), std::nullopt);
  const BallCache missing(s.dir.path() / "missing");
  EXPECT_EQ(missing.drawing_path_for_saved(s.track, s.clip, s.video), std::nullopt);
  EXPECT_FALSE(s.cache.drawing_path_for_saved(s.track, s.clip, s.dir.path() / "gone.mp4"));

  // A copy under a name of its own is passed over.
  const auto file = s.cache.path(s.scan.key, std::nullopt);
  ASSERT_TRUE(file.has_value());
  const fs::path copy = s.cache.folder() / fmt::format("{}-{}-{}-0.json", clip_id().to_string(),
                                                       kFirst, s.scan.key.count);
  fs::rename(*file, copy);
  EXPECT_EQ(s.cache.drawing_path_for_saved(s.track, s.clip, s.video), std::nullopt);
  fs::rename(copy, *file);

  // The video changed since the scan.
  std::ofstream(s.video, std::ios::binary | std::ios::app) << "!";
  EXPECT_EQ(s.cache.drawing_path_for_saved(s.track, s.clip, s.video), std::nullopt);
}

TEST(DrawingPathForSavedTest, EntriesThatAreNotFilesArePassedOverWithoutWaiting) {
  Stored s;
  // Named for the track's frames and sorted before the stored scan, so they are read first.
  const std::string prefix =
      fmt::format("{}-{}-{}-", clip_id().to_string(), kFirst, s.scan.key.count);
  const fs::path fifo = s.cache.folder() / (prefix + "-fifo.json");
  const fs::path zero = s.cache.folder() / (prefix + "-zero.json");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", zero);
  const auto status = test::run_in_limited_child(
      [&] {
        try {
          const auto found = s.cache.drawing_path_for_saved(s.track, s.clip, s.video);
          return found && *found && **found == *s.scan.path_for_saved(s.track) ? 0 : 1;
        } catch (...) {
          return 2;  // out of memory
        }
      },
      std::uint64_t{256} << 20, std::chrono::seconds(20));
  EXPECT_EQ(status, 0);
}

TEST(DrawingPathForSavedTest, UnusableEntriesBeforeTheScanAreSkippedWithAWarningEach) {
  Stored s;
  const std::string prefix =
      fmt::format("{}-{}-{}-", clip_id().to_string(), kFirst, s.scan.key.count);
  const auto stored = s.cache.path(s.scan.key, std::nullopt);
  ASSERT_TRUE(stored.has_value());
  std::string cut;
  std::ifstream(*stored, std::ios::binary) >> cut;
  cut.resize(cut.size() / 2);
  // Sorted before the stored scan, so they are read first: 16 MB of zeros (a tree of values would
  // take over a gigabyte), a file cut short, and one that cannot be opened.
  const std::vector<std::string> unusable{prefix + "-big.json", prefix + "-cut.json",
                                          prefix + "-loop.json"};
  std::ofstream(s.cache.folder() / unusable[0], std::ios::binary) << test::zeros_text(8'000'000);
  std::ofstream(s.cache.folder() / unusable[1], std::ios::binary) << cut;
  fs::create_symlink(unusable[2], s.cache.folder() / unusable[2]);

  const auto status = test::run_in_limited_child(
      [&] {
        try {
          test::WarningLog log;
          const auto found = s.cache.drawing_path_for_saved(s.track, s.clip, s.video);
          if (!found || !*found || **found != *s.scan.path_for_saved(s.track)) return 1;
          const auto warnings = log.warnings();
          if (warnings.size() != unusable.size()) return 2;
          for (std::size_t i = 0; i < unusable.size(); ++i) {
            if (warnings[i].find(unusable[i]) == std::string::npos) return 2;
          }
          return 0;
        } catch (...) {
          return 3;  // out of memory
        }
      },
      std::uint64_t{128} << 20, std::chrono::seconds(60));
  EXPECT_EQ(status, 0);
}

TEST(DrawingPathForSavedTest, ACancelEndsTheSearch) {
  Stored s;
  const std::atomic<bool> cancel{true};
  const BallCache cancelled(s.cache.folder(), cancel);
  const auto found = cancelled.drawing_path_for_saved(s.track, s.clip, s.video);
  ASSERT_FALSE(found.has_value());
  EXPECT_TRUE(found.error().is_cancelled());
}

}  // namespace
}  // namespace kestrova::media::ball
