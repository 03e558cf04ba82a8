#include "media/ball/whole.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ball_support.hpp"
#include "match_fixture.hpp"
#include "media/ball/scan_key.hpp"
#include "tests/media/ball_tables.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrova::media::ball::whole {
namespace {

namespace fs = std::filesystem;
using project::Ticks;
using test::BallTable;

constexpr project::FrameRate kFps{25, 1};
constexpr std::int64_t kFirst = 100;  // BallTable scans start at clip frame 100

BallDetector& detector() {
  static auto opened = test::open_detector(TileInference::Single);
  EXPECT_TRUE(opened.has_value()) << opened.error().text();
  return *opened;
}

// A request whose click lies at `frame` (absolute) and `pixel` of a 1920 x 1080 frame.
TrackRequest request_at(std::int64_t frame, test::Point pixel = {0.0, 0.0}) {
  TrackRequest r;
  r.ffmpeg = "/nonexistent/ffmpeg";
  r.video = "/nonexistent/video.mp4";
  r.width = 1920;
  r.height = 1080;
  r.frame_rate = kFps;
  r.seed = {Ticks::from_frame(frame, kFps),
            {static_cast<float>(pixel[0] / 1920.0), static_cast<float>(pixel[1] / 1080.0)}};
  return r;
}

struct SolveCall {
  std::int64_t first_frame = 0;
  std::uint64_t count = 0;
  SeedPoint seed;
};

// Replays the scan through a handler whose solver records its calls and solves nothing but a
// sample at the seed; the updates as "progress {k}" and "shot {first}-{end}" in clip frames. With
// `beside`, the shots are solved on the handler's worker thread.
struct Replay {
  std::vector<std::string> events;
  std::vector<float> progress;
  std::vector<WholeTrackUpdate::Partial> partials;
  std::vector<SolveCall> solves;
  std::expected<void, MediaError> result;
  VideoTrack track;
};

Replay replay(const BallScan& scan, const TrackRequest& request,
              const BallCache& cache = BallCache("/nonexistent/cache"), bool beside = false) {
  Replay out;
  std::atomic<bool> cancel{false};
  const ShotSolver stub = [&out](const BallScan& shot, const SeedPoint& seed,
                                 BallDetector&) -> std::expected<ShotSolve, MediaError> {
    out.solves.push_back({shot.key.first_frame, shot.key.count, seed});
    const std::array<double, 2> point{seed.click[0] + 1.0, seed.click[1]};
    ShotSolve solved;
    solved.samples.push_back({Ticks::from_frame(seed.frame, shot.key.fps),
                              normalize(point, shot.key.dims[0], shot.key.dims[1]),
                              project::BallStatus::Seen, 0.9f, std::nullopt, std::nullopt});
    solved.path.samples = solved.samples;
    solved.seed_point = point;
    return solved;
  };
  WholeVideoFrameHandler handler(request, scan.key, cache, cancel, stub, [&](WholeTrackUpdate u) {
    if (const auto* p = std::get_if<WholeTrackUpdate::Progress>(&u.value)) {
      out.progress.push_back(p->fraction);
      out.events.push_back("progress " + std::to_string(out.progress.size()));
    } else {
      auto& partial = std::get<WholeTrackUpdate::Partial>(u.value);
      out.events.push_back("shot " + std::to_string(partial.start.to_frame(kFps)) + "-" +
                           std::to_string(partial.end.to_frame(kFps)));
      out.partials.push_back(std::move(partial));
    }
  });
  if (beside) handler.solve_beside(detector().share());
  out.result = {};
  for (std::uint64_t k = 1; k <= scan.key.count && out.result; ++k) {
    out.result = handler.step(scan, k, detector());
  }
  auto finished = handler.finish();
  if (out.result) out.result = std::move(finished);
  out.track = handler.track();
  return out;
}

struct BookkeepingCase {
  const char* name;
  std::size_t frames;
  std::vector<std::size_t> cuts;
  // (first, end, frames done when reported), window indexes.
  std::vector<std::array<std::size_t, 3>> shots;
};

// Shots close at their cut (with the cut frame in their scan) or at the last frame, their
// Partials before that frame's Progress, and the last Progress is exactly 1.
TEST(WholeVideoFrameHandlerTest, ClosesShotsAtCutsAndAtTheEnd) {
  const std::vector<BookkeepingCase> cases = {
      {"no cut", 6, {}, {{0, 6, 6}}},
      {"cut at 0", 6, {0}, {{0, 6, 6}}},
      {"cuts at 3 and 4", 8, {3, 4}, {{0, 3, 4}, {3, 4, 5}, {4, 8, 8}}},
      {"cut on the last frame", 6, {5}, {{0, 5, 6}, {5, 6, 6}}},
  };
  for (const bool beside : {false, true})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (beside ? ", solved beside" : ""));
      BallTable table(c.frames);
      for (const std::size_t cut : c.cuts) table.cut(cut);
      const BallScan scan = table.scan(kFirst);
      const Replay r = replay(scan, request_at(0), BallCache("/nonexistent/cache"), beside);
      ASSERT_TRUE(r.result.has_value()) << r.result.error().text();

