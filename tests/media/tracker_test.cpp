#include "media/tracker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <expected>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "clips.hpp"
#include "match_fixture.hpp"
#include "media/decoder.hpp"
#include "tools/fixture/match_scene.hpp"

namespace kestrova::media {
namespace {

using project::FrameRate;
using project::Ticks;
using project::Vec2Norm;

constexpr FrameRate k25{25, 1};
constexpr int kW = 480;
constexpr int kH = 270;

// An RGBA frame of smooth random colours (fixed seed), like a picture rather than pixel noise.
std::vector<std::uint8_t> textured_frame(int width, int height, std::uint64_t seed = 1) {
  cv::Mat noise(height, width, CV_8UC4);
  cv::RNG(seed).fill(noise, cv::RNG::UNIFORM, 0, 256);
  cv::Mat smooth;
  cv::GaussianBlur(noise, smooth, cv::Size(0, 0), 1.5);
  cv::Mat stretched;
  cv::normalize(smooth, stretched, 0, 255, cv::NORM_MINMAX);
  std::vector<std::uint8_t> frame(stretched.data, stretched.data + stretched.total() * 4);
  for (std::size_t i = 3; i < frame.size(); i += 4) frame[i] = 255;
  return frame;
}

std::vector<std::uint8_t> uniform_frame(int width, int height, std::uint8_t grey) {
  std::vector<std::uint8_t> frame(static_cast<std::size_t>(width) * height * 4, grey);
  return frame;
}

TEST(Tracker, TrackingDimensions) {
  struct Case {
    std::uint32_t w, h, tw, th;
  };
  for (const Case c : {Case{1920, 1080, 480, 270}, Case{1080, 1920, 480, 852},
                       Case{100, 50, 480, 306}, Case{10, 10, 480, 480}, Case{4000, 100, 480, 64},
                       Case{640, 360, 480, 270}, Case{0, 0, 480, 480}}) {
    EXPECT_EQ(tracking_dimensions(c.w, c.h), std::pair(c.tw, c.th)) << c.w << "x" << c.h;
  }
}

TEST(Tracker, StartPositionsStayInsideTheFrame) {
  const auto frame = textured_frame(kW, kH);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    Vec2Norm point;
    TrackerPoint start;
  };
  for (const Case& c : {Case{{0.0f, 0.0f}, {10, 10}}, Case{{1.0f, 1.0f}, {469, 259}},
                        Case{{0.5f, 0.5f}, {240, 135}}, Case{{nan, nan}, {10, 10}},
                        Case{{inf, -inf}, {469, 10}}, Case{{-3.0f, 7.0f}, {10, 259}}}) {
    const PointTracker tracker(frame, kW, kH, Ticks(900), c.point);
    EXPECT_EQ(tracker.position(), c.start) << c.point.x << "," << c.point.y;
    EXPECT_EQ(tracker.origin(), c.start);
    EXPECT_EQ(tracker.weights().size(), kPatchSamples);
    EXPECT_EQ(tracker.colors().size(), kPatchSamples * 3);
    EXPECT_EQ(tracker.keyframes(),
              (std::vector<project::MotionKeyframe>{{Ticks(900), {0.0f, 0.0f}}}));
  }
}

TEST(Tracker, PatchWeightsFavourWhatIsNotGrass) {
  // Left half grass (saturated green), right half a grey shirt.
  std::vector<std::uint8_t> frame(static_cast<std::size_t>(64) * 64 * 4, 255);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      std::uint8_t* p = &frame[(static_cast<std::size_t>(y) * 64 + x) * 4];
      if (x < 32) {
        p[0] = 40, p[1] = 140, p[2] = 50;
      } else {
        p[0] = p[1] = p[2] = 120;
      }
    }
  }
  const WeightedPatch patch = extract_weighted_patch(frame, 64, 64, 32, 32);
  ASSERT_EQ(patch.weights.size(), kPatchSamples);
  const std::size_t centre = 10 * kPatchSide + 10;
  EXPECT_FLOAT_EQ(patch.weights[centre], 2.5f);                                 // (32, 32) is grey
  EXPECT_FLOAT_EQ(patch.weights[centre - 1], 0.3f * std::exp(-1.2f / 100.0f));  // grass
  EXPECT_FLOAT_EQ(patch.colors[3 * centre + 1], 120.0f);
  // Samples beyond the frame repeat its edge.
  const WeightedPatch corner = extract_weighted_patch(frame, 64, 64, 0, 0);
  EXPECT_FLOAT_EQ(corner.colors[0], 40.0f);
  EXPECT_FLOAT_EQ(corner.colors[1], 140.0f);
}

