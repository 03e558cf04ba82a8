#include "project/ball_events.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "project/ball.hpp"

namespace kestrova::project {
namespace {

constexpr FrameRate kFps25{25, 1};
constexpr std::int64_t kFrame = 3'600;
const CameraTransform kIdentity{1, 0, 0, 0, 1, 0};

// The ball rolls 10 px a frame along row 540 (about 55 px a metre with the fallback scale).
PixelPoint ball_at(int frame) {
  return {500.0f + 10.0f * static_cast<float>(frame), 540.0f};
}

PersonBox person(PixelPoint feet) {
  return PersonBox{feet, 40.0f, 100.0f, 0.9f};
}

// A carrier 20 px (about 0.36 m) beside the ball in every frame, and a bystander far away.
std::vector<PersonBox> carrier_and_bystander(int frame) {
  const PixelPoint b = ball_at(frame);
  return {person({1500.0f, 540.0f}), person({b.x + 20.0f, b.y})};
}

// One shot of `frames` frames from `start`, identity cameras, the fallback scale of a 1080-high
// frame, people from `people_of`, and one ball sample per frame.
struct ShotFixture {
  PitchShot shot;
  std::vector<BallSample> samples;
};

ShotFixture shot_fixture(std::int64_t start, int frames,
                         const std::function<std::vector<PersonBox>(int)>& people_of) {
  ShotFixture f;
  f.shot.start = Ticks(start);
  f.shot.fps = kFps25;
  f.shot.scale = ShotScale::fallback(1080);
  f.shot.camera.assign(static_cast<std::size_t>(frames), kIdentity);
  for (int k = 0; k < frames; ++k) {
    f.shot.people.push_back(people_of(k));
    f.samples.push_back(BallSample{
        Ticks(start + k * kFrame), {0.5f, 0.5f}, BallStatus::Seen, 0.9f, ball_at(k), 10.0f});
  }
  return f;
}

BallPath path_from(std::vector<ShotFixture> shots, std::vector<Ticks> touches = {},
                   std::vector<std::pair<Ticks, Ticks>> passes = {}) {
  BallPath path;
  for (ShotFixture& f : shots) {
    path.shots.push_back(std::move(f.shot));
    for (BallSample& s : f.samples) {
      path.samples.push_back(s);
      path.camera.push_back(kIdentity);
    }
  }
  path.touches = std::move(touches);
  path.passes = std::move(passes);
  return path;
}

BallTrack track_from(BallPath path) {
  BallTrack track = BallTrack::make(Uuid::new_v4(), {Ticks(0), Ticks(10'000'000)});
  track.set_path(std::move(path));
  return track;
}

Ticks at_frame(int k) {
  return Ticks(k * kFrame);
}

TEST(BallEventsClosestPerson, NearestFeetInReferenceCoordinates) {
  ShotFixture f = shot_fixture(0, 3, [](int) {
    // Frame pixels; the camera moves the reference frame 100 px to the right.
    // The last two lie equally far from the ball, on either side: the earlier box wins.
    return std::vector<PersonBox>{person({900.0f, 540.0f}), person({620.0f, 540.0f}),
                                  person({600.0f, 540.0f})};
  });
  f.shot.camera[1] = {1, 0, 100, 0, 1, 0};
  const auto found = ball_events::closest_person(f.shot, f.samples[1]);  // ball at (510, 540)
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->actor, (BallActor{at_frame(1), {520.0f, 540.0f}}));
  EXPECT_EQ(found->frame_feet, (PixelPoint{620.0f, 540.0f}));
  EXPECT_EQ(found->distance, f.shot.scale.distance({510.0f, 540.0f}, {520.0f, 540.0f}));
}

TEST(BallEventsClosestPerson, NothingWithoutRefFrameBoxesOrInverse) {
  ShotFixture f = shot_fixture(0, 4, carrier_and_bystander);
  f.shot.people.resize(2);  // frames 2 and 3 have no box list
  f.shot.people[1].clear();
  f.shot.camera[0] = {0, 0, 0, 0, 0, 0};
  BallSample no_ref = f.samples[0];
  no_ref.ref.reset();
  BallSample outside = f.samples[0];
  outside.time = Ticks(-kFrame);

  EXPECT_FALSE(ball_events::closest_person(f.shot, no_ref).has_value());
  EXPECT_FALSE(ball_events::closest_person(f.shot, outside).has_value());
  EXPECT_FALSE(ball_events::closest_person(f.shot, f.samples[0]).has_value());  // no inverse
  EXPECT_FALSE(ball_events::closest_person(f.shot, f.samples[1]).has_value());  // empty list
  EXPECT_FALSE(ball_events::closest_person(f.shot, f.samples[2]).has_value());  // past people
}

TEST(BallEventsDerive, StoredPassGivesPasserAndReceiver) {
  BallTrack track = track_from(
      path_from({shot_fixture(0, 10, carrier_and_bystander)}, {}, {{at_frame(0), at_frame(9)}}));
  ASSERT_EQ(track.metadata.events.size(), 1u);
  const BallEvent& e = track.metadata.events[0];
  EXPECT_EQ(e.start, at_frame(0));
  EXPECT_EQ(e.end, at_frame(9));
  const auto* pass = std::get_if<BallEventKind::Pass>(&e.kind.value);
  ASSERT_NE(pass, nullptr);
  EXPECT_EQ(pass->passer, (BallActor{at_frame(0), {520.0f, 540.0f}}));
  EXPECT_EQ(pass->receiver, (BallActor{at_frame(9), {610.0f, 540.0f}}));
}

TEST(BallEventsDerive, PassWithoutPeopleHasNoActorsAndNeedsAnExactMatch) {
  ShotFixture f = shot_fixture(0, 10, [](int) { return std::vector<PersonBox>{}; });
  f.samples[9].ref.reset();
  BallTrack exact = track_from(path_from({f}, {}, {{at_frame(0), at_frame(9)}}));
  ASSERT_EQ(exact.metadata.events.size(), 1u);
  EXPECT_EQ(exact.metadata.events[0].kind, (BallEventKind{BallEventKind::Pass{}}));

  BallTrack off = track_from(path_from({f}, {}, {{at_frame(0), at_frame(9) + Ticks(1)}}));
  ASSERT_EQ(off.metadata.events.size(), 1u);
  EXPECT_EQ(name_of(off.metadata.events[0].kind), "Loose");
}

TEST(BallEventsDerive, PlayerBesideTheBallAllAlongIsACarry) {
  BallTrack track = track_from(path_from({shot_fixture(0, 10, carrier_and_bystander)}));
  ASSERT_EQ(track.metadata.events.size(), 1u);
  const auto* carry = std::get_if<BallEventKind::Carry>(&track.metadata.events[0].kind.value);
  ASSERT_NE(carry, nullptr);
  // Found at the middle sample, floor((0 + 9) / 2) = 4.
  EXPECT_EQ(carry->player, (BallActor{at_frame(4), {560.0f, 540.0f}}));
}

TEST(BallEventsDerive, LegBecomesLoose) {
  struct Case {
    const char* label;
    std::function<void(ShotFixture&)> change;
  };
  const Case cases[] = {
      {"uncertain inner sample",
       [](ShotFixture& f) { f.samples[6].status = BallStatus::Uncertain; }},
      {"uncertain last sample",
       [](ShotFixture& f) { f.samples[9].status = BallStatus::Uncertain; }},
      {"sample without ref", [](ShotFixture& f) { f.samples[2].ref.reset(); }},
      {"nearest person beyond 2 m",
       [](ShotFixture& f) {
         for (int k = 0; k < 10; ++k) f.shot.people[k][1].feet.x += 150.0f;  // about 3 m
       }},
      {"player walks away",
       [](ShotFixture& f) {
         for (int k = 6; k < 10; ++k) f.shot.people[k][1].feet.x += 40.0f * (k - 5);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ShotFixture f = shot_fixture(0, 10, carrier_and_bystander);
    c.change(f);
    BallTrack track = track_from(path_from({f}));
    ASSERT_EQ(track.metadata.events.size(), 1u);
    EXPECT_EQ(name_of(track.metadata.events[0].kind), "Loose");
  }
}

TEST(BallEventsDerive, TouchesCutLegsAtTheNextSample) {
  struct Case {
    const char* label;
    std::vector<Ticks> touches;
    std::vector<std::pair<int, int>> legs;  // sample frames
  };
  const Case cases[] = {
      {"none", {}, {{0, 9}}},
      {"at the first and last sample", {at_frame(0), at_frame(9)}, {{0, 9}}},
      {"at an inner sample", {at_frame(3)}, {{0, 3}, {3, 9}}},
      {"between samples", {at_frame(3) + Ticks(1'000)}, {{0, 4}, {4, 9}}},
      {"twice between the same samples",
       {at_frame(3) + Ticks(1), at_frame(3) + Ticks(2'000), at_frame(6)},
       {{0, 4}, {4, 6}, {6, 9}}},
      {"outside the shot", {at_frame(-5), at_frame(30)}, {{0, 9}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    BallTrack track =
        track_from(path_from({shot_fixture(0, 10, carrier_and_bystander)}, c.touches));
    ASSERT_EQ(track.metadata.events.size(), c.legs.size());
    for (std::size_t i = 0; i < c.legs.size(); ++i) {
      EXPECT_EQ(track.metadata.events[i].start, at_frame(c.legs[i].first));
      EXPECT_EQ(track.metadata.events[i].end, at_frame(c.legs[i].second));
    }
  }
}

TEST(BallEventsDerive, ShotsWithFewerThanTwoSamplesHaveNoEvents) {
  ShotFixture one = shot_fixture(360'000, 5, carrier_and_bystander);
  one.samples.resize(1);
  ShotFixture none = shot_fixture(720'000, 5, carrier_and_bystander);
  none.samples.clear();
  BallTrack track = track_from(path_from({shot_fixture(0, 2, carrier_and_bystander), one, none},
                                         {Ticks(360'001), Ticks(720'001)}));
  ASSERT_EQ(track.metadata.events.size(), 1u);
  EXPECT_EQ(track.metadata.events[0].end, at_frame(1));
}

TEST(BallEventsDerive, AppendKeepsEarlierShotsEvents) {
  BallTrack track = track_from(path_from({shot_fixture(0, 10, carrier_and_bystander)}));
  ASSERT_EQ(track.metadata.events.size(), 1u);
  // Stale events of earlier shots survive an append as they are.
  track.metadata.events[0].kind.value = BallEventKind::Loose{};
  const BallEvent earlier = track.metadata.events[0];

  track.append_path(path_from({shot_fixture(360'000, 10, carrier_and_bystander)}, {},
                              {{Ticks(360'000), Ticks(360'000 + 9 * kFrame)}}));
  ASSERT_EQ(track.metadata.events.size(), 2u);
  EXPECT_EQ(track.metadata.events[0], earlier);
  EXPECT_EQ(track.metadata.events[1].start, Ticks(360'000));
  EXPECT_EQ(name_of(track.metadata.events[1].kind), "Pass");
}

TEST(BallEventsDerive, FromShotAtOrPastTheEndDerivesNothing) {
  BallTrack track = track_from(path_from({shot_fixture(0, 10, carrier_and_bystander)}));
  const auto before = track.metadata.events;
  track.update_events(1);
  track.update_events(7);
  EXPECT_EQ(track.metadata.events, before);

  track.metadata.events.clear();
  track.update_events(0);
  EXPECT_EQ(track.metadata.events, before);

  BallTrack empty = track;
  empty.samples.clear();
  empty.metadata.events.clear();
  empty.update_events(0);
  EXPECT_TRUE(empty.metadata.events.empty());
}

TEST(BallEventsQueries, MetricCarryAtNeedsACoveringShotAndACarry) {
  // Touch at frame 5: a carry over frames 0..5, then a loose leg over 5..9 (the carrier leaves).
  ShotFixture f = shot_fixture(0, 10, carrier_and_bystander);
  for (int k = 6; k < 10; ++k) f.shot.people[k][1].feet.x += 200.0f * (k - 5);
  BallTrack track = track_from(path_from({f}, {at_frame(5)}));
  ASSERT_EQ(track.metadata.events.size(), 2u);
  ASSERT_EQ(name_of(track.metadata.events[0].kind), "Carry");
  ASSERT_EQ(name_of(track.metadata.events[1].kind), "Loose");

  EXPECT_EQ(track.metric_carry_at(at_frame(2)), &track.metadata.events[0]);
  EXPECT_EQ(track.metric_carry_at(at_frame(5) - Ticks(1)), &track.metadata.events[0]);
  EXPECT_EQ(track.metric_carry_at(at_frame(5)), nullptr);  // the loose leg starts there
  EXPECT_EQ(track.metric_carry_at(Ticks(-1)), nullptr);

  // Without a covering pitch shot there is no carry, events or not.
  track.metadata.shots.clear();
  EXPECT_EQ(track.metric_carry_at(at_frame(2)), nullptr);
}

TEST(BallEventsQueries, MovementEventsSelection) {
  BallTrack track = BallTrack::make(Uuid::new_v4(), {Ticks(0), Ticks(10'000'000)});
  PitchShot shot;
  shot.start = Ticks(90'000);
  shot.fps = kFps25;
  shot.scale = ShotScale::fallback(1080);
  shot.camera.assign(500, kIdentity);  // 90,000 .. 1,890,000
  track.metadata.shots = {shot};
  track.cut_times = {Ticks(180'000)};
  const auto loose = [](std::int64_t start, std::int64_t end) {
    return BallEvent{Ticks(start), Ticks(end), {BallEventKind::Loose{}}};
  };
  const Ticks t(1'000'000);
  track.metadata.events = {
      loose(100'000, 170'000),  // before the cut
      loose(180'000, 783'999),  // ended 2.4 s + 1 tick before t
      loose(783'999, 784'000),  // ended exactly 2.4 s before t
      loose(784'000, 990'000),     loose(990'000, 1'000'000),
      loose(1'000'000, 1'100'000),  // starts at t
  };
  const auto selected = track.movement_events(t);
  ASSERT_EQ(selected.size(), 3u);
  EXPECT_EQ(selected[0], &track.metadata.events[2]);
  EXPECT_EQ(selected[1], &track.metadata.events[3]);
  EXPECT_EQ(selected[2], &track.metadata.events[4]);

  // Recent enough, but started before the cut.
  const auto after_cut = track.movement_events(Ticks(300'000));
  ASSERT_EQ(after_cut.size(), 1u);
  EXPECT_EQ(after_cut[0], &track.metadata.events[1]);

  track.cut_times.clear();
  EXPECT_EQ(track.movement_events(Ticks(100'001)).size(), 1u);
  EXPECT_TRUE(track.movement_events(Ticks(95'000)).empty());     // nothing starts before t
  EXPECT_TRUE(track.movement_events(Ticks(2'000'000)).empty());  // outside the pitch shot
}

}  // namespace
}  // namespace kestrova::project
