#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "project/explain_tracks.hpp"
#include "tests/support/explain_shots.hpp"

namespace kestrova::project {
namespace {

using test::at_frame;
using test::kIdentity;
using test::plain_id;
using test::player_of;
using test::seen;
using test::shot_of;
using test::standing;

constexpr TeamVotes kTeamA{10, 0, 0};
constexpr TeamVotes kTeamB{0, 10, 0};

// Feet 10 px apart (1 m at 10 px per metre) except at the listed frames, where they are `close`
// px apart; both players are seen at every frame of [0, frames).
ExplainShot pair_shot(std::uint64_t frames, const std::vector<std::uint64_t>& close_frames,
                      float close = 7.9f, TeamVotes first = kTeamA, TeamVotes second = kTeamA) {
  ExplainShot shot = shot_of(0, frames);
  std::vector<ExplainObservation> other;
  for (std::uint64_t f = 0; f < frames; ++f) {
    const bool near = std::find(close_frames.begin(), close_frames.end(), f) != close_frames.end();
    other.push_back(seen(f, 100 + (near ? close : 10.0f), 300));
  }
  shot.tracks = {player_of(shot, plain_id(1), standing(0, frames - 1, 100, 300), first),
                 player_of(shot, plain_id(2), other, second)};
  return shot;
}

std::vector<std::int64_t> crossing_frames(const ExplainShot& shot, bool same_team) {
  std::vector<std::int64_t> out;
  for (const Crossing& c : shot.find_crossings(same_team)) {
    out.push_back(c.at.to_frame(shot.fps) - shot.start.to_frame(shot.fps));
  }
  return out;
}

std::vector<std::uint64_t> frames_between(std::uint64_t from, std::uint64_t to) {
  std::vector<std::uint64_t> out;
  for (std::uint64_t f = from; f <= to; ++f) out.push_back(f);
  return out;
}

TEST(ExplainCrossings, OncePerApproachAndAtMostOnceASecond) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> close;
    float distance;
    std::vector<std::int64_t> want;
  };
  std::vector<std::uint64_t> back_again = frames_between(10, 40);
  back_again.push_back(42);  // apart at 41, more than a second after frame 10
  const Case cases[] = {
      {"0.79 m then staying close", frames_between(10, 40), 7.9f, {10}},
      {"at the threshold", {10}, 8.0f, {}},
      {"apart and close again within a second", {10, 12}, 7.9f, {10}},
      {"close again after a second", {10, 35}, 7.9f, {10, 35}},
      {"close again after a second, the frame before apart", back_again, 7.9f, {10, 42}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ExplainShot shot = pair_shot(50, c.close, c.distance);
    EXPECT_EQ(crossing_frames(shot, true), c.want);
    const auto found = shot.find_crossings(true);
    if (!found.empty()) {
      EXPECT_EQ(found[0].at, at_frame(shot, c.want[0]));
      EXPECT_EQ(found[0].players, (std::array{plain_id(1), plain_id(2)}));
    }
  }
}

TEST(ExplainCrossings, TeamFilterAndTrackOrder) {
  ExplainShot mixed = pair_shot(20, {5}, 7.9f, kTeamA, kTeamB);
  EXPECT_TRUE(mixed.find_crossings(true).empty());
  EXPECT_EQ(crossing_frames(mixed, false), (std::vector<std::int64_t>{5}));
  EXPECT_EQ(mixed.nearby_pairs().size(), 1u);

  ExplainShot unknown = pair_shot(20, {5}, 7.9f, kTeamA, kTeamA);
  unknown.tracks[1].ambiguous_shirt = true;
  EXPECT_TRUE(unknown.find_crossings(true).empty());
  EXPECT_EQ(crossing_frames(unknown, false), (std::vector<std::int64_t>{5}));

  // The player first in the track list comes first in the crossing.
  ExplainShot reversed = pair_shot(20, {5});
  std::swap(reversed.tracks[0], reversed.tracks[1]);
  EXPECT_EQ(reversed.find_crossings(true)[0].players, (std::array{plain_id(2), plain_id(1)}));
}

TEST(ExplainCrossings, BoundedByTheFramesThatOccur) {
  // Close at frame 3 and next seen, close again, at frame 60: frames without detections in between
  // count as apart.
  ExplainShot gap = shot_of(0, 100);
  gap.tracks = {player_of(gap, plain_id(1), {seen(3, 100, 300), seen(60, 100, 300)}),
                player_of(gap, plain_id(2), {seen(3, 103, 300), seen(60, 103, 300)})};
  EXPECT_EQ(crossing_frames(gap, false), (std::vector<std::int64_t>{3, 60}));

  // A frame count from a file may be anything; observations at or past it are skipped.
  ExplainShot huge = gap;
  huge.frame_count = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(crossing_frames(huge, false), (std::vector<std::int64_t>{3, 60}));
  ExplainShot short_count = gap;
  short_count.frame_count = 60;
  EXPECT_EQ(crossing_frames(short_count, false), (std::vector<std::int64_t>{3}));
  ExplainShot far_frames = gap;
  for (ExplainPlayer& p : far_frames.tracks) {
    p.observations.back().frame = std::numeric_limits<std::uint64_t>::max() - 1;
  }
  far_frames.frame_count = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(far_frames.find_crossings(false).size(), 2u);
}

// New players and an earlier analysis sharing detections: each detection is (frame, x) at y 300.
class IdentityCarryOver : public ::testing::Test {
 protected:
  static ExplainObservation at(std::uint64_t f, float x) { return seen(f, x, 300); }