TEST(Tracker, WeightedZnccScores) {
  const auto frame = textured_frame(kW, kH);
  const WeightedPatch patch = extract_weighted_patch(frame, kW, kH, 200, 100);
  // Identical window: 0.45 + 0.55, less the motion prior.
  EXPECT_NEAR(weighted_zncc(frame, kW, patch.colors, patch.weights, 200, 100, 200, 100, 1), 1.0f,
              1e-4f);
  EXPECT_NEAR(weighted_zncc(frame, kW, patch.colors, patch.weights, 200, 100, 210, 100, 1),
              1.0f - 0.035f, 1e-4f);
  EXPECT_NEAR(weighted_zncc(frame, kW, patch.colors, patch.weights, 200, 100, 200, 100, 2), 1.0f,
              1e-4f);
  // Another window of the same texture correlates poorly.
  EXPECT_LT(weighted_zncc(frame, kW, patch.colors, patch.weights, 300, 150, 300, 150, 1), 0.5f);

  // A uniform window: no correlation rather than an error.
  const auto grey = uniform_frame(kW, kH, 90);
  const WeightedPatch flat = extract_weighted_patch(grey, kW, kH, 100, 100);
  EXPECT_FLOAT_EQ(weighted_zncc(grey, kW, flat.colors, flat.weights, 100, 100, 100, 100, 1), 0.45f);

  // No weight at all.
  const std::vector<float> none(kPatchSamples, 0.0f);
  EXPECT_FLOAT_EQ(weighted_zncc(frame, kW, patch.colors, none, 200, 100, 200, 100, 1), -1.0f);
}

TEST(Tracker, CameraPanOfAShiftedPicture) {
  const auto wide = textured_frame(kW + 40, kH + 40, 7);
  auto crop = [&](int ox, int oy) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(kW) * kH * 4);
    for (int y = 0; y < kH; ++y) {
      const auto* row = &wide[(static_cast<std::size_t>(y + oy) * (kW + 40) + ox) * 4];
      std::copy(row, row + kW * 4, &out[static_cast<std::size_t>(y) * kW * 4]);
    }
    return out;
  };
  const auto before = crop(20, 20);
  struct Case {
    int ox, oy;
    float px, py;
  };
  // The camera moves right by 4: the picture moves left by 4.
  for (const Case c :
       {Case{20, 20, 0, 0}, Case{24, 20, -4, 0}, Case{16, 14, 4, 6}, Case{30, 30, -10, -10}}) {
    EXPECT_EQ(estimate_camera_pan(before, crop(c.ox, c.oy), kW, kH), std::pair(c.px, c.py))
        << c.ox << "," << c.oy;
  }
}

TEST(Tracker, MissLimits) {
  struct Case {
    FrameRate fps;
    std::uint32_t limit;
  };
  for (const Case c : {Case{{25, 1}, 5}, Case{{30000, 1001}, 6}, Case{{60, 1}, 12},
                       Case{{10, 1}, 2}, Case{{15, 1}, 3}, Case{{1, 1}, 2}}) {
    EXPECT_EQ(miss_limit(c.fps), c.limit) << c.fps.debug();
  }
}

TEST(Tracker, MissesLoseAPointAtTheFirstMissOfTheRun) {
  const auto seen = textured_frame(kW, kH);
  const auto gone = uniform_frame(kW, kH, 128);
  struct Case {
    std::uint32_t limit;
    int misses;  // frames without the point, then it is seen again
    bool lost;
  };
  for (const Case c : {Case{5, 5, true}, Case{5, 4, false}, Case{2, 2, true}, Case{5, 3, false}}) {
    PointTracker tracker(seen, kW, kH, Ticks(0), {0.5f, 0.5f});
    for (int k = 1; k <= c.misses; ++k) {
      tracker.advance(gone, kW, kH, Ticks(3600 * k), 0.0f, 0.0f, c.limit);
      EXPECT_EQ(tracker.miss_since(), Ticks(3600));
    }
    EXPECT_EQ(tracker.lost(), c.lost) << c.limit << " " << c.misses;
    const Ticks back(3600 * (c.misses + 1));
    tracker.advance(seen, kW, kH, back, 0.0f, 0.0f, c.limit);
    if (c.lost) {
      EXPECT_EQ(tracker.lost_at(), Ticks(3600));
      EXPECT_EQ(tracker.keyframes().size(), 1u);  // a lost point no longer moves
      EXPECT_EQ(std::move(tracker).finish().lost_at, Ticks(3600));
    } else {
      EXPECT_EQ(tracker.misses(), 0u);
      EXPECT_FALSE(tracker.miss_since());
      EXPECT_EQ(tracker.keyframes().size(), 2u);
      EXPECT_EQ(tracker.keyframes().back().time, back);
      EXPECT_EQ(std::move(tracker).finish().lost_at, std::nullopt);
    }
  }
}

