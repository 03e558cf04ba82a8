#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <vector>

#include "project/explain_tracks.hpp"
#include "tests/support/explain_scenes.hpp"

namespace kestrova::project {
namespace {

using test::founded;
using test::k25;
using test::key_at;
using test::kShirtA;
using test::person;
using test::Scene;
using test::shirt_b;

// Two team-A players walk towards each other on rows 4 pixels apart and pass at frame 15.
Scene crossing_scene(std::size_t frames) {
  Scene scene(frames);
  for (std::size_t f = 0; f < 30; ++f) {
    const auto step = static_cast<float>(2 * f);
    scene.add(f, person(160 - step, 504), kShirtA);  // listed first, founded at the larger x
    scene.add(f, person(100 + step, 500), kShirtA);
  }
  return scene;
}

TEST(PlayerLinking, CrossingPathsKeepTheirPlayers) {
  const ExplainShot shot = crossing_scene(60).link();

  ASSERT_EQ(shot.tracks.size(), 2u);
  // Ids are the founding detections' keys, ordered by bytes: same frame, so by feet x bits.
  EXPECT_EQ(shot.tracks[0].id, key_at(0, {100, 500}));
  EXPECT_EQ(shot.tracks[1].id, key_at(0, {160, 504}));
  for (const ExplainPlayer& p : shot.tracks) {
    EXPECT_EQ(p.path.id, p.id);
    ASSERT_EQ(p.observations.size(), 30u);
    const float row = p.observations[0].bounds.feet.y;
    for (const ExplainObservation& o : p.observations) EXPECT_EQ(o.bounds.feet.y, row);
    EXPECT_EQ(p.votes, (TeamVotes{30, 0, 0}));
  }
  EXPECT_FALSE(shot.on_demand);
  EXPECT_EQ(shot.frame_count, 60u);
  EXPECT_EQ(shot.box_count, 60u);
  EXPECT_EQ(shot.wide_frames, std::vector<bool>(60, false));

  // Feet within 0.8 m from frame 14 (4 pixels across) to frame 16: one crossing, at frame 14.
  ASSERT_EQ(shot.crossings.size(), 1u);
  EXPECT_EQ(shot.crossings[0].at, Ticks::from_frame(test::kSceneStart + 14, k25));
  EXPECT_EQ(shot.crossings[0].players, (std::array<Uuid, 2>{shot.tracks[0].id, shot.tracks[1].id}));
}

TEST(PlayerLinking, LinkingTwiceGivesTheSameShot) {
  const Scene scene = crossing_scene(60);
  EXPECT_EQ(scene.link(), scene.link());
  EXPECT_EQ(scene.link(LinkMode::Snapshot), scene.link(LinkMode::Snapshot));
}

TEST(PlayerLinking, PathRunsOnForFourFifthsOfASecond) {
  struct Case {
    std::size_t frames;
    std::size_t path;
  };
  // Seen in frames 0 … 29; ⌈0.8 × 25⌉ = 20 more frames unless the shot ends sooner.
  for (const Case c : {Case{60, 50}, Case{45, 45}, Case{30, 30}}) {
    SCOPED_TRACE(c.frames);
    const ExplainShot shot = crossing_scene(c.frames).link();
    ASSERT_EQ(shot.tracks.size(), 2u);
    const PlayerTrack& path = shot.tracks[0].path;
    EXPECT_EQ(path.feet.size(), c.path);
    EXPECT_EQ(path.start, Ticks::from_frame(test::kSceneStart, k25));
    EXPECT_TRUE(path.feet[29].raw);
    if (c.path > 30) {
      EXPECT_FALSE(path.feet[30].raw);
    }
  }
}

TEST(PlayerLinking, WhatMakesAPlayerByMode) {
  // A person standing still in frames 0 … seen − 1. A whole shot needs 5 detections, and weak
  // unmatched ones (score below 0.5) start no track; a snapshot takes one of any score.
  struct Case {
    std::size_t seen;
    float score;
    LinkMode mode;
    bool player;
  };
  const Case cases[] = {
      {4, 0.9f, LinkMode::WholeShot, false}, {5, 0.9f, LinkMode::WholeShot, true},
      {1, 0.9f, LinkMode::Snapshot, true},   {6, 0.49f, LinkMode::WholeShot, false},
      {6, 0.5f, LinkMode::WholeShot, true},  {1, 0.49f, LinkMode::Snapshot, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.seen << " " << c.score);
    Scene scene(10);
    scene.add_each(0, c.seen - 1, person(200, 500, c.score));
    const ExplainShot shot = scene.link(c.mode);
    EXPECT_EQ(shot.tracks.size(), c.player ? 1u : 0u);
    EXPECT_EQ(shot.on_demand, c.mode == LinkMode::Snapshot);
  }
}

TEST(PlayerLinking, UnusableCameraFrameAddsAndRetiresNothing) {
  // Seen in frames 0 … 4 and again at frame 20; 15 silent frames would retire the track, but the
  // cameras of frames 5 … 19 cannot be undone, so those frames do not count.
  Scene scene(21);
  scene.add_each(0, 4, person(200));
  for (std::size_t f = 5; f < 20; ++f) {
    scene.shot.camera[f] = {1, 0, 0, 2, 0, 0};  // determinant 0
    for (int k = 0; k < 6; ++k) scene.add(f, person(100 + 30.0f * k));
  }
  scene.add(20, person(200));

  const ExplainShot shot = scene.link();
  ASSERT_EQ(shot.tracks.size(), 1u);
  EXPECT_EQ(shot.tracks[0].observations.size(), 6u);
  EXPECT_EQ(shot.tracks[0].observations.back().frame, 20u);
  EXPECT_EQ(shot.box_count, 6u);
  EXPECT_TRUE(shot.wide_frames[5]);  // six small people: a wide view, even without a camera
  EXPECT_EQ(shot.camera, scene.shot.camera);

  // With the same silence over usable frames the track has retired by frame 20.
  Scene usable(21);
  usable.add_each(0, 4, person(200)).add(20, person(200));
  const ExplainShot retired = usable.link();
  ASSERT_EQ(retired.tracks.size(), 1u);
  EXPECT_EQ(retired.tracks[0].observations.size(), 5u);
}

TEST(PlayerLinking, RetiredAfterTwelveSilentFrames) {
  // Last seen at frame 10: a detection at frame 23 still joins; one at frame 24 starts afresh.
  for (const std::size_t again : {std::size_t{23}, std::size_t{24}}) {
    SCOPED_TRACE(again);
    Scene scene(30);
    scene.add_each(6, 10, person(200)).add(again, person(200));
    const ExplainShot shot = scene.link(LinkMode::Snapshot);
    EXPECT_EQ(shot.tracks.size(), again == 23 ? 1u : 2u);
    EXPECT_EQ(founded(shot, 6, {200, 500})->observations.size(), again == 23 ? 6u : 5u);
  }
}

TEST(PlayerLinking, DistanceGateGrowsWithTheGap) {
  // A player standing at x 200 (10 pixels per metre) for frames 0 … 4, then one detection.
  struct Case {
    std::size_t frame;  // 5: after one frame; 7: after three
    float x;
    bool joins;
  };
  const Case cases[] = {
      {5, 216.0f, true},                       // 1.6 m
      {5, 216.01f, false},                     // a little more
      {5, 184.0f, true},   {7, 220.7f, true},  // within 1.6 × 1.3 = 2.08 m
      {7, 221.0f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frame << " " << c.x);
    Scene scene(10);
    scene.add_each(0, 4, person(200)).add(c.frame, person(c.x));
    const ExplainPlayer* p = founded(scene.link(), 0, {200, 500});
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->observations.size(), c.joins ? 6u : 5u);
  }
}

TEST(PlayerLinking, TeamGateRejectsConfidentOutsidersOfAClearMajority) {
  // The last 25 votes of a standing player are `a` for A then `b` weak votes for B (confidence 0.2,
  // which no gate rejects); then comes one more detection at the same place.
  struct Case {
    const char* name;
    std::size_t a, b;
    std::optional<ShirtSample> shirt;
    bool joins;
  };
  const Case cases[] = {
      {"21 A 4 B, B at 0.3", 21, 4, shirt_b(0.3f), false},
      {"21 A 4 B, B at 0.25", 21, 4, shirt_b(0.25f), true},
      {"21 A 4 B, no shirt", 21, 4, std::nullopt, true},
      {"20 A 5 B (80 %), B at 0.3", 20, 5, shirt_b(0.3f), true},
      {"4 A, B at 0.3", 4, 0, shirt_b(0.3f), true},
      {"A against 21 B", 0, 21, kShirtA, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene(40);
    const std::size_t n = c.a + c.b;
    if (c.a > 0) scene.add_each(0, c.a - 1, person(200), kShirtA);
    if (c.b > 0) scene.add_each(c.a, n - 1, person(200), shirt_b(0.2f));
    scene.add(n, person(200), c.shirt);
    const ExplainShot shot = scene.link(LinkMode::Snapshot);
    const ExplainPlayer* p = founded(shot, 0, {200, 500});
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->observations.size(), c.joins ? n + 1 : n);
    EXPECT_EQ(shot.tracks.size(), c.joins ? 1u : 2u);
  }
}

TEST(PlayerLinking, EqualCostsGoToTheLowerIndex) {
  // One standing player, then two detections equally far from it: the first box is taken.
  for (const float first : {190.0f, 210.0f}) {
    SCOPED_TRACE(first);
    Scene scene(10);
    scene.add_each(0, 4, person(200)).add(5, person(first)).add(5, person(400 - first));
    const ExplainPlayer* p = founded(scene.link(), 0, {200, 500});
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->observations.back().bounds.feet.x, first);
  }
  // Two standing players, then one detection between them: the older track (first box) takes it.
  for (const float first : {190.0f, 210.0f}) {
    SCOPED_TRACE(first);
    Scene scene(10);
    for (std::size_t f = 0; f < 5; ++f) scene.add(f, person(first)).add(f, person(400 - first));
    scene.add(5, person(200));
    const ExplainShot shot = scene.link();
    EXPECT_EQ(founded(shot, 0, {first, 500})->observations.size(), 6u);
    EXPECT_EQ(founded(shot, 0, {400 - first, 500})->observations.size(), 5u);
  }
}

