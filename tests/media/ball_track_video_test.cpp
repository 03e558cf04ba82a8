#include "media/ball/track_video.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "ball_support.hpp"
#include "match_fixture.hpp"
#include "media/ball/scan_key.hpp"
#include "tests/media/ball_tables.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrova::media::ball {
namespace {

namespace fs = std::filesystem;
using project::Ticks;

// The clicked frame and the frames tracked around it, inside the small fixture's first shot.
constexpr std::int64_t kClickFrame = 12;
constexpr std::int64_t kFirst = 4;
constexpr std::int64_t kLast = 27;

TrackRequest click_request(std::string ffmpeg = "ffmpeg") {
  auto r = test::small_fixture_request(kFirst, kLast, kClickFrame,
                                       "6935c071-120a-4afd-8cba-d654787fba0e", std::move(ffmpeg));
  r.mode = ScanMode::Full;
  return r;
}

BallDetector detector() {
  auto d = test::open_detector(TileInference::Single);
  EXPECT_TRUE(d.has_value()) << d.error().text();
  return std::move(*d);
}

struct Outcome {
  std::expected<VideoTrack, MediaError> track;
  std::vector<float> progress;
};

// Tracks the click; the cancel flag is set before the call, or once progress passes `cancel_above`.
Outcome track_click(const TrackRequest& request, BallDetector& d, const BallCache& cache,
                    bool cancelled = false, float cancel_above = 2.0f) {
  std::atomic<bool> cancel{cancelled};
  Outcome out{std::unexpected(MediaError::process("not run")), {}};
  out.track = track_video(request, d, cache, cancel, [&](float f) {
    out.progress.push_back(f);
    if (f > cancel_above) cancel = true;
  });
  return out;
}

// One scan of the fixture serves the whole story of a repeated click, so the test stays short.
TEST(TrackVideoTest, RepeatedClickIsServedFromTheCache) {
  test::TempDir dir;
  const BallCache cache(dir.path() / ".ball-cache");
  BallDetector d = detector();
  const TrackRequest request = click_request();
  const auto frames = static_cast<std::size_t>(kLast - kFirst + 1);

  const Outcome first = track_click(request, d, cache);
  ASSERT_TRUE(first.track.has_value()) << first.track.error().text();
  ASSERT_GT(first.progress.size(), frames + 1);
  for (std::size_t k = 0; k < frames; ++k) {
    EXPECT_EQ(first.progress[k], static_cast<float>(k + 1) * 0.8f / static_cast<float>(frames));
  }
  for (std::size_t k = frames; k + 1 < first.progress.size(); ++k) {
    EXPECT_GT(first.progress[k], first.progress[k - 1]);
    EXPECT_LE(first.progress[k], 1.0f);
  }
  EXPECT_EQ(first.progress.back(), 1.0f);

  const VideoTrack& track = *first.track;
  EXPECT_EQ(track.model, d.model_hash);
  EXPECT_TRUE(track.cut_times.empty());
  EXPECT_EQ(track.seed.time, request.seed.time);
  ASSERT_EQ(track.path.shots.size(), 1u);
  EXPECT_EQ(track.path.shots[0].camera.size(), frames);
  ASSERT_FALSE(track.path.samples.empty());
  EXPECT_EQ(track.path.samples.size(), track.path.camera.size());
  // The cleaned path follows the labelled ball.
  const auto& fixture = test::small_match_fixture();
  const auto labels = test::read_labels(fixture.labels);
  EXPECT_EQ(track.path.samples.size(), frames);
  for (const auto& s : track.path.samples) {
    const auto ball = labels.at(s.time.to_frame(request.frame_rate));
    EXPECT_NEAR(s.pos.x * fixture.width, ball[0], 3.0);
    EXPECT_NEAR(s.pos.y * fixture.height, ball[1], 3.0);
  }

  // The same click again decodes nothing: an ffmpeg that cannot start is never asked for.
  const Outcome again = track_click(click_request("/nonexistent/ffmpeg"), d, cache);
  ASSERT_TRUE(again.track.has_value()) << again.track.error().text();
  EXPECT_EQ(again.progress, std::vector<float>{1.0f});
  EXPECT_EQ(again.track->path, track.path);
  EXPECT_EQ(again.track->seed, track.seed);
  EXPECT_EQ(again.track->model, track.model);

  // Without its refinement the cached scan goes straight to the refine pass.
  const auto key = video_scan_key(request, d);
  ASSERT_TRUE(key.has_value());
  const auto refinement = cache.path(*key, video_seed(request.seed, *key));
  ASSERT_TRUE(refinement.has_value());
  ASSERT_TRUE(fs::remove(*refinement));
  const Outcome stopped = track_click(request, d, cache, false, 0.8f);
  ASSERT_FALSE(stopped.track.has_value());
  EXPECT_TRUE(stopped.track.error().is_cancelled());
  EXPECT_EQ(stopped.progress.size(), 1u);
  EXPECT_FALSE(fs::exists(*refinement));

  const Outcome refined = track_click(request, d, cache);
  ASSERT_TRUE(refined.track.has_value()) << refined.track.error().text();
  ASSERT_FALSE(refined.progress.empty());
  EXPECT_GT(refined.progress.front(), 0.8f);
  EXPECT_LT(refined.progress.front(), 0.82f);
  EXPECT_EQ(refined.track->path, track.path);
  EXPECT_TRUE(fs::exists(*refinement));
}

// The pipelined passes (a decoding thread each) and the sequential ones give the same track.
TEST(TrackVideoTest, PipelinedRunMatchesTheSequentialRun) {
  test::TempDir dir;
  BallDetector d = detector();
  TrackRequest request = click_request();
  request.first_frame = 8;
  request.last_frame = 19;
  const Outcome sequential = track_click(request, d, BallCache(dir.path() / "sequential"));
  request.mode = ScanMode::FullPipelined;
  const Outcome pipelined = track_click(request, d, BallCache(dir.path() / "pipelined"));
  ASSERT_TRUE(sequential.track.has_value()) << sequential.track.error().text();
  ASSERT_TRUE(pipelined.track.has_value()) << pipelined.track.error().text();
  EXPECT_EQ(pipelined.track->path, sequential.track->path);
  EXPECT_EQ(pipelined.track->seed, sequential.track->seed);
  EXPECT_EQ(pipelined.progress, sequential.progress);
}

TEST(TrackVideoTest, CancelledBeforeTheCallTouchesNothing) {
  test::TempDir dir;
  const BallCache cache(dir.path() / ".ball-cache");
  BallDetector d = detector();
  const Outcome cancelled = track_click(click_request("/nonexistent/ffmpeg"), d, cache, true);
  ASSERT_FALSE(cancelled.track.has_value());
  EXPECT_TRUE(cancelled.track.error().is_cancelled());
  EXPECT_TRUE(cancelled.progress.empty());
  EXPECT_FALSE(fs::exists(cache.folder()));
}

// A scan of 8 frames with crop frames and person lists, cut to smaller windows.
TEST(CutScanTest, KeepsTheTrackFramesAndMarksAMovedOrigin) {
  test::BallTable table(8);
  for (std::size_t f = 0; f < 8; ++f) table.detect(f, {10.0 * static_cast<double>(f), 5});
  table.cut(5);
  BallScan scan = table.scan(200);
  scan.key.source_revision = "rev";
  scan.crop_frames = {1, 3, 4, 7};
  scan.people = project::PersonBoxFrames(8);
  scan.pruned = {202};

  struct Case {
    std::int64_t first, last;
    std::string revision;
    std::vector<std::uint64_t> crops;
  };
  for (const Case& c : {Case{203, 206, "rev:camera-origin=200", {0, 1}},
                        Case{200, 204, "rev", {1, 3, 4}}, Case{200, 207, "rev", {1, 3, 4, 7}}}) {
    const auto cut = cut_scan(scan, c.first, c.last);
    ASSERT_TRUE(cut.has_value());
    const auto n = static_cast<std::size_t>(c.last - c.first + 1);
    EXPECT_EQ(cut->key.first_frame, c.first);
    EXPECT_EQ(cut->key.count, n);
    EXPECT_EQ(cut->key.source_revision, c.revision);
    EXPECT_EQ(cut->crop_frames, c.crops);
    EXPECT_EQ(cut->pruned, scan.pruned);
    ASSERT_EQ(cut->base.size(), n);
    ASSERT_EQ(cut->camera.size(), n);
    ASSERT_EQ(cut->people->size(), n);
    const auto offset = static_cast<std::size_t>(c.first - 200);
    EXPECT_EQ(cut->base[0], scan.base[offset]);
    EXPECT_EQ(cut->camera[n - 1], scan.camera[offset + n - 1]);
  }
  EXPECT_EQ(cut_scan(scan, 200, 207)->key, scan.key);
  for (const auto& [first, last] : {std::pair{199, 203}, std::pair{204, 208}}) {
    const auto outside = cut_scan(scan, first, last);
    ASSERT_FALSE(outside.has_value());
    EXPECT_EQ(outside.error().text(),
              "Process error: The shared ball scan does not cover the track window");
  }
}

}  // namespace
}  // namespace kestrova::media::ball