      std::vector<std::string> expected;
      std::vector<Ticks> cut_times;
      std::size_t shot = 0;
      for (std::size_t k = 1; k <= c.frames; ++k) {
        for (; shot < c.shots.size() && c.shots[shot][2] == k; ++shot) {
          const auto& [s, e, at] = c.shots[shot];
          expected.push_back("shot " + std::to_string(kFirst + static_cast<std::int64_t>(s)) + "-" +
                             std::to_string(kFirst + static_cast<std::int64_t>(e)));
          if (s != 0)
            cut_times.push_back(Ticks::from_frame(kFirst + static_cast<std::int64_t>(s), kFps));
        }
        expected.push_back("progress " + std::to_string(k));
      }
      EXPECT_EQ(r.events, expected);
      for (std::size_t k = 0; k < r.progress.size(); ++k) {
        EXPECT_EQ(r.progress[k], static_cast<float>(k + 1) / static_cast<float>(c.frames));
      }
      EXPECT_EQ(r.progress.back(), 1.0f);
      EXPECT_EQ(r.track.cut_times, cut_times);
      // Every shot, seeded or not, brings exactly its own pitch shot.
      ASSERT_EQ(r.track.path.shots.size(), c.shots.size());
      for (std::size_t i = 0; i < c.shots.size(); ++i) {
        EXPECT_EQ(r.track.path.shots[i].camera.size(), c.shots[i][1] - c.shots[i][0]);
        EXPECT_EQ(r.partials[i].path.shots.size(), 1u);
        EXPECT_TRUE(r.partials[i].samples.empty());
      }
      EXPECT_TRUE(r.solves.empty());
    }
}

// Two shots of ten frames, each with a ball moving right.
BallScan two_moving_shots() {
  BallTable table(20);
  // Scores whose sums are exact, so that equal chains have equal values.
  table.line(0, 9, {100.0, 500.0}, {20.0, 0.0}, 0.75)
      .line(10, 19, {900.0, 300.0}, {-15.0, 5.0}, 0.75);
  table.cut(10);
  return table.scan(kFirst);
}