TEST(Tracker, FollowsAShiftedPictureWithTheCameraPan) {
  const auto wide = textured_frame(kW + 40, kH, 3);
  auto crop = [&](int ox) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(kW) * kH * 4);
    for (int y = 0; y < kH; ++y) {
      const auto* row = &wide[(static_cast<std::size_t>(y) * (kW + 40) + ox) * 4];
      std::copy(row, row + kW * 4, &out[static_cast<std::size_t>(y) * kW * 4]);
    }
    return out;
  };
  auto previous = crop(0);
  PointTracker tracker(previous, kW, kH, Ticks(0), {0.5f, 0.5f});
  for (int k = 1; k <= 5; ++k) {
    const auto next = crop(3 * k);
    const auto [px, py] = estimate_camera_pan(previous, next, kW, kH);
    tracker.advance(next, kW, kH, Ticks(3600 * k), px, py, 5);
    EXPECT_EQ(tracker.position(), (TrackerPoint{240 - 3 * k, 135}));
    previous = next;
  }
  EXPECT_FLOAT_EQ(tracker.keyframes().back().offset.x, -15.0f / 480.0f);
}

TEST(Tracker, SmoothingOfInteriorKeyframes) {
  using K = project::MotionKeyframe;
  const std::vector<K> three{
      {Ticks(0), {0.0f, 0.0f}}, {Ticks(1), {0.1f, 0.2f}}, {Ticks(2), {0.0f, 0.0f}}};
  const auto smoothed = smooth_keyframes(three);
  EXPECT_FLOAT_EQ(smoothed[1].offset.x, 0.07f);
  EXPECT_FLOAT_EQ(smoothed[1].offset.y, 0.14f);
  EXPECT_EQ(smoothed[0], three[0]);
  EXPECT_EQ(smoothed[2], three[2]);
  EXPECT_EQ(smoothed[1].time, Ticks(1));
  // Each interior value from the unsmoothed neighbours.
  const auto four = smooth_keyframes({{Ticks(0), {0.0f, 0.0f}},
                                      {Ticks(1), {1.0f, 0.0f}},
                                      {Ticks(2), {1.0f, 0.0f}},
                                      {Ticks(3), {0.0f, 0.0f}}});
  EXPECT_FLOAT_EQ(four[1].offset.x, 0.85f);
  EXPECT_FLOAT_EQ(four[2].offset.x, 0.85f);
  const std::vector<K> two{{Ticks(0), {0.0f, 0.0f}}, {Ticks(1), {0.3f, 0.0f}}};
  EXPECT_EQ(smooth_keyframes(two), two);
}

// ------------------------------------------------------------------------------------------------
// On generated clips.

const std::string& ffmpeg() {
  static const std::string path = "ffmpeg";
  return path;
}

// 64 × 64 testsrc2 at 25 frames per second, 10 frames.
std::filesystem::path tiny_clip() {
  return test::cached_clip("tiny_testsrc2_64x64_25.mp4",
                           {"-f", "lavfi", "-i", "testsrc2=s=64x64:r=25:d=0.4", "-c:v", "libx264",
                            "-pix_fmt", "yuv420p", "-g", "10"});
}

// A 40 × 80 testsrc2 patch moving 4 px per frame over 960 × 540 grass, 50 frames; the patch's
// centre starts at (120, 270). `until` drops it from that time on.
std::filesystem::path patch_clip(const std::string& name, const std::string& enable) {
  return test::cached_clip(
      name, {"-f", "lavfi", "-i", "color=c=0x3a8a3a:s=960x540:r=25:d=2", "-f", "lavfi", "-i",
             "testsrc2=s=40x80:r=25:d=2", "-filter_complex",
             "[0][1]overlay=x='100+4*n':y=230:enable='" + enable + "',format=yuv420p", "-c:v",
             "libx264", "-crf", "16", "-frames:v", "50"});
}

