#include "project/ball.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace kestrova::project {
namespace {

constexpr FrameRate kFps25{25, 1};  // 3,600 ticks per frame
const CameraTransform kIdentity{1, 0, 0, 0, 1, 0};

BallSample sample(std::int64_t time, BallStatus status = BallStatus::Seen, float score = 0.5f) {
  return BallSample{Ticks(time), {0.5f, 0.5f}, status, score, PixelPoint{100, 200}, 8.0f};
}

std::vector<BallSample> samples_at(std::initializer_list<std::int64_t> times) {
  std::vector<BallSample> out;
  for (std::int64_t t : times) out.push_back(sample(t));
  return out;
}

BallTrack track_with(std::vector<BallSample> samples) {
  BallTrack track = BallTrack::make(Uuid::new_v4(), {Ticks(0), Ticks(1'000'000)});
  track.samples = std::move(samples);
  return track;
}

PitchShot shot(std::int64_t start, std::size_t frames, FrameRate fps = kFps25) {
  PitchShot s;
  s.start = Ticks(start);
  s.fps = fps;
  s.scale = ShotScale::fallback(1080);
  s.camera.assign(frames, kIdentity);
  return s;
}

TEST(BallTrackMake, StartsEmptyWithTheDefaultLook) {
  const Uuid clip = Uuid::new_v4();
  const TimeRange range{Ticks(90'000), Ticks(540'000)};
  const BallTrack a = BallTrack::make(clip, range);
  const BallTrack b = BallTrack::make(clip, range);
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(a.clip_id, clip);
  EXPECT_EQ(a.range, range);
  EXPECT_EQ(a.preset, BallPreset::Broadcast);
  EXPECT_TRUE(a.pass_lines && a.ball_movement && a.trail && a.marker);
  EXPECT_TRUE(a.model.empty());
  EXPECT_TRUE(a.anchors.empty() && a.samples.empty() && a.cut_times.empty());
  EXPECT_EQ(a.metadata, BallPathMetadata{});
}

TEST(BallTrackSampleAt, FindsTheSampleWithinOneTick) {
  constexpr std::int64_t t = 9'000;
  struct Case {
    const char* label;
    std::vector<std::int64_t> times;
    std::optional<std::int64_t> want;
  };
  const Case cases[] = {
      {"exact", {t - 3'600, t, t + 3'600}, t},
      {"later wins over earlier", {t - 1, t + 1}, t + 1},
      {"one tick early", {t - 1, t + 2}, t - 1},
      {"one tick late", {t - 2, t + 1}, t + 1},
      {"two ticks either side", {t - 2, t + 2}, std::nullopt},
      {"empty", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<BallSample> samples;
    for (std::int64_t time : c.times) samples.push_back(sample(time));
    const BallTrack track = track_with(samples);
    const BallSample* found = track.sample_at(Ticks(t));
    ASSERT_EQ(found != nullptr, c.want.has_value());
    if (found) {
      EXPECT_EQ(found->time, Ticks(*c.want));
    }
    EXPECT_EQ(track.position_at(Ticks(t)).has_value(), c.want.has_value());
  }
}

TEST(BallTrackSampleAt, AmongEqualTimesTakesTheFirstAtOrAfterAndTheLastBefore) {
  BallTrack track =
      track_with({sample(100, BallStatus::Seen, 0.1f), sample(100, BallStatus::Seen, 0.2f),
                  sample(300, BallStatus::Seen, 0.3f), sample(300, BallStatus::Seen, 0.4f)});
  EXPECT_EQ(track.sample_at(Ticks(100))->score, 0.1f);
  EXPECT_EQ(track.sample_at(Ticks(101))->score, 0.2f);
  EXPECT_EQ(track.sample_at(Ticks(299))->score, 0.3f);
}

TEST(BallTrackCameraAt, TakesTheEntryOfTheFirstSampleWithThatTime) {
  BallTrack track = track_with(samples_at({0, 3'600, 3'600, 7'200}));
  EXPECT_FALSE(track.camera_at(Ticks(0)).has_value());  // no camera transforms at all

  const CameraTransform second{2, 0, 0, 0, 2, 0};
  const CameraTransform third{3, 0, 0, 0, 3, 0};
  track.metadata.camera = {kIdentity, second, third};
  EXPECT_EQ(track.camera_at(Ticks(1)), kIdentity);
  EXPECT_EQ(track.camera_at(Ticks(3'600)), second);
  EXPECT_FALSE(track.camera_at(Ticks(7'200)).has_value());  // index 3 is past the list
  EXPECT_FALSE(track.camera_at(Ticks(5'000)).has_value());  // no sample there
}

TEST(BallTrackShotStart, LastCutAtOrBeforeElseTheRangeStart) {
  BallTrack track = track_with({});
  track.range = {Ticks(1'000), Ticks(900'000)};
  track.cut_times = {Ticks(90'000), Ticks(180'000)};
  EXPECT_EQ(track.shot_start(Ticks(90'000)), Ticks(90'000));
  EXPECT_EQ(track.shot_start(Ticks(179'999)), Ticks(90'000));
  EXPECT_EQ(track.shot_start(Ticks(500'000)), Ticks(180'000));
  EXPECT_EQ(track.shot_start(Ticks(89'999)), Ticks(1'000));
  EXPECT_EQ(track.shot_start(Ticks(0)), Ticks(1'000));  // before the range too
}

TEST(BallTrackPitchShot, TriesOnlyTheLastShotStartingAtOrBefore) {
  BallTrack track = track_with({});
  // Shot 0 spans 10 frames from 0; shot 1 spans 2 frames from 90,000 (to 97,200).
  track.metadata.shots = {shot(0, 10), shot(90'000, 2)};
  EXPECT_EQ(track.pitch_shot(Ticks(-2'000)), nullptr);
  EXPECT_EQ(track.pitch_shot(Ticks(0)), &track.metadata.shots[0]);
  EXPECT_EQ(track.pitch_shot(Ticks(30'000)), &track.metadata.shots[0]);
  EXPECT_EQ(track.pitch_shot(Ticks(60'000)), nullptr);  // after shot 0's last frame
  EXPECT_EQ(track.pitch_shot(Ticks(90'000)), &track.metadata.shots[1]);
  EXPECT_EQ(track.pitch_shot(Ticks(99'000)), nullptr);

  // A long first shot still covering t is not tried once a later shot starts before t.
  track.metadata.shots = {shot(0, 100), shot(90'000, 2)};
  EXPECT_EQ(track.pitch_shot(Ticks(120'000)), nullptr);
}

TEST(BallTrackPitchShot, FrameIndexIsADifferenceOfRoundedFrames) {
  BallTrack track = track_with({});
  // Start 1,800 is frame 1 (0.5 rounds away); t = 5,040 is frame 1 (1.4), so the index is 0,
  // while rounding t − start (0.9 frames) would give 1.
  track.metadata.shots = {shot(1'800, 1)};
  EXPECT_EQ(track.pitch_shot(Ticks(5'040)), &track.metadata.shots[0]);
}

TEST(BallTrackObservedLeg, GapLimitIsOneFramePlusTwoTicks) {
  struct Case {
    FrameRate fps;
    std::int64_t limit;  // one frame in ticks, rounded, plus 2
  };
  const Case cases[] = {
      {{25, 1}, 3'602},
      {{30'000, 1'001}, 3'005},                    // (90,090,000 + 15,000) / 30,000 = 3,003
      {{0, 1}, 90'002},                            // a numerator of 0 counts as 1
      {{1, 4'000'000'000u}, 360'000'000'000'002},  // does not fit in 32 bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    for (std::int64_t gap : {c.limit, c.limit + 1}) {
      BallTrack track = track_with(samples_at({1'000, 1'000 + gap}));
      track.range = {Ticks(0), Ticks(1'000 + gap + 1)};
      const auto leg = track.observed_leg(Ticks(0), Ticks(1'000 + gap), c.fps);
      EXPECT_EQ(leg.size(), gap == c.limit ? 2u : 1u);
    }
  }
}

TEST(BallTrackObservedLeg, IsAViewOfTheQualifyingRunEndingAtT) {
  BallTrack track = track_with(samples_at({0, 3'600, 7'200, 10'800, 14'400, 18'000}));
  const auto leg = track.observed_leg(Ticks(0), Ticks(14'400), kFps25);
  ASSERT_EQ(leg.size(), 5u);
  EXPECT_EQ(leg.data(), track.samples.data());
  EXPECT_EQ(leg.back().time, Ticks(14'400));

  EXPECT_EQ(track.observed_leg(Ticks(3'601), Ticks(14'400), kFps25).size(), 3u);  // from time
  EXPECT_TRUE(track.observed_leg(Ticks(0), Ticks(14'401), kFps25).empty());       // not exactly t
  EXPECT_TRUE(track.observed_leg(Ticks(20'000), Ticks(18'000), kFps25).empty());  // from after t

  track.cut_times = {Ticks(7'200)};
  EXPECT_EQ(track.observed_leg(Ticks(0), Ticks(14'400), kFps25).size(), 3u);  // from the cut on

  track.cut_times.clear();
  track.samples[2].status = BallStatus::Uncertain;
  EXPECT_EQ(track.observed_leg(Ticks(0), Ticks(14'400), kFps25).size(), 2u);
  track.samples[2].status = BallStatus::Estimated;
  track.samples[1].ref.reset();
  EXPECT_EQ(track.observed_leg(Ticks(0), Ticks(14'400), kFps25).size(), 3u);

  track.samples[4].status = BallStatus::Uncertain;
  EXPECT_TRUE(track.observed_leg(Ticks(0), Ticks(14'400), kFps25).empty());
  track.samples[5].ref.reset();
  EXPECT_TRUE(track.observed_leg(Ticks(0), Ticks(18'000), kFps25).empty());
}

TEST(BallTrackObservedLeg, StaysInBoundsOnSamplesOutOfOrder) {
  BallTrack track = track_with(samples_at({14'400, 0, 7'200, 3'600, 14'400}));
  const auto leg = track.observed_leg(Ticks(0), Ticks(14'400), kFps25);
  ASSERT_FALSE(leg.empty());
  EXPECT_GE(leg.data(), track.samples.data());
  EXPECT_LE(leg.data() + leg.size(), track.samples.data() + track.samples.size());
  EXPECT_EQ(leg.back().time, Ticks(14'400));
}

BallPath path_of(std::vector<PitchShot> shots, std::vector<BallSample> samples,
                 std::vector<Ticks> touches = {},
                 std::vector<std::pair<Ticks, Ticks>> passes = {}) {
  BallPath path;
  path.camera.assign(samples.size(), kIdentity);
  path.shots = std::move(shots);
  path.samples = std::move(samples);
  path.touches = std::move(touches);
  path.passes = std::move(passes);
  return path;
}

TEST(BallTrackSetPath, ReplacesPathDataAndKeepsTheRest) {
  BallTrack track = track_with(samples_at({5}));
  track.anchors = {{Ticks(0), {0.1f, 0.2f}}};
  track.cut_times = {Ticks(50'000)};
  track.model = "yolox";
  track.metadata.events = {BallEvent{Ticks(0), Ticks(5), {BallEventKind::Loose{}}}};
  track.metadata.touches = {Ticks(3)};

  // No pitch shots: no events are derived, and the old ones are gone.
  track.set_path(path_of({}, samples_at({0, 3'600}), {Ticks(1'000)}, {{Ticks(0), Ticks(3'600)}}));
  EXPECT_EQ(track.samples, samples_at({0, 3'600}));
  EXPECT_TRUE(track.metadata.events.empty());
  EXPECT_EQ(track.metadata.touches, std::vector<Ticks>{Ticks(1'000)});
  EXPECT_EQ(track.metadata.camera.size(), 2u);
  EXPECT_EQ(track.anchors.size(), 1u);
  EXPECT_EQ(track.cut_times, std::vector<Ticks>{Ticks(50'000)});
  EXPECT_EQ(track.model, "yolox");
}

TEST(BallTrackAppendPath, AppendsEveryListInOrder) {
  BallTrack track = track_with({});
  track.set_path(
      path_of({shot(0, 2)}, samples_at({0, 3'600}), {Ticks(1)}, {{Ticks(0), Ticks(3'600)}}));
  const auto first_events = track.metadata.events;
  ASSERT_EQ(first_events.size(), 1u);

  track.append_path(path_of({shot(90'000, 2), shot(180'000, 1)}, samples_at({90'000, 93'600}),
                            {Ticks(91'000)}, {{Ticks(90'000), Ticks(93'600)}}));
  EXPECT_EQ(track.samples, samples_at({0, 3'600, 90'000, 93'600}));
  ASSERT_EQ(track.metadata.shots.size(), 3u);
  EXPECT_EQ(track.metadata.shots[1].start, Ticks(90'000));
  EXPECT_EQ(track.metadata.shots[2].start, Ticks(180'000));
  EXPECT_EQ(track.metadata.camera.size(), 4u);
  EXPECT_EQ(track.metadata.touches, (std::vector<Ticks>{Ticks(1), Ticks(91'000)}));
  EXPECT_EQ(track.metadata.passes.size(), 2u);
  ASSERT_EQ(track.metadata.events.size(), 2u);
  EXPECT_EQ(track.metadata.events[0], first_events[0]);
  EXPECT_EQ(track.metadata.events[1].start, Ticks(90'000));

  BallPath merged = path_of({shot(0, 1)}, samples_at({0}), {Ticks(7)});
  merged.append(path_of({shot(3'600, 1)}, samples_at({3'600}), {Ticks(3)}));
  EXPECT_EQ(merged.samples, samples_at({0, 3'600}));
  EXPECT_EQ(merged.touches, (std::vector<Ticks>{Ticks(7), Ticks(3)}));  // never sorted
  EXPECT_EQ(merged.shots.size(), 2u);
  EXPECT_EQ(merged.camera.size(), 2u);
}

TEST(BallTrackReplaceFrom, CutsAtTheAnchorTimeAndAppends) {
  const auto anchors_at = [](std::initializer_list<std::int64_t> times) {
    std::vector<BallAnchor> out;
    for (std::int64_t t : times) out.push_back({Ticks(t), {0.5f, 0.5f}});
    return out;
  };
  struct Case {
    const char* label;
    std::int64_t anchor;
    std::vector<std::int64_t> kept_anchors;
    std::vector<std::int64_t> kept_samples;
  };
  const Case cases[] = {
      {"before everything", -10, {}, {}},
      {"at a sample", 200, {100}, {0, 100}},
      {"after everything", 900, {100, 300}, {0, 100, 200, 300}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    BallTrack track = track_with(samples_at({0, 100, 200, 300}));
    track.anchors = anchors_at({100, 300});
    track.metadata.touches = {Ticks(150)};
    const BallAnchor anchor{Ticks(c.anchor), {0.25f, 0.75f}};
    track.replace_from(anchor, samples_at({c.anchor, c.anchor + 50}));

    std::vector<BallAnchor> want_anchors;
    for (std::int64_t t : c.kept_anchors) want_anchors.push_back({Ticks(t), {0.5f, 0.5f}});
    want_anchors.push_back(anchor);
    EXPECT_EQ(track.anchors, want_anchors);
    std::vector<BallSample> want_samples;
    for (std::int64_t t : c.kept_samples) want_samples.push_back(sample(t));
    want_samples.push_back(sample(c.anchor));
    want_samples.push_back(sample(c.anchor + 50));
    EXPECT_EQ(track.samples, want_samples);
    EXPECT_EQ(track.metadata.touches, std::vector<Ticks>{Ticks(150)});
  }
}

}  // namespace
}  // namespace kestrova::project