  IdentityCarryOver() : earlier(shot_of(100, 30)), fresh(shot_of(100, 30)) {}

  ExplainShot earlier;
  ExplainShot fresh;
};

TEST_F(IdentityCarryOver, MostSharedDetectionsWinThenFallBack) {
  const Uuid x = plain_id(1), y = plain_id(2);
  earlier.tracks = {
      player_of(earlier, x, {at(0, 1), at(1, 1), at(2, 1), at(3, 1)}),
      player_of(earlier, y, {at(10, 2), at(11, 2), at(12, 2), at(13, 2), at(14, 2)}),
  };
  const Uuid first = detection_key(100, {1, 300});
  const Uuid second = detection_key(101, {1, 300});
  // `first` shares 3 detections with X and 5 with Y; `second` shares 5 with Y and 1 with X.
  fresh.tracks = {
      player_of(
          fresh, first,
          {at(0, 1), at(1, 1), at(2, 1), at(10, 2), at(11, 2), at(12, 2), at(13, 2), at(14, 2)}),
      player_of(fresh, second,
                {at(1, 1), at(10, 2), at(11, 2), at(12, 2), at(13, 2), at(14, 2), at(20, 9)}),
  };
  fresh.crossings = {{at_frame(fresh, 12), {first, second}}};
  ASSERT_EQ(fresh.nearby_pairs().size(), 1u);  // both at (1, 300) in frame 1

  fresh.retain_identities_from(earlier);
  EXPECT_EQ(fresh.tracks[0].id, y);
  EXPECT_EQ(fresh.tracks[0].path.id, y);
  EXPECT_EQ(fresh.tracks[1].id, x);  // its next proposal
  EXPECT_EQ(fresh.tracks[1].path.id, x);
  EXPECT_EQ(fresh.crossings[0].players, (std::array{y, x}));
  // The all-player list is computed afresh, under the carried ids.
  ASSERT_EQ(fresh.nearby_pairs().size(), 1u);
  EXPECT_EQ(fresh.nearby_pairs()[0].players, (std::array{y, x}));
  // Observations and order are untouched.
  EXPECT_EQ(fresh.tracks[0].observations.size(), 8u);
}

TEST_F(IdentityCarryOver, TiesGoToTheSmallerIdAndTakenIdsStay) {
  const Uuid small = plain_id(1), large = plain_id(2);
  earlier.tracks = {player_of(earlier, large, {at(0, 5), at(1, 5)}),
                    player_of(earlier, small, {at(2, 5), at(3, 5)})};
  const Uuid key = detection_key(100, {5, 300});
  fresh.tracks = {player_of(fresh, key, {at(0, 5), at(1, 5), at(2, 5), at(3, 5)})};
  ExplainShot tie = fresh;
  tie.retain_identities_from(earlier);
  EXPECT_EQ(tie.tracks[0].id, small);

  // A new player already carrying an earlier id keeps it, and that id is offered to nobody.
  ExplainShot kept = fresh;
  kept.tracks.push_back(player_of(fresh, small, {at(5, 7)}));
  kept.retain_identities_from(earlier);
  EXPECT_EQ(kept.tracks[0].id, large);
  EXPECT_EQ(kept.tracks[1].id, small);

  // Other frame rates share no frames.
  ExplainShot other_rate = fresh;
  other_rate.fps = FrameRate{30, 1};
  other_rate.retain_identities_from(earlier);
  EXPECT_EQ(other_rate.tracks[0].id, key);
}

TEST_F(IdentityCarryOver, FrozenPlayersJoinAtTheirFrame) {
  ExplainShot frozen = shot_of(110, 1);  // frame 10 of the new shot
  frozen.crop_frames = {0};
  const Uuid known = detection_key(110, {40, 300});
  const Uuid lone = detection_key(110, {80, 300});
  ExplainPlayer hidden = player_of(frozen, plain_id(3), {at(0, 60)});
  hidden.hidden_feet = {0};
  frozen.tracks = {player_of(frozen, known, {at(0, 40)}), player_of(frozen, lone, {at(0, 80)}),
                   hidden};
  fresh.camera[10] = {2, 0, 10, 0, 2, 20};
  fresh.tracks = {player_of(fresh, plain_id(9), {at(9, 1), at(10, 40)})};

  ExplainShot merged = fresh;
  merged.keep_frozen_observations(frozen);
  ASSERT_EQ(merged.tracks.size(), 3u);  // the detection at (40, 300) is known already
  const ExplainPlayer& added = merged.tracks[1];
  EXPECT_EQ(added.id, lone);
  EXPECT_EQ(added.observations[0].frame, 10u);
  EXPECT_EQ(added.observations[0].bounds.feet, (PixelPoint{80, 300}));
  EXPECT_EQ(added.path.feet[0].reference, (PixelPoint{35, 140}));
  EXPECT_EQ(added.path.feet[0].raw, (PixelPoint{35, 140}));
  EXPECT_EQ(added.path.start, frozen.tracks[1].path.start);
  EXPECT_TRUE(added.hidden_feet.empty());
  EXPECT_EQ(merged.tracks[2].hidden_feet, (std::vector<std::uint64_t>{10}));

  struct Case {
    const char* name;
    void (*change)(ExplainShot& fresh, ExplainShot& frozen);
  };
  const Case unchanged[] = {
      {"two frames", [](ExplainShot&, ExplainShot& z) { z.frame_count = 2; }},
      {"starts before",
       [](ExplainShot&, ExplainShot& z) { z.start = Ticks::from_frame(99, z.fps); }},
      {"degenerate camera",
       [](ExplainShot& f, ExplainShot&) { f.camera[10] = {1, 1, 0, 1, 1, 0}; }},
      {"no camera", [](ExplainShot& f, ExplainShot&) { f.camera.resize(10); }},
      {"other rate",
       [](ExplainShot&, ExplainShot& z) {
         z.fps = FrameRate{30, 1};
       }},
  };
  for (const Case& c : unchanged) {
    SCOPED_TRACE(c.name);
    ExplainShot f = fresh;
    ExplainShot z = frozen;
    c.change(f, z);
    f.keep_frozen_observations(z);
    EXPECT_EQ(f.tracks.size(), 1u);
  }
}

}  // namespace
}  // namespace kestrova::project
