#include "project/explain_tracks.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

#include "tests/support/explain_shots.hpp"

namespace kestrova::project {
namespace {

using test::at_frame;
using test::k25;
using test::kIdentity;
using test::plain_id;
using test::player_of;
using test::seen;
using test::shot_of;
using test::standing;

TEST(ExplainShotIndex, ExistsOnlyWithinTheShot) {
  ExplainShot shot = shot_of(100, 10);
  shot.camera.resize(8);
  shot.wide_frames[9] = true;
  shot.wide_frames.resize(10);
  shot.tracks.push_back(player_of(shot, plain_id(1), standing(0, 9, 50, 50)));
  const Ticks first = at_frame(shot, 0);

  struct Case {
    Ticks t;
    std::optional<std::uint64_t> index;
    bool camera;
  };
  const Case cases[] = {
      {first, 0, true},
      {first - Ticks(1), std::nullopt, false},  // rounds to frame 0 but lies before the start
      {at_frame(shot, 7), 7, true},
      {at_frame(shot, 8), 8, false},  // no camera entry
      {at_frame(shot, 9), 9, false},
      {at_frame(shot, 10), std::nullopt, false},
      // Halfway between frames 3 and 4 rounds to the later frame.
      {first + Ticks(3 * 3'600 + 1'800), 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t.value);
    EXPECT_EQ(shot.index(c.t), c.index);
    EXPECT_EQ(shot.camera_at(c.t).has_value(), c.camera);
    EXPECT_EQ(shot.wide_at(c.t), c.index == 9u);
    EXPECT_EQ(shot.hit_test(c.t, {50, 45}).has_value(), c.index.has_value());
  }
}

TEST(ExplainPlayerLookup, ExactIdFirstThenDetectionKey) {
  ExplainShot shot = shot_of(1'000, 50);
  const std::int64_t s = 1'000;
  // An old analysis founded a track on the detection at frame 12; now it belongs to `holder`.
  const Uuid old_key = detection_key(s + 12, {300.5f, 410.25f});
  ExplainPlayer holder =
      player_of(shot, detection_key(s + 5, {1, 2}), {seen(5, 1, 2), seen(12, 300.5f, 410.25f)});
  // A player whose id happens to equal that key is found by its id first.
  ExplainPlayer named = player_of(shot, old_key, {seen(30, 9, 9)});
  shot.tracks = {holder};

  ASSERT_NE(shot.player(old_key), nullptr);
  EXPECT_EQ(shot.player(old_key)->id, holder.id);
  shot.tracks.push_back(named);
  EXPECT_EQ(shot.player(old_key)->id, old_key);
  EXPECT_EQ(shot.player(old_key), &shot.tracks[1]);

  const Uuid misses[] = {
      plain_id(1),                               // not a key
      detection_key(s + 12, {300.5f, 410.0f}),   // other feet
      detection_key(s + 13, {300.5f, 410.25f}),  // other frame
      detection_key(s + 50, {300.5f, 410.25f}),  // past the shot
      detection_key(s - 1, {300.5f, 410.25f}),   // before it
      detection_key(-1, {300.5f, 410.25f}),      // first byte 0xFF
      detection_key(std::numeric_limits<std::int64_t>::min(), {0, 0}),
  };
  shot.tracks = {holder};
  for (const Uuid& id : misses) {
    SCOPED_TRACE(id.to_string());
    EXPECT_EQ(shot.player(id), nullptr);
  }
  // Frame arithmetic near the 64-bit limit does not wrap into the shot.
  ExplainShot late = shot_of(0, 10);
  late.start = Ticks(std::numeric_limits<std::int64_t>::min());
  late.tracks = {player_of(late, plain_id(1), {seen(0, 1, 2)})};
  EXPECT_EQ(late.player(detection_key(std::numeric_limits<std::int64_t>::max(), {1, 2})), nullptr);
}

TEST(ExplainPlayerBoxes, ExactAndNearestWithinThePath) {
  const ExplainShot shot = shot_of(0, 40);
  const ExplainPlayer p =
      player_of(shot, plain_id(1), {seen(10, 1, 1), seen(14, 2, 2), seen(20, 3, 3)});
  EXPECT_EQ(p.box_at(at_frame(shot, 14))->feet.x, 2);
  EXPECT_FALSE(p.box_at(at_frame(shot, 13)));
  EXPECT_EQ(p.nearest_box(at_frame(shot, 12))->feet.x, 1);  // halfway: the earlier one
  EXPECT_EQ(p.nearest_box(at_frame(shot, 13))->feet.x, 2);
  EXPECT_EQ(p.nearest_box(at_frame(shot, 20))->feet.x, 3);
  EXPECT_FALSE(p.nearest_box(at_frame(shot, 9)));   // before the path
  EXPECT_FALSE(p.nearest_box(at_frame(shot, 21)));  // at its sample count
}

class CropFrames : public ::testing::Test {
 protected:
  CropFrames() : shot(shot_of(0, 10)) {
    shot.camera[3] = {1, 0, 0, 0, 1, 0};
    shot.camera[4] = {2, 0, 0, 0, 2, 0};
    shot.camera[5] = {1, 0, 10, 0, 1, 0};
    shot.crop_frames = {4, 7, 8};
    ExplainObservation before = seen(3, 100, 200);
    before.bounds.width = 20;
    before.bounds.height = 60;
    before.bounds.score = 0.9f;
    ExplainObservation after = seen(5, 130, 200);
    after.bounds.width = 30;
    after.bounds.height = 80;
    after.bounds.score = 0.7f;
    shot.tracks = {
        player_of(shot, plain_id(1), {seen(1, 0, 0), before, after, seen(6, 5, 5), seen(9, 6, 6)})};
  }
  const ExplainPlayer& player() const { return shot.tracks[0]; }

  ExplainShot shot;
};

TEST_F(CropFrames, CarryABoxOnlyOverAnIsolatedCropFrame) {
  // Feet into reference pixels: (100, 200) and (120, 200); their mean (110, 200) doubled by frame
  // 4's camera. Sizes are divided by each frame's scale and multiplied by frame 4's.
  const auto box = shot.player_box_at(player(), at_frame(shot, 4));
  ASSERT_TRUE(box);
  EXPECT_EQ(*box, (PersonBox{{220, 400}, 50, 140, 0.7f}));

  // A detected box is returned as it is, also on a crop frame.
  shot.tracks[0].observations.insert(shot.tracks[0].observations.begin() + 2, seen(4, 7, 7));
  EXPECT_EQ(shot.player_box_at(player(), at_frame(shot, 4))->feet.x, 7);
}

TEST_F(CropFrames, NeverCarryOverTwoCropFramesOrAnOrdinaryFrame) {
  EXPECT_FALSE(shot.player_box_at(player(), at_frame(shot, 7)));  // 7 and 8 are both crops
  EXPECT_FALSE(shot.player_box_at(player(), at_frame(shot, 8)));
  EXPECT_FALSE(shot.player_box_at(player(), at_frame(shot, 2)));  // not a crop frame

  ExplainShot singular = shot;
  singular.camera[5] = {0, 0, 0, 0, 0, 0};
  EXPECT_FALSE(singular.player_box_at(player(), at_frame(shot, 4)));
  ExplainShot short_camera = shot;
  short_camera.camera.resize(5);
  EXPECT_FALSE(short_camera.player_box_at(player(), at_frame(shot, 4)));
  ExplainShot last_frame = shot;
  last_frame.frame_count = 5;
  EXPECT_FALSE(last_frame.player_box_at(player(), at_frame(shot, 4)));
}

TEST(ExplainHiddenFeet, CropFramesInheritFromANeighbour) {
  ExplainShot shot = shot_of(0, 10);
  shot.crop_frames = {0, 3, 5, 8};
  ExplainPlayer p = player_of(shot, plain_id(1), {seen(0, 1, 1), seen(5, 1, 1), seen(9, 1, 1)});
  p.hidden_feet = {1, 2, 7};
  struct Case {
    std::int64_t frame;
    bool hidden;
  };
  const Case cases[] = {
      {2, true},    // listed
      {6, false},   // not a crop frame
      {5, false},   // a crop frame with a detection
      {3, true},    // frame 2 before it is hidden
      {8, true},    // frame 7 before it
      {0, false},   // detected
      {10, false},  // outside the shot
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    EXPECT_EQ(shot.feet_occluded_at(p, at_frame(shot, c.frame)), c.hidden);
  }
  // Frame 0 without a detection looks only at frame 1.
  ExplainPlayer later = player_of(shot, plain_id(2), {seen(5, 1, 1), seen(9, 1, 1)});
  later.hidden_feet = {1};
  EXPECT_TRUE(shot.feet_occluded_at(later, at_frame(shot, 0)));
  later.hidden_feet = {2};
  EXPECT_FALSE(shot.feet_occluded_at(later, at_frame(shot, 0)));
  later.hidden_feet.clear();
  EXPECT_FALSE(shot.feet_occluded_at(later, at_frame(shot, 3)));
}

TEST(ExplainHitTest, FeetBeatBoxesAndTiesGoToTheSmallerId) {
  ExplainShot shot = shot_of(0, 5);
  const Ticks t = at_frame(shot, 2);
  // 10 px per metre: a feet hit reaches 5.5 px across and 2.2 px down the image (tilt 0.4).
  const ExplainPlayer tall = player_of(shot, plain_id(1), {seen(2, 100, 300, 150)});
  const ExplainPlayer near = player_of(shot, plain_id(2), {seen(2, 120, 250, 30)});
  shot.tracks = {tall, near};

  EXPECT_EQ(shot.hit_test(t, {117, 249}), plain_id(2));  // within the feet of `near`, inside `tall`
  EXPECT_EQ(shot.hit_test(t, {100, 240}), plain_id(1));  // inside `tall` only
  EXPECT_EQ(shot.hit_test(t, {100, 302}), plain_id(1));  // below the feet but within 0.55 m
  EXPECT_FALSE(shot.hit_test(t, {100, 303}));            // below the feet, too far
  EXPECT_FALSE(shot.hit_test(t, {100, 140}));            // above the box

  // Among box hits the nearer box centre wins.
  shot.tracks = {tall, player_of(shot, plain_id(3), {seen(2, 110, 300, 150)})};
  EXPECT_EQ(shot.hit_test(t, {108, 225}), plain_id(3));

  // Equal scores: the smaller id, whatever the list order.
  shot.tracks = {player_of(shot, plain_id(5), {seen(2, 100, 300)}),
                 player_of(shot, plain_id(4), {seen(2, 100, 300)})};
  EXPECT_EQ(shot.hit_test(t, {101, 299}), plain_id(4));
  EXPECT_EQ(shot.hit_test_where(t, {101, 299},
                                [](const ExplainPlayer& p) { return p.id != plain_id(4); }),
            plain_id(5));
  shot.tracks.clear();
  EXPECT_FALSE(shot.hit_test(t, {101, 299}));
}

TEST(ExplainVoteRule, EightyPercentOfEnoughVotes) {
  const ExplainShot shot = shot_of(0, 20);
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  struct Case {
    const char* name;
    TeamVotes votes;
    float height;
    std::uint64_t confident;
    bool ambiguous;
    ExplainTeam want;
  };
  const Case cases[] = {
      {"4 of 5 at 50 px", {4, 1, 0}, 50, 5, false, ExplainTeam::A},
      {"4 of 5 at 44 px needs 15", {4, 1, 0}, 44, 15, false, ExplainTeam::Unknown},
      {"16 of 20 at 44 px", {4, 16, 0}, 44, 15, false, ExplainTeam::B},
      {"too few confident", {5, 0, 0}, 50, 4, false, ExplainTeam::Unknown},
      {"tie", {6, 6, 0}, 50, 5, false, ExplainTeam::Unknown},
      {"other leads", {0, 1, 9}, 50, 5, false, ExplainTeam::Other},
      {"no votes", {0, 0, 0}, 50, 5, false, ExplainTeam::Unknown},
      {"ambiguous", {9, 0, 0}, 50, 5, true, ExplainTeam::Unknown},
      {"counts at the 32-bit limit", {kMax, 0, kMax / 8}, 50, 5, false, ExplainTeam::A},
      {"sum past the 32-bit limit", {kMax, kMax, 5}, 50, 5, false, ExplainTeam::Unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ExplainObservation> obs;
    for (std::uint64_t f = 0; f < 15; ++f) {
      obs.push_back(seen(f, 10, 10, c.height, f < c.confident ? 0.9f : 0.6f));
    }
    ExplainPlayer p = player_of(shot, plain_id(1), obs, c.votes);
    p.ambiguous_shirt = c.ambiguous;
    EXPECT_EQ(p.team_at(at_frame(shot, 3)), c.want);
  }
  // Outside the path there is no box and so no team.
  const ExplainPlayer p = player_of(shot, plain_id(1), standing(2, 8, 0, 0), {9, 0, 0});
  EXPECT_EQ(p.team_at(at_frame(shot, 6)), ExplainTeam::A);
  EXPECT_EQ(p.team_at(at_frame(shot, 9)), ExplainTeam::Unknown);
}

TEST(ExplainComputedValues, SharedByCopiesUntilForgotten) {
  const ExplainShot shot = shot_of(0, 20);
  ExplainPlayer original = player_of(shot, plain_id(1), standing(0, 9, 0, 0));
  ExplainPlayer copy = original;
  EXPECT_EQ(original.confident_count(), 10u);
  // The copy shares the computed count (its observations are the same when copied).
  copy.observations.resize(2);
  EXPECT_EQ(copy.confident_count(), 10u);
  copy.forget_computed();
  EXPECT_EQ(copy.confident_count(), 2u);
  EXPECT_EQ(original.confident_count(), 10u);
  EXPECT_EQ(original, player_of(shot, plain_id(1), standing(0, 9, 0, 0)));

  // A moved-from player still answers.
  ExplainPlayer moved = std::move(original);
  EXPECT_EQ(moved.confident_count(), 10u);
  EXPECT_EQ(original.confident_count(), 10u);  // NOLINT(bugprone-use-after-move)
}

TEST(ExplainAnalysisShots, UpsertReplacesOverlapsAndKeepsStartOrder) {
  const auto shot = [](std::int64_t start, std::uint64_t frames, std::uint64_t tag) {
    ExplainShot s = shot_of(start, frames);
    s.box_count = tag;
    return s;
  };
  const auto tags = [](const ExplainAnalysis& a) {
    std::vector<std::uint64_t> out;
    for (const ExplainShot& s : a.shots) out.push_back(s.box_count);
    return out;
  };
  ExplainAnalysis a;
  a.upsert_shot(shot(100, 10, 1));  // frames 100..109
  a.upsert_shot(shot(0, 50, 2));    // 0..49
  a.upsert_shot(shot(110, 5, 3));   // starts one frame after the first ends
  EXPECT_EQ(tags(a), (std::vector<std::uint64_t>{2, 1, 3}));
  a.upsert_shot(shot(105, 2, 4));  // starts inside shot 1
  EXPECT_EQ(tags(a), (std::vector<std::uint64_t>{2, 4, 3}));
  a.upsert_shot(shot(40, 80, 5));  // starts inside shot 2 and holds the starts of 4 and 3
  EXPECT_EQ(tags(a), (std::vector<std::uint64_t>{5}));
  a.upsert_shot(shot(30, 0, 6));  // holds no frame: removes nothing
  EXPECT_EQ(tags(a), (std::vector<std::uint64_t>{6, 5}));
  EXPECT_EQ(a.shot_at(Ticks::from_frame(30, k25)), nullptr);
  a.upsert_shot(shot(10, 25, 7));  // holds the start of the empty shot
  EXPECT_EQ(tags(a), (std::vector<std::uint64_t>{7, 5}));

  EXPECT_EQ(a.shot_at(at_frame(a.shots[1], 0))->box_count, 5u);
  EXPECT_EQ(a.shot_at(Ticks::from_frame(34, k25))->box_count, 7u);
  EXPECT_EQ(a.shot_at(Ticks::from_frame(35, k25)), nullptr);
  EXPECT_EQ(a.shot_at(Ticks::from_frame(120, k25)), nullptr);
  EXPECT_EQ(a.shot_at(Ticks::from_frame(5, k25)), nullptr);

  // Stored shots that overlap (not made through upsert_shot): the later start, then the later one
  // in the list.
  ExplainAnalysis overlapping;
  overlapping.shots = {shot(0, 50, 1), shot(10, 50, 2), shot(10, 50, 3), shot(0, 50, 4)};
  EXPECT_EQ(overlapping.shot_at(Ticks::from_frame(20, k25))->box_count, 3u);
}

TEST(ExplainAllCrossings, ComputedOnceUnderConcurrentFirstUse) {
  ExplainShot shot = shot_of(0, 5);
  shot.tracks = {player_of(shot, plain_id(1), standing(0, 4, 100, 100)),
                 player_of(shot, plain_id(2), standing(0, 4, 103, 100))};
  const ExplainShot copy = shot;
  std::vector<const std::vector<Crossing>*> seen_by(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen_by.size(); ++i) {
    const ExplainShot& which = i % 2 ? shot : copy;
    threads.emplace_back([&seen_by, &which, i] { seen_by[i] = &which.nearby_pairs(); });
  }
  for (std::thread& t : threads) t.join();
  for (const auto* list : seen_by) EXPECT_EQ(list, seen_by[0]);
  EXPECT_EQ(seen_by[0]->size(), 1u);
}

}  // namespace
}  // namespace kestrova::project