TEST(WholeVideoFrameHandlerTest, TheClickWinsInItsShotAndAutomaticSeedsServeTheOthers) {
  const BallScan scan = two_moving_shots();
  // The click lies on nothing in particular in the second shot.
  const TrackRequest request = request_at(kFirst + 15, {40.0, 60.0});
  const Replay r = replay(scan, request);
  // Solved beside the scan, the same calls and updates in the same order.
  const Replay beside = replay(scan, request, BallCache("/nonexistent/cache"), true);
  ASSERT_TRUE(beside.result.has_value()) << beside.result.error().text();
  EXPECT_EQ(beside.events, r.events);
  EXPECT_EQ(beside.partials, r.partials);
  EXPECT_EQ(beside.track.seed, r.track.seed);
  EXPECT_EQ(beside.track.path, r.track.path);
  ASSERT_TRUE(r.result.has_value()) << r.result.error().text();
  ASSERT_EQ(r.solves.size(), 2u);

  // The first shot is cut out with the cut frame and seeded automatically.
  EXPECT_EQ(r.solves[0].first_frame, kFirst);
  EXPECT_EQ(r.solves[0].count, 11u);
  const auto automatic = automatic_seed(shot_scan(scan, 0, 10, true));
  ASSERT_TRUE(automatic.has_value() && automatic->has_value());
  EXPECT_EQ(r.solves[0].seed, **automatic);
  EXPECT_EQ(r.solves[0].seed.frame, kFirst + 1);

  // The second holds the click, which is solved from although a ball is there to be found.
  EXPECT_EQ(r.solves[1].first_frame, kFirst + 10);
  EXPECT_EQ(r.solves[1].count, 10u);
  const SeedPoint click = video_seed(request.seed, scan.key);
  EXPECT_EQ(click.frame, kFirst + 15);
  EXPECT_EQ(r.solves[1].seed, click);
  EXPECT_EQ(r.track.seed.time, request.seed.time);
  EXPECT_EQ(r.track.seed.pos, normalize({click.click[0] + 1.0, click.click[1]}, 1920, 1080));

  ASSERT_EQ(r.partials.size(), 2u);
  EXPECT_EQ(r.partials[0].samples.size(), 1u);
  EXPECT_EQ(r.track.path.samples.size(), 2u);
  EXPECT_EQ(r.track.cut_times, std::vector<Ticks>{Ticks::from_frame(kFirst + 10, kFps)});

  // A click outside the range leaves the seed as requested.
  const TrackRequest outside = request_at(kFirst + 40, {40.0, 60.0});
  const Replay away = replay(scan, outside);
  ASSERT_TRUE(away.result.has_value());
  EXPECT_EQ(away.track.seed, outside.seed);
  EXPECT_EQ(away.solves.size(), 2u);
}

// A shot without an automatic seed is re-detected only when it has at least five frames, the
// detector's rescue is on and the guided search pruned nothing; here a re-detection fails at once
// because its ffmpeg cannot start.
TEST(WholeVideoFrameHandlerTest, RescuesOnlyLongUnprunedShotsWithRescueOn) {
  struct Case {
    const char* name;
    std::size_t frames;
    Rescue rescue;
    bool pruned;
    bool rescued;
  };
  const std::vector<Case> cases = {
      {"five frames", 5, Rescue::On, false, true},
      {"four frames", 4, Rescue::On, false, false},
      {"rescue off", 5, Rescue::Off, false, false},
      {"rescue undecided", 5, Rescue::Undecided, false, false},
      {"pruned frame", 5, Rescue::On, true, false},
  };
  test::TempDir dir;
  const BallCache cache(dir.path());
  for (const bool beside : {false, true})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (beside ? ", solved beside" : ""));
      BallScan scan = BallTable(c.frames).scan(kFirst);
      if (c.pruned) scan.pruned = {kFirst + 2};
      detector().rescue = c.rescue;
      const Replay r = replay(scan, request_at(0), cache, beside);
      detector().rescue = Rescue::Undecided;
      EXPECT_EQ(r.result.has_value(), !c.rescued);
      EXPECT_EQ(r.partials.size(), c.rescued ? 0u : 1u);
    }
}