// Blurred noise panned 8 px per frame to the left, 960 × 540, 50 frames.
std::filesystem::path pan_clip() {
  const auto still = test::cached_clip("pan_noise_still.png",
                                       {"-f", "lavfi", "-i", "color=c=gray:s=1400x540", "-vf",
                                        "noise=alls=100:allf=u,gblur=sigma=2.5", "-frames:v", "1"});
  return test::cached_clip(
      "pan_noise_960x540_25.mp4",
      {"-loop", "1", "-framerate", "25", "-i", still.native(), "-vf",
       "crop=960:540:'8*n':0,format=yuv420p", "-c:v", "libx264", "-crf", "16", "-frames:v", "50"});
}

struct TrackRun {
  std::expected<std::vector<project::PointTrack>, MediaError> tracks;
  std::vector<float> progress;
};

TrackRun track(const std::filesystem::path& clip, std::uint32_t w, std::uint32_t h, Ticks start,
               Ticks end, std::vector<Vec2Norm> points, std::atomic<bool>* cancel = nullptr,
               std::function<void(float, std::atomic<bool>&)> on_progress = {}) {
  std::atomic<bool> own{false};
  std::atomic<bool>& flag = cancel ? *cancel : own;
  TrackRun run{std::unexpected(MediaError::cancelled()), {}};
  run.tracks = track_points_in_video(ffmpeg(), clip, k25, w, h, start, end, points, flag,
                                     [&](float fraction) {
                                       run.progress.push_back(fraction);
                                       if (on_progress) on_progress(fraction, flag);
                                     });
  return run;
}

TEST(TrackerRun, ProgressAndSingleFrameRanges) {
  const auto clip = tiny_clip();
  const TrackRun all = track(clip, 64, 64, Ticks(0), Ticks::from_frame(9, k25), {{0.5f, 0.5f}});
  ASSERT_TRUE(all.tracks.has_value()) << all.tracks.error().text();
  EXPECT_EQ(all.progress, (std::vector<float>{0.4f, 0.8f, 1.0f}));
  ASSERT_EQ(all.tracks->size(), 1u);

  // One frame (also an end before the start): one keyframe at the start, nothing lost; the
  // non-finite point starts at the corner.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const Ticks end : {Ticks(3600), Ticks(0)}) {
    const TrackRun one = track(clip, 64, 64, Ticks(3600), end, {{0.3f, 0.7f}, {nan, nan}});
    ASSERT_TRUE(one.tracks.has_value());
    EXPECT_EQ(one.progress, (std::vector<float>{1.0f}));
    for (const auto& t : *one.tracks) {
      EXPECT_EQ(t, (project::PointTrack{{{Ticks(3600), {0.0f, 0.0f}}}, std::nullopt}));
    }
  }
}

TEST(TrackerRun, CancelPoints) {
  const auto clip = tiny_clip();
  struct Case {
    const char* name;
    bool before;
    Ticks end;
    std::vector<float> progress;
  };
  for (const Case& c : {Case{"before the first frame", true, Ticks::from_frame(9, k25), {}},
                        Case{"before a further frame", false, Ticks::from_frame(9, k25), {0.4f}},
                        Case{"after the last frame",
                             false,
                             Ticks::from_frame(8, k25),
                             {4.0f / 9.0f, 8.0f / 9.0f}}}) {
    std::atomic<bool> cancel{c.before};
    const float cancel_at = c.progress.empty() ? 2.0f : c.progress.back();
    const TrackRun run = track(clip, 64, 64, Ticks(0), c.end, {{0.5f, 0.5f}}, &cancel,
                               [&](float f, std::atomic<bool>& flag) {
                                 if (f == cancel_at) flag = true;
                               });
    ASSERT_FALSE(run.tracks.has_value()) << c.name;
    EXPECT_TRUE(run.tracks.error().is_cancelled()) << c.name;
    EXPECT_EQ(run.progress, c.progress) << c.name;
  }
}

TEST(TrackerRun, UnreadableClip) {
  const TrackRun run =
      track("/nonexistent/clip.mp4", 640, 360, Ticks(0), Ticks(90000), {{0.5f, 0.5f}});
  ASSERT_FALSE(run.tracks.has_value());
  EXPECT_EQ(run.tracks.error().text(),
            "I/O error: open /nonexistent/clip.mp4: No such file or directory");
}