TEST(PlayerLinking, CloseViewsAcceptImplausibleBoxes) {
  // A box 10 wide and 5 high is no plausible player: a candidate only in a close view.
  const PersonBox squat{{200, 500}, 10, 5, 0.9f};
  Scene close(5);
  close.add_each(0, 4, squat);
  EXPECT_EQ(close.link().tracks.size(), 1u);

  Scene crowd(5);
  crowd.add_each(0, 4, squat);
  for (int k = 0; k < 6; ++k) crowd.add_each(0, 4, person(300 + 30.0f * k));
  const ExplainShot shot = crowd.link();
  EXPECT_EQ(shot.tracks.size(), 6u);
  EXPECT_EQ(shot.box_count, 30u);
  EXPECT_EQ(shot.wide_frames, std::vector<bool>(5, true));
}

TEST(PlayerLinking, CropFrameBetweenWideFramesIsJudgedByThePlayers) {
  // Six players in frames 0 … 10; frame 5 was covered only in crops and found nobody. Its own
  // boxes would call it close; the players' boxes carried over it make it wide.
  Scene scene(11);
  for (int k = 0; k < 6; ++k) {
    for (std::size_t f = 0; f <= 10; ++f) {
      if (f != 5) scene.add(f, person(300 + 30.0f * k));
    }
  }
  scene.shot.crop_frames = {5};
  const ExplainShot shot = scene.link();
  EXPECT_EQ(shot.tracks.size(), 6u);
  EXPECT_EQ(shot.wide_frames, std::vector<bool>(11, true));
  EXPECT_EQ(shot.crop_frames, scene.shot.crop_frames);

  scene.shot.crop_frames = {};
  EXPECT_FALSE(scene.link().wide_frames[5]);
}

}  // namespace
}  // namespace kestrova::project