TEST(WholeShotScanTest, CutsTheShotWithOrWithoutTheCutFrame) {
  BallTable table(8);
  table.detect(2, {10.0, 10.0}).detect(4, {20.0, 20.0}).pan(3, 2.0).cut(5);
  BallScan scan = table.scan(kFirst);
  scan.key.source_revision = "raw";
  scan.pruned = {kFirst + 1, kFirst + 3, kFirst + 5};
  scan.crop_frames = {1, 4};
  scan.people = project::PersonBoxFrames(8);
  (*scan.people)[4].push_back({});

  const BallScan shot = shot_scan(scan, 2, 5, true);
  EXPECT_EQ(shot.key.source_revision, "raw:whole-shot");
  EXPECT_EQ(shot.key.first_frame, kFirst + 2);
  EXPECT_EQ(shot.key.count, 4u);
  EXPECT_EQ(shot.base,
            (std::vector<std::vector<Detection>>{scan.base[2], scan.base[3], scan.base[4], {}}));
  EXPECT_EQ(shot.camera,
            (std::vector<CameraStep>{scan.camera.begin() + 2, scan.camera.begin() + 6}));
  EXPECT_TRUE(shot.camera.back().cut);
  EXPECT_EQ(shot.pruned, (std::vector<std::int64_t>{kFirst + 3}));
  EXPECT_EQ(shot.crop_frames, std::vector<std::uint64_t>{2});
  ASSERT_TRUE(shot.people.has_value());
  EXPECT_EQ(shot.people->size(), 4u);
  EXPECT_EQ((*shot.people)[2].size(), 1u);
  EXPECT_TRUE(shot.people->back().empty());
  EXPECT_TRUE(shot.people_coverage_known);
  EXPECT_TRUE(scan.usable_for(scan.key));

  const BallScan plain = shot_scan(scan, 5, 8, false);
  EXPECT_EQ(plain.key.count, 3u);
  EXPECT_EQ(plain.base.size(), 3u);
  EXPECT_EQ(plain.camera.size(), 3u);
  EXPECT_TRUE(plain.crop_frames.empty());
  EXPECT_EQ(plain.pruned, (std::vector<std::int64_t>{kFirst + 5}));
}

struct SeedCase {
  const char* name;
  BallTable table;
  std::optional<std::size_t> frame;  // window index of the seed
  test::Point click{};
};

// A line of `frames` detections moving by `step` pixels with width `width`, the detection of
// frame `strong` scoring `seed_score` and the others `link_score`.
BallTable chain(std::size_t frames, double step, double width, std::size_t strong,
                double seed_score = 0.9, double link_score = 0.3) {
  BallTable t(frames);
  for (std::size_t f = 0; f < frames; ++f) {
    t.detect(f, {100.0 + step * static_cast<double>(f), 200.0},
             f == strong ? seed_score : link_score, width);
  }
  return t;
}

test::Point at(std::size_t frame, double step) {
  return {100.0 + step * static_cast<double>(frame), 200.0};
}

