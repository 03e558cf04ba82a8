#include "project/follow.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "project/ball.hpp"
#include "project/json.hpp"

namespace kestrova::project {
namespace {

constexpr FrameRate k25{25, 1};
constexpr CameraTransform kIdentity{1, 0, 0, 0, 1, 0};

PitchShot shot_of(std::int64_t start, std::size_t frames, FrameRate fps = k25) {
  PitchShot shot;
  shot.start = Ticks(start);
  shot.fps = fps;
  shot.scale = ShotScale{0.0f, 18.0f, 0.4f};  // 10 pixels per metre on every row
  shot.camera.assign(frames, kIdentity);
  return shot;
}

Ticks frame_time(const PitchShot& shot, std::int64_t i) {
  return Ticks(shot.start.value + Ticks::from_frame(i, shot.fps).value);
}

PersonBox feet_at(float x, float y) {
  return PersonBox{{x, y}, 20.0f, 60.0f, 0.9f};
}

TEST(PitchShotIndex, RoundsStartAndTimeSeparately) {
  const PitchShot shot = shot_of(90'000, 50);
  struct Case {
    std::int64_t t;
    std::optional<std::int64_t> index;
  };
  const Case cases[] = {
      {90'000, 0},
      {90'000 + 3'600 * 49, 49},
      {90'000 + 3'600 * 50, std::nullopt},
      {88'201, 0},  // less than half a frame early
      {88'199, std::nullopt},
      {-90'000, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    EXPECT_EQ(shot.index(Ticks(c.t)), c.index);
    EXPECT_EQ(shot.camera_at(Ticks(c.t)).has_value(), c.index.has_value());
  }

  // start at 1,800 ticks is frame 1 (a half rounds away), 5,399 ticks frame 1 as well; their
  // difference would round to frame 1.
  const PitchShot half = shot_of(1'800, 3);
  EXPECT_EQ(half.index(Ticks(5'399)), 0);
  EXPECT_EQ(half.index(Ticks(5'400)), 1);

  PitchShot moving = shot;
  moving.camera[49] = {2, 0, 5, 0, 2, 7};
  EXPECT_EQ(moving.camera_at(Ticks(90'000 + 3'600 * 49)), (CameraTransform{2, 0, 5, 0, 2, 7}));

  const PitchShot no_rate = shot_of(90'000, 3, FrameRate{0, 0});
  for (std::int64_t t : {-1'000'000'000LL, 0LL, 90'000LL, 5'000'000'000LL}) {
    EXPECT_EQ(no_rate.index(Ticks(t)), 0) << t;
  }
  EXPECT_FALSE(shot_of(0, 0).index(Ticks(0)).has_value());
}

TEST(ShotLookup, TakesOnlyTheLastShotStartingAtOrBefore) {
  const std::vector<PitchShot> shots = {shot_of(0, 50), shot_of(90'000, 10), shot_of(180'000, 50)};
  struct Case {
    std::int64_t t;
    const PitchShot* want;
  };
  const Case cases[] = {
      {90'000 + 36'000, nullptr},  // frame 10 of the middle shot: the first is not tried
      {179'999, nullptr},
      {180'000, &shots[2]},
      {-1, nullptr},
      {0, &shots[0]},
      {90'000 + 3'600 * 9, &shots[1]},
  };
  for (const Case& c : cases) EXPECT_EQ(shot_at(shots, Ticks(c.t)), c.want) << c.t;
  EXPECT_EQ(shot_at({}, Ticks(0)), nullptr);

  // A list in the wrong order is searched without leaving it.
  const std::vector<PitchShot> unsorted = {shots[2], shots[0], shots[1], shots[0]};
  for (std::int64_t t : {-1LL, 0LL, 100'000LL, 200'000LL, 10'000'000LL}) {
    const PitchShot* found = shot_at(unsorted, Ticks(t));
    if (found != nullptr) {
      EXPECT_TRUE(found >= unsorted.data() && found < unsorted.data() + 4);
    }
  }
}

TEST(LinkPlayer, GateOfOneAndAHalfMetres) {
  PitchShot shot = shot_of(0, 3);
  shot.people.assign(3, {feet_at(215.0f, 400.0f)});
  // 15 px is 1.5 m exactly.
  const auto linked = shot.link_player(frame_time(shot, 1), {200.0f, 400.0f});
  ASSERT_TRUE(linked.has_value());
  EXPECT_EQ(linked->feet.size(), 3u);
  EXPECT_EQ(linked->feet[1].raw, (PixelPoint{215.0f, 400.0f}));
  EXPECT_FALSE(shot.link_player(frame_time(shot, 1), {199.0f, 400.0f}).has_value());

  // Outside the shot, without an inverse or without people: nothing.
  EXPECT_FALSE(shot.link_player(frame_time(shot, 3), {215.0f, 400.0f}).has_value());
  PitchShot flat = shot;
  flat.camera[1] = {1, 1, 0, 1, 1, 0};
  EXPECT_FALSE(flat.link_player(frame_time(shot, 1), {215.0f, 400.0f}).has_value());
  PitchShot empty = shot;
  empty.people[1].clear();
  EXPECT_FALSE(empty.link_player(frame_time(shot, 1), {215.0f, 400.0f}).has_value());
}

TEST(LinkPlayer, EqualDistancesTakeTheEarlierBox) {
  PitchShot shot = shot_of(0, 1);
  shot.people = {{feet_at(190.0f, 400.0f), feet_at(210.0f, 400.0f)}};
  EXPECT_EQ(shot.link_player(Ticks(0), {200.0f, 400.0f})->feet[0].raw,
            (PixelPoint{190.0f, 400.0f}));
  EXPECT_EQ(shot.nearest_feet(0, {200.0f, 400.0f})->metres, 1.0f);
  EXPECT_FALSE(shot.nearest_feet(1, {200.0f, 400.0f}).has_value());
  EXPECT_FALSE(shot.nearest_feet(-1, {200.0f, 400.0f}).has_value());
}

// A player walking 0.5 px a frame to the right in reference pixels, seen in frames 0–9 and 30–39
// of a 40-frame shot at 25 fps while the camera pans 1 px a frame; someone else stays 20 m away.
class PlayerThroughGap : public ::testing::Test {
 protected:
  static float ref_x(std::size_t i) { return 500.0f + 0.5f * static_cast<float>(i); }

  void SetUp() override {
    shot = shot_of(90'000, 40);
    shot.people.resize(40);
    for (std::size_t i = 0; i < 40; ++i) {
      const float pan = static_cast<float>(i);
      shot.camera[i] = {1, 0, -pan, 0, 1, 0};
      if (i < 10 || i >= 30) shot.people[i].push_back(feet_at(ref_x(i) - pan, 400.0f));
      shot.people[i].push_back(feet_at(ref_x(i) + 200.0f - pan, 400.0f));
    }
    auto linked = shot.link_player(frame_time(shot, 5), {ref_x(5) - 5.0f + 3.0f, 401.0f});
    ASSERT_TRUE(linked.has_value());
    track = std::move(*linked);
  }

  PitchShot shot;
  PlayerTrack track;
};

TEST_F(PlayerThroughGap, FollowsThroughTheGap) {
  EXPECT_EQ(track.start, shot.start);
  EXPECT_EQ(track.fps, shot.fps);
  ASSERT_EQ(track.feet.size(), 40u);
  for (std::size_t i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    const FootSample& s = track.feet[i];
    if (i >= 10 && i < 30) {
      EXPECT_FALSE(s.raw.has_value());
    } else {
      EXPECT_EQ(s.raw, (PixelPoint{ref_x(i), 400.0f}));
    }
    // A straight walk stays straight through the smoothing, across the gap too.
    EXPECT_NEAR(s.reference.x, ref_x(i), 1e-3);
    EXPECT_NEAR(s.reference.y, 400.0f, 1e-3);
  }
}

TEST_F(PlayerThroughGap, ConfidenceFadesAndReturns) {
  struct Case {
    std::int64_t frame;
    float confidence;
    bool estimated;
  };
  const Case cases[] = {
      {0, 1.0f, false},        {9, 1.0f, false},       {10, 1.0f, true},       {12, 1.0f, true},
      {21, 1.0f, true},        {22, 0.8130372f, true}, {24, 0.2962962f, true}, {29, 0.0f, true},
      {30, 0.4072959f, false}, {36, 1.0f, false},      {39, 1.0f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    const auto at = track.at(frame_time(shot, c.frame));
    ASSERT_TRUE(at.has_value());
    EXPECT_NEAR(at->confidence, c.confidence, 2e-7f);
    EXPECT_EQ(at->estimated, c.estimated);
    EXPECT_EQ(at->label, track.feet[static_cast<std::size_t>(c.frame)].label_reference);
  }
  EXPECT_FALSE(track.at(frame_time(shot, -1)).has_value());
  EXPECT_FALSE(track.at(frame_time(shot, 40)).has_value());

  // On reappearance the position eases from frame 29's reference to the observed track.
  const PixelPoint before = track.feet[29].reference;
  const PixelPoint seen = track.feet[30].reference;
  const PixelPoint at30 = track.at(frame_time(shot, 30))->position;
  EXPECT_NEAR(at30.x, before.x + (seen.x - before.x) * 0.4072959f, 1e-4);
  EXPECT_EQ(track.at(frame_time(shot, 36))->position, track.feet[36].reference);
  EXPECT_EQ(track.at(frame_time(shot, 20))->position, track.feet[20].reference);
}

TEST(PlayerTrackFromObservations, SingleObservationHoldsStill) {
  std::vector<std::optional<PixelPoint>> obs(20);
  obs[7] = PixelPoint{320.5f, 200.25f};
  const auto track = PlayerTrack::from_observations(Ticks(0), k25, obs);
  ASSERT_TRUE(track.has_value());
  ASSERT_EQ(track->feet.size(), 20u);
  for (std::size_t i = 0; i < 20; ++i) {
    EXPECT_EQ(track->feet[i].reference, *obs[7]) << i;
    EXPECT_EQ(track->feet[i].label_reference, *obs[7]) << i;
    EXPECT_EQ(track->feet[i].raw, obs[i]) << i;
  }
}

TEST(PlayerTrackFromObservations, ExtrapolatesBeforeTheFirstObservation) {
  std::vector<std::optional<PixelPoint>> obs(20);
  for (std::size_t i = 10; i < 20; ++i) obs[i] = PixelPoint{100.0f + 2.0f * i, 50.0f - 1.0f * i};
  const auto track = PlayerTrack::from_observations(Ticks(9'000), k25, obs);
  ASSERT_TRUE(track.has_value());
  for (std::size_t i = 0; i < 10; ++i) {
    EXPECT_NEAR(track->feet[i].reference.x, 100.0f + 2.0f * i, 1e-3) << i;
    EXPECT_NEAR(track->feet[i].reference.y, 50.0f - 1.0f * i, 1e-3) << i;
  }
  // The label starts at the first observed point and drifts from there toward frame 0's reference.
  const PixelPoint label0 = track->feet[0].label_reference;
  EXPECT_GT(label0.x, track->feet[0].reference.x);
  EXPECT_LT(label0.x, track->feet[10].reference.x);

  const auto at3 = track->at(Ticks(9'000 + 3 * 3'600));
  ASSERT_TRUE(at3.has_value());
  EXPECT_EQ(at3->confidence, 0.0f);
  EXPECT_TRUE(at3->estimated);
}

TEST(PlayerTrackFromObservations, NothingObservedGivesNoTrackAndIdsAreNew) {
  EXPECT_FALSE(
      PlayerTrack::from_observations(Ticks(0), k25, std::vector<std::optional<PixelPoint>>(5)));
  EXPECT_FALSE(PlayerTrack::from_observations(Ticks(0), k25, {}));
  const std::vector<std::optional<PixelPoint>> obs = {PixelPoint{1, 2}};
  const auto a = PlayerTrack::from_observations(Ticks(0), k25, obs);
  const auto b = PlayerTrack::from_observations(Ticks(0), k25, obs);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->id, b->id);
  EXPECT_EQ(a->id.bytes[6] >> 4, 4);
}

TEST(ScenePeople, LatestUsableTrackOfTheClip) {
  const Uuid clip = Uuid::new_v4();
  auto track_with = [&](std::vector<PersonBox> frame0) {
    BallTrack t;
    t.clip_id = clip;
    t.model = "detector";
    PitchShot shot = shot_of(0, 5);
    shot.people = {std::move(frame0)};
    t.metadata.shots = {shot};
    return t;
  };
  const PersonBox older{{1, 1}, 1, 2, 0.5f};
  const PersonBox newer{{2, 2}, 1, 2, 0.5f};

  std::vector<BallTrack> tracks = {track_with({older}), track_with({newer})};
  auto people = scene_people(tracks, clip, Ticks(0));
  ASSERT_EQ(people.size(), 1u);
  EXPECT_EQ(people[0], newer);

  tracks[1].model = "legacy-template";
  people = scene_people(tracks, clip, Ticks(0));
  ASSERT_EQ(people.size(), 1u);
  EXPECT_EQ(people[0], older);

  tracks[1] = track_with({});
  EXPECT_EQ(scene_people(tracks, clip, Ticks(0))[0], older);

  tracks[1] = track_with({newer});
  tracks[1].clip_id = Uuid::new_v4();
  EXPECT_EQ(scene_people(tracks, clip, Ticks(0))[0], older);

  // Frame 1 has no boxes in any track; t beyond every shot has no shot at all.
  EXPECT_TRUE(scene_people(tracks, clip, frame_time(shot_of(0, 5), 1)).empty());
  EXPECT_TRUE(scene_people(tracks, clip, Ticks(1'000'000)).empty());
}

TEST(FollowJson, PitchShotOmitsEmptyMembers) {
  PitchShot shot = shot_of(90'000, 2);
  shot.camera[1] = {1.5f, 0, -3, 0, 1.5f, 2.25f};
  EXPECT_EQ(json::write_value(shot),
            R"({"start":90000,"fps":{"num":25,"den":1},"scale":{"a":0.0,"b":18.0,"tilt":0.4},)"
            R"("camera":[[1.0,0.0,0.0,0.0,1.0,0.0],[1.5,0.0,-3.0,0.0,1.5,2.25]]})");
  EXPECT_EQ(json::read_text<PitchShot>(json::write_value(shot)), shot);

  PitchShot full = shot;
  full.people = {{feet_at(1, 2)}, {}};
  full.crop_frames = {1};
  full.people_coverage_known = true;
  const std::string text = json::write_value(full);
  EXPECT_NE(text.find(R"("people":[[{"feet":[1.0,2.0])"), std::string::npos);
  EXPECT_NE(text.find(R"("crop_frames":[1],"people_coverage_known":true})"), std::string::npos);
  EXPECT_EQ(json::read_text<PitchShot>(text), full);
  EXPECT_EQ(json::read_text<PitchShot>(json::write(to_json(full), {json::Layout::Pretty})), full);

  EXPECT_EQ(json::read_text<PitchShot>(
                R"({"start":0,"fps":{"num":25,"den":1},"scale":[0,18,0.4],"camera":[],"x":1})"),
            shot_of(0, 0));
  const char* failing[] = {
      R"({"start":0,"fps":{"num":25,"den":1},"scale":[0,18,0.4]})",
      R"({"start":0,"fps":{"num":25,"den":1},"scale":[0,18,0.4],"camera":[[1,0,0,0,1]]})",
      R"({"start":0.5,"fps":{"num":25,"den":1},"scale":[0,18,0.4],"camera":[]})",
      R"({"start":0,"fps":{"num":25,"den":1},"scale":[0,18,0.4],"camera":[],"crop_frames":[-1]})",
  };
  for (const char* t : failing) EXPECT_FALSE(json::read_text<PitchShot>(t).has_value()) << t;
}

TEST(FollowJson, PlayerTrackAndFootSample) {
  std::vector<std::optional<PixelPoint>> obs = {PixelPoint{10.5f, 20.0f}, std::nullopt,
                                                PixelPoint{12.0f, 21.0f}};
  const PlayerTrack track = *PlayerTrack::from_observations(Ticks(-3'600), k25, obs);
  const std::string text = json::write_value(track);
  EXPECT_EQ(text.rfind(R"({"id":")" + track.id.to_string() + R"(","start":-3600,)", 0), 0u);
  EXPECT_NE(text.find(R"("raw":null)"), std::string::npos);
  EXPECT_EQ(json::read_text<PlayerTrack>(text), track);

  const FootSample absent{{1, 2}, {3, 4}, std::nullopt};
  EXPECT_EQ(json::read_text<FootSample>(R"({"reference":[1,2],"label_reference":[3,4]})"), absent);
  EXPECT_EQ(
      json::read_text<FootSample>(R"({"reference":[1,2],"label_reference":[3,4],"raw":null})"),
      absent);
  EXPECT_FALSE(json::read_text<FootSample>(R"({"reference":[1,2],"raw":[3,4]})"));
  EXPECT_FALSE(json::read_text<FootSample>(R"({"reference":[1,2,3],"label_reference":[3,4]})"));
  EXPECT_FALSE(json::read_text<PlayerTrack>(R"({"start":0,"fps":{"num":25,"den":1},"feet":[]})"));
}

}  // namespace
}  // namespace kestrova::project
