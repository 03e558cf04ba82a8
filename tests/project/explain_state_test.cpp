#include "project/explain_state.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "tests/support/explain_shots.hpp"

namespace kestrova::project {
namespace {

using test::at_frame;
using test::plain_id;
using test::player_of;
using test::seen;
using test::shot_of;
using test::standing;

constexpr Ticks kStop{1'000'000};
constexpr Ticks kLate{1'000'000'000};

using Pick = ExplainKind::Pick;
using Name = ExplainKind::Name;

// Frames 100..199 of a clip with three players standing 10 m apart.
class Replay : public ::testing::Test {
 protected:
  Replay() : shot(shot_of(100, 100)) {
    shot.tracks = {player_of(shot, p1, standing(0, 99, 100, 300)),
                   player_of(shot, p2, standing(0, 99, 200, 300)),
                   player_of(shot, p3, standing(0, 99, 300, 300))};
  }

  template <class K>
  ExplainEvent& add(std::int64_t at, K kind, Ticks stop = kStop) {
    events.push_back(ExplainEvent::make(clip, shot.start, stop, Ticks(at), ExplainKind{kind}));
    return events.back();
  }
  ExplainState replay(Ticks at = kLate, bool enabled = false) const {
    return ExplainState::for_shot(events, clip, shot, kStop, at, enabled);
  }

  const Uuid clip = Uuid::new_v4();
  const Uuid p1 = plain_id(1), p2 = plain_id(2), p3 = plain_id(3);
  ExplainShot shot;
  std::vector<ExplainEvent> events;
};

TEST_F(Replay, NoEventsGiveTheInitialState) {
  ExplainState want;
  want.enabled = true;
  EXPECT_EQ(replay(kLate, true), want);
  EXPECT_TRUE(want.keep);
  EXPECT_EQ(want.team_rings, TeamFilter::Both);
  EXPECT_FALSE(replay(kLate, false).enabled);
}

TEST_F(Replay, OnlyThisStopUpToThePlayheadButFixAndKitEverywhere) {
  add(10, Pick{p1});
  add(10, Pick{p2}, Ticks(5));  // another stop
  add(50, Pick{p3});            // after the playhead
  add(10, Name{p1, "other clip"}).clip = Uuid::new_v4();
  add(10, Name{p2, "other shot"}).shot = at_frame(shot, 100);
  add(90, ExplainKind::Fix{p2, PlayerFix::B}, Ticks(5));  // another stop, later: still counts
  add(10, ExplainKind::Fix{p3, PlayerFix::B}).shot = at_frame(shot, -1);  // outside the shot
  const KitPair kits{ShirtSample{1, 2, 3}, ShirtSample{4, 5, 6}};
  add(90, ExplainKind::Kit{kits}).shot = Ticks(0);  // recorded in another shot of the clip
  add(90, ExplainKind::Kit{{}}).clip = Uuid::new_v4();

  const ExplainState s = replay(Ticks(40));
  EXPECT_EQ(s.picks, (std::vector<Uuid>{p1}));
  EXPECT_TRUE(s.enabled);
  EXPECT_TRUE(s.names.empty());
  EXPECT_EQ(s.fixes, (std::map<Uuid, PlayerFix>{{p2, PlayerFix::B}}));
  EXPECT_EQ(s.kits, kits);
  EXPECT_EQ(replay(Ticks(9)).picks, std::vector<Uuid>{});
}

TEST_F(Replay, EventsApplyByTimeThenListOrder) {
  add(20, Name{p1, "first"});
  add(20, Name{p1, "second"});
  add(10, Name{p1, "moved earlier"});
  add(30, ExplainKind::Dim{true});
  add(35, ExplainKind::Dim{false});
  add(36, ExplainKind::TeamRings{TeamFilter::Off});
  add(37, ExplainKind::Keep{false});
  const ExplainState s = replay();
  EXPECT_EQ(s.names.at(p1), "second");
  EXPECT_FALSE(s.dim);
  EXPECT_EQ(s.dim_at, Ticks(35));
  EXPECT_EQ(s.team_rings, TeamFilter::Off);
  EXPECT_FALSE(s.keep);

  add(40, Name{p1, ""});
  add(41, ExplainKind::Clear{});
  const ExplainState cleared = replay();
  EXPECT_TRUE(cleared.names.empty());
  EXPECT_FALSE(cleared.dim_at);
  EXPECT_EQ(cleared.team_rings, TeamFilter::Off);  // Clear keeps the switches
}

TEST_F(Replay, SpotlightsKeepTheirFirstTimeAndOrder) {
  add(10, Pick{p1});
  add(11, Pick{p2});
  add(12, Pick{p3});
  add(13, ExplainKind::Enabled{false});
  add(14, Pick{p1});  // switches Explain on again, keeps its time
  add(15, Name{p2, "nine"});
  add(16, ExplainKind::Order{{Uuid::new_v4(), p3, p1, p3}});
  ExplainState s = replay();
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.pick_times.at(p1), Ticks(10));
  EXPECT_EQ(s.picks, (std::vector<Uuid>{p3, p1, p2}));

  add(17, ExplainKind::Order{{Uuid::new_v4()}});
  add(18, ExplainKind::Unpick{p2});
  s = replay();
  EXPECT_EQ(s.picks, (std::vector<Uuid>{p3, p1}));
  EXPECT_FALSE(s.pick_times.contains(p2));
  EXPECT_EQ(s.names.at(p2), "nine");  // the tag stays
}

TEST_F(Replay, LinkGroupsKeepMembersOnceWithTheirFirstTime) {
  const Uuid group = add(10, ExplainKind::Link{{p1, p1, p2}}).id;
  add(20, ExplainKind::ExtendLink{group, p1});
  add(21, ExplainKind::ExtendLink{group, p3});
  const Uuid lone = Uuid::new_v4();
  add(22, ExplainKind::ExtendLink{lone, p2});  // names no group yet: starts one
  ExplainState s = replay();
  ASSERT_EQ(s.links.size(), 2u);
  EXPECT_EQ(s.links[0], (LinkGroup{group, {p1, p2, p3}}));
  EXPECT_EQ(s.links[1], (LinkGroup{lone, {p2}}));
  EXPECT_EQ(s.link_times.at({group, p1}), Ticks(10));
  EXPECT_EQ(s.link_times.at({group, p3}), Ticks(21));

  add(30, ExplainKind::Unlink{group});
  s = replay();
  EXPECT_EQ(s.links, (std::vector<LinkGroup>{{lone, {p2}}}));
  EXPECT_EQ(s.link_times.size(), 1u);
}

TEST_F(Replay, RepairMovesSpotlightTagAndMembership) {
  add(10, Pick{p1});
  add(11, Pick{p2});
  add(12, Name{p2, "wrong"});
  add(13, Name{p1, "lost"});
  const Uuid group = add(14, ExplainKind::Link{{p2, p3, p1}}).id;
  add(30, ExplainKind::Repair{p2, p1});
  const ExplainState s = replay();
  EXPECT_EQ(s.picks, (std::vector<Uuid>{p1}));
  EXPECT_EQ(s.pick_times, (std::map<Uuid, Ticks>{{p1, Ticks(30)}}));
  EXPECT_EQ(s.names, (std::map<Uuid, std::string>{{p1, "wrong"}}));
  EXPECT_EQ(s.links, (std::vector<LinkGroup>{{group, {p1, p3}}}));
  EXPECT_EQ(s.link_times.at({group, p1}), Ticks(30));
  EXPECT_FALSE(s.link_times.contains({group, p2}));

  // Two ids of one player: nothing happens.
  events.resize(2);
  const Uuid key = detection_key(100 + 5, {100, 300});
  add(30, ExplainKind::Repair{key, p1});
  EXPECT_EQ(replay().picks, (std::vector<Uuid>{p1, p2}));
}

TEST_F(Replay, DetectionKeysNameTheirPlayerNow) {
  const Uuid key = detection_key(100 + 40, {200, 300});  // a detection that p2 holds
  add(10, Pick{key});
  add(11, ExplainKind::Fix{key, PlayerFix::A});
  const ExplainState s = replay();
  EXPECT_EQ(s.picks, (std::vector<Uuid>{p2}));
  EXPECT_TRUE(s.fixes.contains(p2));
  // An id no player carries still acts as recorded.
  const Uuid nobody = Uuid::new_v4();
  add(12, Pick{nobody});
  EXPECT_EQ(replay().picks, (std::vector<Uuid>{p2, nobody}));
}

TEST_F(Replay, NotAPlayerLeavesSpotlightsTagsAndGroups) {
  add(10, Pick{p1});
  add(11, Pick{p2});
  add(12, Name{p1, "ref"});
  add(13, ExplainKind::Link{{p1}});
  const Uuid pair = add(14, ExplainKind::Link{{p1, p2}}).id;
  add(99, ExplainKind::Fix{p1, PlayerFix::NotPlayer});
  const ExplainState s = replay(Ticks(20));
  EXPECT_EQ(s.picks, (std::vector<Uuid>{p2}));
  EXPECT_FALSE(s.pick_times.contains(p1));
  EXPECT_TRUE(s.names.empty());
  EXPECT_EQ(s.links, (std::vector<LinkGroup>{{pair, {p2}}}));
  EXPECT_EQ(s.link_times.size(), 1u);
  EXPECT_EQ(s.team(shot.tracks[0], at_frame(shot, 5)), std::nullopt);
}

TEST_F(Replay, TeamFromFixThenKitsThenStoredVotes) {
  // Stored votes say A; the shirts lie near the second kit colour.
  for (ExplainPlayer& p : shot.tracks) {
    p.votes = {20, 0, 0};
    for (ExplainObservation& o : p.observations) o.shirt = ShirtSample{0, 0, 0};
  }
  const Ticks t = at_frame(shot, 5);
  add(10, ExplainKind::Fix{p2, PlayerFix::Official});
  ExplainState s = replay();
  EXPECT_EQ(s.team(shot.tracks[0], t), ExplainTeam::A);
  EXPECT_EQ(s.team(shot.tracks[1], t), ExplainTeam::Other);

  add(11, ExplainKind::Kit{{ShirtSample{0, 100, 0}, ShirtSample{0, 0, 0}}});
  s = replay();
  EXPECT_EQ(s.team(shot.tracks[0], t), ExplainTeam::B);
  EXPECT_EQ(s.team(shot.tracks[1], t), ExplainTeam::Other);
  EXPECT_EQ(s.team(shot.tracks[0], at_frame(shot, 100)), ExplainTeam::Unknown);  // no box
  shot.tracks[2].ambiguous_shirt = true;
  EXPECT_EQ(s.team(shot.tracks[2], t), ExplainTeam::Unknown);
}

TEST_F(Replay, CrossingsToCheckWithinASecond) {
  // p1 and p2 come within 0.3 m at frame 10; the stored list holds that crossing.
  for (std::size_t i = 10; i < 15; ++i) shot.tracks[1].observations[i].bounds.feet.x = 103;
  for (ExplainPlayer& p : shot.tracks) p.votes = {20, 0, 0};
  const Ticks at = at_frame(shot, 10);
  shot.crossings = {{at, {p1, p2}}};

  struct Case {
    Ticks t;
    bool check;
  };
  const Case cases[] = {
      {at, true}, {at + Ticks(89'999), true}, {at + Ticks(90'000), false}, {at - Ticks(1), false}};
  ExplainState s = replay();
  for (const Case& c : cases) {
    EXPECT_EQ(s.check_at(shot, p1, c.t), c.check) << c.t.value;
    EXPECT_EQ(s.check_at(shot, p2, c.t), c.check) << c.t.value;
    EXPECT_FALSE(s.check_at(shot, p3, c.t));
  }
  EXPECT_EQ(s.crossings(shot).size(), 1u);
  EXPECT_EQ(s.crossings(shot)[0], &shot.crossings[0]);

  // With a fix, the all-player crossings count when both players are of one team, A or B.
  shot.crossings.clear();
  add(10, ExplainKind::Fix{p1, PlayerFix::A});
  s = replay();
  EXPECT_TRUE(s.check_at(shot, p2, at));
  ASSERT_EQ(s.crossings(shot).size(), 1u);
  EXPECT_EQ(s.crossings(shot)[0]->players, (std::array{p1, p2}));
  add(11, ExplainKind::Fix{p2, PlayerFix::B});
  s = replay();
  EXPECT_FALSE(s.check_at(shot, p2, at));
  EXPECT_TRUE(s.crossings(shot).empty());
}

TEST_F(Replay, ArrowsIndexTheListReplayed) {
  add(10, Pick{p1});
  Drawing d;
  d.id = Uuid::new_v4();
  add(20, ExplainKind::Arrow{{d, d}});
  add(20, ExplainKind::Arrow{{d}}, Ticks(5));  // another stop
  add(25, ExplainKind::Arrow{{d}});
  const ExplainState s = replay();
  EXPECT_EQ(s.arrows, (std::vector<std::uint64_t>{1, 3}));
  EXPECT_EQ(s.arrow_drawings(events, 0).size(), 2u);
  EXPECT_EQ(s.arrow_drawings(events, 1).size(), 1u);
  EXPECT_TRUE(s.arrow_drawings(events, 2).empty());
  EXPECT_TRUE(s.arrow_drawings(std::span(events).first(2), 1).empty());  // a shorter list
  EXPECT_TRUE(s.arrow_drawings(std::span(events).first(1), 0).empty());
}

TEST_F(Replay, StopOfThePlayhead) {
  // Output: 0..360,000 plays source frames 100..199 from the start; a hold of frame 150 follows.
  ClipTimeline timeline;
  const Ticks hold_source = at_frame(shot, 50);
  timeline.spans = {
      {Ticks(0), Ticks(360'000), shot.start, at_frame(shot, 99), PlaybackSpeed::Normal, false},
      {Ticks(360'000), Ticks(450'000), hold_source, hold_source, PlaybackSpeed::Normal, true},
      {Ticks(450'000), Ticks(900'000), hold_source, at_frame(shot, 99), PlaybackSpeed::Normal,
       false},
  };
  const auto stop = [&](std::int64_t playhead) {
    return current_shot_stop(events, clip, shot, timeline, Ticks(playhead)).value;
  };
  EXPECT_EQ(stop(100'000), 100'000);  // nothing recorded, no hold passed
  EXPECT_EQ(stop(400'000), 360'000);  // on the hold
  EXPECT_EQ(stop(450'000), 360'000);  // after it

  add(500'000, Pick{p1}, Ticks(480'000));
  add(200'000, Pick{p1}, Ticks(200'000));
  add(700'000, Pick{p1}, Ticks(600'000));  // recorded later than the playheads below
  add(500'000, Pick{p1}, Ticks(520'000)).shot = Ticks(0);  // another shot
  EXPECT_EQ(stop(400'000), 360'000);                       // the hold wins even after later events
  EXPECT_EQ(stop(300'000), 200'000);
  EXPECT_EQ(stop(550'000), 480'000);
  EXPECT_EQ(stop(700'000), 600'000);
}

}  // namespace
}  // namespace kestrova::project