TEST(AutomaticSeedTest, BoundaryTable) {
  BallTable twins(7);
  twins.line(0, 6, {1500.0, 900.0}, {-20.0, 0.0}, 0.75)
      .line(0, 6, {100.0, 100.0}, {20.0, 0.0}, 0.75);
  std::vector<SeedCase> cases = {
      {"seed score exactly 0.5, links exactly 0.3", chain(5, 20.0, 10.0, 2, 0.5), 2, at(2, 20.0)},
      {"seed score below 0.5", chain(5, 20.0, 10.0, 2, 0.49), std::nullopt},
      {"link score below 0.3", chain(5, 20.0, 10.0, 2, 0.9, 0.29), std::nullopt},
      {"width 10, links at the gate of 25", chain(5, 25.0, 10.0, 2), 2, at(2, 25.0)},
      {"width 10, links beyond the gate", chain(5, 25.5, 10.0, 2), std::nullopt},
      {"width 2, links at the gate of 12", chain(5, 12.0, 2.0, 2), 2, at(2, 12.0)},
      {"width 2, links beyond the gate", chain(5, 12.5, 2.0, 2), std::nullopt},
      {"width 40, links at the gate of 60", chain(5, 60.0, 40.0, 2), 2, at(2, 60.0)},
      {"width 40, links beyond the gate", chain(5, 60.5, 40.0, 2), std::nullopt},
      {"moves exactly its width", chain(5, 2.5, 10.0, 2), 2, at(2, 2.5)},
      {"moves less than its width", chain(5, 2.0, 10.0, 2), std::nullopt},
      {"lies still", chain(9, 0.0, 10.0, 4, 0.99, 0.99), std::nullopt},
      {"four frames", chain(4, 20.0, 10.0, 1, 0.9, 0.9), std::nullopt},
      {"confident in the first frame only", chain(5, 20.0, 10.0, 0), std::nullopt},
      {"confident in the last frame only", chain(5, 20.0, 10.0, 4), std::nullopt},
      {"confident in the second frame", chain(5, 20.0, 10.0, 1), 1, at(1, 20.0)},
      {"equal chains: the first in its frame's list", twins, 1, {1480.0, 900.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto seed = automatic_seed(c.table.scan(kFirst));
    ASSERT_TRUE(seed.has_value()) << seed.error().text();
    ASSERT_EQ(seed->has_value(), c.frame.has_value());
    if (!c.frame) continue;
    EXPECT_EQ((*seed)->frame, kFirst + static_cast<std::int64_t>(*c.frame));
    EXPECT_EQ((*seed)->click, c.click);
  }

  // A better chain wins over a weaker one listed first; of its equal candidates the earliest.
  BallTable better(9);
  better.line(0, 4, {100.0, 100.0}, {20.0, 0.0}, 0.5).line(0, 8, {900.0, 600.0}, {0.0, 20.0}, 0.75);
  const auto best = automatic_seed(better.scan(kFirst));
  ASSERT_TRUE(best.has_value() && best->has_value());
  EXPECT_EQ(**best, (SeedPoint{kFirst + 1, {900.0, 620.0}}));
}

TEST(AutomaticSeedTest, FailsOnABrokenCameraChain) {
  BallTable table = chain(5, 20.0, 10.0, 2);
  table.steps[3] = {Affine{{0.0, 0.0, 0.0, 0.0, 0.0, 0.0}}, false};
  const auto seed = automatic_seed(table.scan(kFirst));
  ASSERT_FALSE(seed.has_value());
  EXPECT_EQ(seed.error().text(), "Process error: Invalid camera transforms for this shot");
}

// Frames 50 to 69 of the small fixture, across its cut at 60, clicked on the ball at frame 64.
TrackRequest fixture_request(std::string ffmpeg = "ffmpeg") {
  return test::small_fixture_request(50, 69, 64, "0d6c3a51-5b9a-4c55-9b7e-2f4f1c7d8e21",
                                     std::move(ffmpeg));
}

struct WholeRun {
  std::expected<VideoTrack, MediaError> track;
  std::vector<WholeTrackUpdate> updates;
};

WholeRun run_whole(const TrackRequest& request, const BallCache& cache,
                   bool cancel_after_shot = false) {
  std::atomic<bool> cancel{false};
  WholeRun out{std::unexpected(MediaError::process("not run")), {}};
  out.track = track_whole_video(request, detector(), cache, cancel, [&](WholeTrackUpdate u) {
    if (cancel_after_shot && name_of(u) == "Partial") cancel = true;
    out.updates.push_back(std::move(u));
  });
  return out;
}

std::size_t partials(const WholeRun& run) {
  std::size_t n = 0;
  for (const auto& u : run.updates) n += name_of(u) == "Partial" ? 1 : 0;
  return n;
}

// A cancel stores no whole scan but keeps the shots handed over; the complete run is stored, and
// a run from the stored scan decodes nothing and gives the same track and updates.
TEST(TrackWholeVideoTest, ScansOnceAndReplaysFromTheCache) {
  test::TempDir dir;
  const BallCache cache(dir.path() / ".ball-cache");
  const TrackRequest request = fixture_request();
  const auto key = video_scan_key(request, detector());
  ASSERT_TRUE(key.has_value()) << key.error().text();
  const auto whole_file = cache.path(*key, std::nullopt);
  ASSERT_TRUE(whole_file.has_value());

  // The pipelined pass (same key) is stopped after the first shot.
  TrackRequest pipelined = request;
  pipelined.mode = ScanMode::FullPipelined;
  const WholeRun stopped = run_whole(pipelined, cache, true);
  ASSERT_FALSE(stopped.track.has_value());
  EXPECT_TRUE(stopped.track.error().is_cancelled());
  EXPECT_EQ(partials(stopped), 1u);
  EXPECT_FALSE(fs::exists(*whole_file));

  const WholeRun first = run_whole(request, cache);
  ASSERT_TRUE(first.track.has_value()) << first.track.error().text();
  EXPECT_TRUE(fs::exists(*whole_file));
  EXPECT_EQ(partials(first), 2u);
  EXPECT_EQ(first.updates.size(), 22u);
  EXPECT_EQ(first.updates.back(), WholeTrackUpdate{WholeTrackUpdate::Progress{1.0f}});
  const VideoTrack& track = *first.track;
  EXPECT_EQ(track.model, detector().model_hash);
  EXPECT_EQ(track.cut_times, std::vector<Ticks>{Ticks::from_frame(60, kFps)});
  ASSERT_EQ(track.path.shots.size(), 2u);
  EXPECT_EQ(track.path.shots[0].camera.size(), 10u);
  EXPECT_EQ(track.path.samples.size(), track.path.camera.size());
  // The clicked shot follows the labelled ball.
  const auto& fixture = test::small_match_fixture();
  const auto labels = test::read_labels(fixture.labels);
  std::size_t clicked_shot = 0;
  for (const auto& s : track.path.samples) {
    const std::int64_t frame = s.time.to_frame(kFps);
    if (frame < 60 || !labels.contains(frame)) continue;
    ++clicked_shot;
    EXPECT_NEAR(s.pos.x * fixture.width, labels.at(frame)[0], 3.0) << frame;
    EXPECT_NEAR(s.pos.y * fixture.height, labels.at(frame)[1], 3.0) << frame;
  }
  EXPECT_GE(clicked_shot, 8u);

  const WholeRun again = run_whole(fixture_request("/nonexistent/ffmpeg"), cache);
  ASSERT_TRUE(again.track.has_value()) << again.track.error().text();
  EXPECT_EQ(again.updates, first.updates);
  EXPECT_EQ(again.track->path, track.path);
  EXPECT_EQ(again.track->cut_times, track.cut_times);
  EXPECT_EQ(again.track->seed, track.seed);
}

// A shot whose stored scan lost its detections is re-detected whole, stored under its rescue key
// and seeded from the new detections; a second run decodes nothing for it.
TEST(TrackWholeVideoTest, RescuedShotIsStoredAndFoundAgain) {
  WholeFrameRequest whole;
  whole.model = test::model_path("yolox_tiny.onnx");
  whole.width = 640;
  whole.height = 360;
  whole.layout = TileInference::WholeTiny;
  auto opened = test::open_detector(TileInference::WholeTiny, whole);
  ASSERT_TRUE(opened.has_value()) << opened.error().text();
  BallDetector& rescuer = *opened;
  rescuer.rescue = Rescue::On;

  test::TempDir dir;
  const BallCache cache(dir.path());
  TrackRequest request = fixture_request();
  request.first_frame = 20;
  request.last_frame = 29;
  request.seed.time = Ticks::from_frame(0, kFps);
  const auto key = video_scan_key(request, rescuer);
  ASSERT_TRUE(key.has_value()) << key.error().text();
  BallScan blind;
  blind.key = *key;
  blind.base.resize(10);
  blind.camera.resize(10);
  blind.people.emplace(10);
  ASSERT_TRUE(cache.store(blind).has_value());

  std::atomic<bool> cancel{false};
  std::vector<WholeTrackUpdate> updates;
  const auto collect = [&](WholeTrackUpdate u) { updates.push_back(std::move(u)); };
  const auto first = track_whole_video(request, rescuer, cache, cancel, collect);
  ASSERT_TRUE(first.has_value()) << first.error().text();
  EXPECT_FALSE(first->path.samples.empty());
  ScanKey rescued = *key;
  rescued.source_revision += ":whole-shot:rescue-shot";
  const auto stored = cache.load(rescued);
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  EXPECT_FALSE((**stored).base[0].empty());

  request.ffmpeg = "/nonexistent/ffmpeg";
  const auto second = track_whole_video(request, rescuer, cache, cancel, collect);
  ASSERT_TRUE(second.has_value()) << second.error().text();
  EXPECT_EQ(second->path, first->path);
}

}  // namespace
}  // namespace kestrova::media::ball::whole
