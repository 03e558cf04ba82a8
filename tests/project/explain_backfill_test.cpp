#include "project/explain_backfill.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "tests/support/explain_scenes.hpp"

namespace kestrova::project {
namespace {

using test::founded;
using test::k25;
using test::person;
using test::plain_id;
using test::player_of;
using test::Scene;
using test::seen;
using test::shirt_b;

// A player standing at x 200 from frame 20 to 24, in a shot with crop frames, and weak detections
// (score 0.3) before it that the linking pass sets aside.
struct Weak {
  std::size_t frame;
  float x;
  std::optional<ShirtSample> shirt = std::nullopt;
};

ExplainShot backfilled(const std::vector<Weak>& weak, bool crop_frames = true) {
  Scene scene(30);
  scene.add_each(20, 24, person(200));
  for (const Weak& w : weak) scene.add(w.frame, person(w.x, 500, 0.3f), w.shirt);
  if (crop_frames) scene.shot.crop_frames = {28};
  return scene.link();
}

TEST(Backfill, ReachesThirteenFramesBack) {
  struct Case {
    const char* name;
    std::vector<Weak> weak;
    bool crop_frames;
    std::uint64_t first;
  };
  // 13 frames back the gate is 2.8 × 1.6 m = 44.8 pixels wide.
  const Case cases[] = {
      {"13 back", {{7, 244}}, true, 7},           {"14 back", {{6, 244}}, true, 20},
      {"no crop frames", {{7, 244}}, false, 20},  {"a chain", {{7, 244}, {0, 244}}, true, 0},
      {"outside the gate", {{7, 246}}, true, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ExplainShot shot = backfilled(c.weak, c.crop_frames);
    ASSERT_EQ(shot.tracks.size(), 1u);
    const ExplainPlayer& p = *founded(shot, 20, {200, 500});
    EXPECT_EQ(p.observations.front().frame, c.first);
    EXPECT_TRUE(std::is_sorted(p.observations.begin(), p.observations.end(),
                               [](const auto& a, const auto& b) { return a.frame < b.frame; }));
    EXPECT_EQ(p.path.start, Ticks::from_frame(test::kSceneStart + c.first, k25));
    EXPECT_TRUE(p.path.feet.front().raw);
  }
}

TEST(Backfill, OnlyConfidentAttachedShirtsVote) {
  EXPECT_EQ(founded(backfilled({{19, 200, shirt_b(0.15f)}}), 20, {200, 500})->votes,
            (TeamVotes{0, 0, 0}));
  EXPECT_EQ(founded(backfilled({{19, 200, shirt_b(0.2f)}}), 20, {200, 500})->votes,
            (TeamVotes{0, 1, 0}));
}

TEST(Backfill, ConfidentOutsiderOfAClearTeamNeverJoins) {
  // The track's first five votes are all A; a weak detection judged B joins only when unsure.
  for (const float confidence : {0.3f, 0.25f}) {
    SCOPED_TRACE(confidence);
    Scene scene(30);
    scene.add_each(20, 24, person(200), test::kShirtA);
    scene.add(19, person(200, 500, 0.3f), shirt_b(confidence));
    scene.shot.crop_frames = {28};
    const ExplainPlayer& p = *founded(scene.link(), 20, {200, 500});
    EXPECT_EQ(p.observations.size(), confidence > 0.25f ? 5u : 6u);
  }
}

TEST(Backfill, NearerTrackTakesASharedDetection) {
  // Two tracks 20 pixels apart both reach the weak detection; the nearer takes it.
  Scene scene(30);
  scene.add_each(20, 24, person(200)).add_each(20, 24, person(220));
  scene.add(18, person(212, 500, 0.3f));
  scene.shot.crop_frames = {28};
  const ExplainShot shot = scene.link();
  EXPECT_EQ(founded(shot, 20, {200, 500})->observations.size(), 5u);
  EXPECT_EQ(founded(shot, 20, {220, 500})->observations.size(), 6u);
}

// A player A-voted, seen at frames 0 … 9 and then every other frame to 20, at x 200, and people
// standing at its place in the frames between.
struct Occupant {
  float x;
  std::vector<std::uint64_t> frames;
  ExplainTeam team = ExplainTeam::B;
  float confidence = 0.3f;
};

bool ambiguous_after_check(std::vector<std::uint64_t> frames, TeamVotes votes,
                           const std::vector<Occupant>& occupants) {
  const ExplainShot base = test::shot_of(100, 30);
  std::vector<ExplainPlayer> players;
  std::vector<ExplainObservation> own;
  for (const std::uint64_t f : frames) own.push_back(seen(f, 200, 500, 18));
  players.push_back(player_of(base, plain_id(0), own, votes));
  players.back().ambiguous_shirt = true;  // shows whether the check left it alone
  for (std::size_t k = 0; k < occupants.size(); ++k) {
    std::vector<ExplainObservation> theirs;
    for (const std::uint64_t f : occupants[k].frames) {
      ExplainObservation o = seen(f, occupants[k].x, 500, 18);
      o.raw_team = occupants[k].team;
      o.confidence = occupants[k].confidence;
      theirs.push_back(o);
    }
    players.push_back(player_of(base, plain_id(static_cast<std::uint8_t>(k + 1)), theirs));
  }
  PitchShot shot;
  shot.start = base.start;
  shot.fps = base.fps;
  shot.scale = base.scale;
  shot.camera = base.camera;
  check_conflicting_shirts(shot, players);
  return players[0].ambiguous_shirt;
}

std::vector<std::uint64_t> frames_from(std::uint64_t from, std::uint64_t to, std::uint64_t step) {
  std::vector<std::uint64_t> out;
  for (std::uint64_t f = from; f <= to; f += step) out.push_back(f);
  return out;
}

TEST(ConflictingShirts, OneConfidentOutsiderInTheGapsMakesTheShirtAmbiguous) {
  std::vector<std::uint64_t> seen_frames = frames_from(0, 9, 1);
  for (const std::uint64_t f : frames_from(10, 20, 2)) seen_frames.push_back(f);
  const std::vector<std::uint64_t> gaps = frames_from(11, 19, 2);  // five gap frames

  struct Case {
    const char* name;
    TeamVotes votes;
    std::vector<Occupant> occupants;
    bool ambiguous;
  };
  const Case cases[] = {
      // 16 votes: five more would bring A to 16 of 21, under 80 %.
      {"one outsider", {16, 0, 0}, {{201, gaps}}, true},
      {"two at the place count for nobody", {16, 0, 0}, {{201, gaps}, {199, gaps}}, false},
      {"one at the place, one beside it", {16, 0, 0}, {{201, gaps}, {190, gaps}}, true},
      {"confidence 0.25", {16, 0, 0}, {{201, gaps, ExplainTeam::B, 0.25f}}, false},
      {"unknown shirt", {16, 0, 0}, {{201, gaps, ExplainTeam::Unknown, 0.9f}}, false},
      {"own team", {16, 0, 0}, {{201, gaps, ExplainTeam::A, 0.9f}}, false},
      {"four gap frames", {16, 0, 0}, {{201, frames_from(11, 17, 2)}}, false},
      {"a majority five cannot break", {30, 0, 0}, {{201, gaps}}, false},
      {"exactly 80 % is examined", {16, 4, 0}, {{201, gaps}}, true},
      {"4 votes: left alone", {4, 0, 0}, {}, true},
      {"under 80 %: left alone", {15, 4, 0}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ambiguous_after_check(seen_frames, c.votes, c.occupants), c.ambiguous);
  }
}

TEST(ConflictingShirts, GapsOfTwoToThirteenFramesAreExamined) {
  struct Case {
    std::uint64_t back;  // the frame the player is seen again after frame 9
    bool ambiguous;
  };
  for (const Case c : {Case{22, true}, Case{23, false}}) {
    SCOPED_TRACE(c.back);
    std::vector<std::uint64_t> frames = frames_from(0, 9, 1);
    frames.push_back(c.back);
    EXPECT_EQ(ambiguous_after_check(frames, {10, 0, 0}, {{200, frames_from(10, c.back - 1, 1)}}),
              c.ambiguous);
  }
  // A player seen in every frame has no gap to examine.
  EXPECT_FALSE(ambiguous_after_check(frames_from(0, 20, 1), {16, 0, 0}, {{201, {5, 6, 7, 8, 9}}}));
}

}  // namespace
}  // namespace kestrova::project