TEST(TrackerOnClips, PatchMovingOverGrass) {
  const auto clip = patch_clip("patch_moving_960x540_25.mp4", "1");
  const TrackRun run =
      track(clip, 960, 540, Ticks(0), Ticks::from_frame(49, k25), {{0.125f, 0.5f}});
  ASSERT_TRUE(run.tracks.has_value()) << run.tracks.error().text();
  const project::PointTrack& t = run.tracks->front();
  EXPECT_EQ(t.lost_at, std::nullopt);
  ASSERT_EQ(t.keyframes.size(), 50u);
  EXPECT_NEAR(t.keyframes.back().offset.x, 0.2042f, 0.01f);
  EXPECT_NEAR(t.keyframes.back().offset.y, 0.0f, 0.01f);

  // Past the clip's end the decoder stops early: lost at the first frame that is missing.
  const TrackRun past =
      track(clip, 960, 540, Ticks(0), Ticks::from_frame(74, k25), {{0.125f, 0.5f}});
  ASSERT_TRUE(past.tracks.has_value());
  EXPECT_EQ(past.tracks->front().lost_at, Ticks::from_frame(50, k25));
  EXPECT_EQ(past.progress.back(), 1.0f);
}

TEST(TrackerOnClips, PatchVanishingIsLostWhenItGoes) {
  const auto clip = patch_clip("patch_vanishing_960x540_25.mp4", "lt(t,1)");
  const TrackRun run =
      track(clip, 960, 540, Ticks(0), Ticks::from_frame(49, k25), {{0.125f, 0.5f}});
  ASSERT_TRUE(run.tracks.has_value()) << run.tracks.error().text();
  EXPECT_EQ(run.tracks->front().lost_at, Ticks(90'000));
  EXPECT_EQ(run.tracks->front().keyframes.back().time, Ticks::from_frame(24, k25));
}

TEST(TrackerOnClips, PannedBackground) {
  const auto clip = pan_clip();
  auto reader = SequentialFrameReader::open(ffmpeg(), clip, k25, 10, 2, 480, 270);
  ASSERT_TRUE(reader.has_value());
  std::vector<std::uint8_t> a, b;
  ASSERT_TRUE(reader->next_frame(a));
  ASSERT_TRUE(reader->next_frame(b));
  EXPECT_EQ(estimate_camera_pan(a, b, 480, 270), std::pair(-4.0f, 0.0f));

  const TrackRun run = track(clip, 960, 540, Ticks(0), Ticks::from_frame(49, k25), {{0.5f, 0.5f}});
  ASSERT_TRUE(run.tracks.has_value()) << run.tracks.error().text();
  EXPECT_EQ(run.tracks->front().lost_at, std::nullopt);
  EXPECT_NEAR(run.tracks->front().keyframes.back().offset.x, -0.408f, 0.01f);
}

TEST(TrackerOnClips, FollowsAPlayerOfTheMatchFixture) {
  const test::MatchFixture& fixture = test::small_match_fixture();
  ASSERT_FALSE(fixture.analysis.empty());
  const tools::MatchScene scene(tools::MatchParams::small());
  constexpr std::int64_t kLast = 50;  // inside the first shot
  ASSERT_GT(scene.shots().front().second, kLast);

  // The person nearest the camera (the tallest), at the middle of the shirt.
  const auto people = scene.people(0);
  std::size_t chosen = 0;
  for (std::size_t i = 0; i < people.size(); ++i) {
    if (people[i].feet[1] > people[chosen].feet[1]) chosen = i;
  }
  const auto feet0 = people[chosen].feet;
  const double height = scene.person_height(feet0[1]);
  const double w = fixture.width;
  const double h = fixture.height;
  const Vec2Norm point{static_cast<float>(feet0[0] / w),
                       static_cast<float>((feet0[1] - 11.0 / 16.0 * height) / h)};
  const TrackRun run = track(fixture.analysis, fixture.width, fixture.height, Ticks(0),
                             Ticks::from_frame(kLast, k25), {point});
  ASSERT_TRUE(run.tracks.has_value()) << run.tracks.error().text();
  const project::PointTrack& t = run.tracks->front();
  EXPECT_EQ(t.lost_at, std::nullopt);
  EXPECT_EQ(t.keyframes.size(), static_cast<std::size_t>(kLast + 1));
  const auto [tw, th] = tracking_dimensions(fixture.width, fixture.height);
  for (const auto& key : t.keyframes) {
    const std::int64_t frame = key.time.to_frame(k25);
    const auto feet = scene.people(frame)[chosen].feet;
    EXPECT_NEAR(key.offset.x * static_cast<float>(tw), (feet[0] - feet0[0]) * tw / w, 2.0)
        << "frame " << frame;
    EXPECT_NEAR(key.offset.y * static_cast<float>(th), (feet[1] - feet0[1]) * th / h, 2.0)
        << "frame " << frame;
  }
}

}  // namespace
}  // namespace kestrova::media
