#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "project/explain_events.hpp"
#include "project/motion.hpp"
#include "project/timeline.hpp"
#include "render/explain.hpp"
#include "tests/support/explain_shots.hpp"

namespace kestrova::render {
namespace {

using project::ColorRgba;
using project::ExplainEvent;
using project::ExplainKind;
using project::OverlayShape;
using project::TeamFilter;
using test::plain_id;

constexpr float kW = 640.0f;
constexpr float kH = 360.0f;
const project::TeamVotes kVotesA{100, 0, 0};
const project::TeamVotes kVotesB{0, 100, 0};

project::MediaAsset clip() {
  project::MediaAsset c;
  c.id = plain_id(9);
  c.width = 640;
  c.height = 360;
  c.fps = test::k25;
  c.duration = project::Ticks::seconds(4);
  return c;
}

// A wide 100-frame shot with players standing still: 1 (A) at (100, 300), 2 (B) at (300, 300),
// 3 (A) at (500, 300), each 60 pixels tall and 20 wide.
project::ExplainShot shot() {
  auto s = test::shot_of(0, 100);
  s.wide_frames.assign(100, true);
  s.tracks.push_back(test::player_of(s, plain_id(1), test::standing(0, 99, 100, 300), kVotesA));
  s.tracks.push_back(test::player_of(s, plain_id(2), test::standing(0, 99, 300, 300), kVotesB));
  s.tracks.push_back(test::player_of(s, plain_id(3), test::standing(0, 99, 500, 300), kVotesA));
  return s;
}

const project::Ticks kT = project::Ticks::seconds(1);

std::vector<const OverlayShape*> with(const ExplainFrame& f, ColorRgba rgb, float width) {
  std::vector<const OverlayShape*> out;
  for (const auto& s : f.shapes) {
    if (s.color.r == rgb.r && s.color.g == rgb.g && s.color.b == rgb.b && s.width == width) {
      out.push_back(&s);
    }
  }
  return out;
}

constexpr ColorRgba kWhite{255, 255, 255, 255};
constexpr ColorRgba kRed{255, 70, 70, 255};
constexpr ColorRgba kBlue{60, 170, 255, 255};
constexpr ColorRgba kAmber{255, 176, 11, 255};

TEST(ExplainOverlay, APickedNamedPlayerGetsSpotlightHoleAndTagAboveTheTeamRings) {
  ExplainView view;
  view.picks = {plain_id(1)};
  view.names = {{plain_id(1), "Ana"}};
  view.dim = 0.6f;
  const auto f = frame(clip(), shot(), kT, view);

  EXPECT_FLOAT_EQ(f.dim, 0.6f);
  const auto fills = with(f, kWhite, 0.0f);
  const auto lines = with(f, kWhite, 3.0f);
  ASSERT_EQ(fills.size(), 1u);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(fills[0]->color.a, 70);
  EXPECT_EQ(lines[0]->color.a, 245);
  ASSERT_EQ(fills[0]->points.size(), 49u);
  // 0.95 m at 10 pixels per metre, flattened by the tilt of 0.4.
  EXPECT_NEAR(fills[0]->points[0].x * kW, 109.5f, 1e-3f);
  EXPECT_NEAR(fills[0]->points[12].y * kH, 300.0f + 3.8f, 1e-3f);
  // Spotlights lie on top of the (faded by dim) team rings of the others.
  EXPECT_EQ(&f.shapes.back(), lines[0]);
  const auto red = with(f, kRed, 1.8f);
  ASSERT_EQ(red.size(), 1u);
  EXPECT_EQ(red[0]->color.a, project::ball_look::alpha_byte(0.4f * 0.588235f));
  EXPECT_EQ(with(f, kBlue, 1.8f).size(), 1u);

  ASSERT_EQ(f.holes.size(), 1u);
  EXPECT_NEAR(f.holes[0].center_x * kW, 100.0f, 1e-3f);
  EXPECT_NEAR(f.holes[0].center_y * kH, 270.0f, 1e-3f);
  EXPECT_NEAR(f.holes[0].radius_x * kW, 18.0f, 1e-3f);
  EXPECT_NEAR(f.holes[0].radius_y * kH, 45.0f, 1e-3f);
  ASSERT_EQ(f.tags.size(), 1u);
  EXPECT_EQ(f.tags[0].text, "Ana");
  EXPECT_NEAR(f.tags[0].anchor.y * kH, 240.0f, 1e-3f);
  EXPECT_EQ(f.boxes.size(), 3u);  // every drawn player, for the tags to avoid
}

TEST(ExplainOverlay, ANameOfSpacesGivesNoTagAndNoBoxes) {
  ExplainView view;
  view.picks = {plain_id(1)};
  view.names = {{plain_id(1), "   "}};
  const auto f = frame(clip(), shot(), kT, view);
  EXPECT_TRUE(f.tags.empty());
  EXPECT_TRUE(f.boxes.empty());
  EXPECT_EQ(with(f, kWhite, 0.0f).size(), 1u);
}

TEST(ExplainOverlay, TeamRingsFollowTheFilterDimAndFade) {
  struct Case {
    TeamFilter show;
    float dim;
    float fade;
    std::size_t red, blue;
  };
  for (const auto& c : std::vector<Case>{{TeamFilter::Both, 0.0f, 1.0f, 2, 1},
                                         {TeamFilter::A, 0.0f, 1.0f, 2, 0},
                                         {TeamFilter::B, 0.0f, 1.0f, 0, 1},
                                         {TeamFilter::Off, 0.0f, 1.0f, 0, 0},
                                         {TeamFilter::Both, 1.0f, 1.0f, 0, 0},
                                         {TeamFilter::Both, 0.0f, 0.0f, 0, 0}}) {
    ExplainView view;
    view.show = c.show;
    view.dim = c.dim;
    view.fade = c.fade;
    const auto f = frame(clip(), shot(), kT, view);
    EXPECT_EQ(with(f, kRed, 1.8f).size(), c.red) << static_cast<int>(c.show) << " " << c.dim;
    EXPECT_EQ(with(f, kBlue, 1.8f).size(), c.blue) << static_cast<int>(c.show) << " " << c.dim;
  }
}

TEST(ExplainOverlay, APlayerWhoIsNotOneGetsNothing) {
  ExplainView view;
  view.picks = {plain_id(1), plain_id(2)};
  view.names = {{plain_id(2), "Bo"}};
  view.teams = {{plain_id(1), std::nullopt},
                {plain_id(2), project::ExplainTeam::B},
                {plain_id(3), project::ExplainTeam::A}};
  const auto f = frame(clip(), shot(), kT, view);
  EXPECT_EQ(with(f, kWhite, 0.0f).size(), 1u);
  EXPECT_EQ(f.holes.size(), 1u);
  EXPECT_EQ(f.boxes.size(), 2u);  // players 2 and 3
}

TEST(ExplainOverlay, LinksNeedEveryMemberAndCloseFromThreeOn) {
  struct Case {
    std::vector<project::Uuid> members;
    std::size_t lines;
    std::size_t rings;
  };
  for (const auto& c : std::vector<Case>{{{plain_id(1), plain_id(2)}, 1, 2},
                                         {{plain_id(1), plain_id(2), plain_id(3)}, 3, 3},
                                         {{plain_id(1), plain_id(7)}, 0, 0}}) {
    ExplainView view;
    view.show = TeamFilter::Off;
    view.links = {c.members};
    const auto f = frame(clip(), shot(), kT, view);
    EXPECT_EQ(with(f, kAmber, 2.5f).size(), c.rings) << c.members.size();
    EXPECT_EQ(with(f, kAmber, 0.0f).size(), c.rings == 0 ? 0u : 1u);
    std::size_t lines = 0;
    for (const auto& s : f.shapes) lines += s.points.size() == 2 && s.width > 0.0f ? 1 : 0;
    EXPECT_EQ(lines, c.lines);
    if (c.lines > 0) {
      const auto fill = with(f, kAmber, 0.0f);
      EXPECT_EQ(fill[0]->color.a, project::ball_look::alpha_byte(0.18f));
    }
  }
}

// A player at `fps` whose path covers frames 0 … observed.size() − 1, observed where the flag is
// set (held at the last observed point in between).
project::ExplainPlayer tracked(project::FrameRate fps, const std::vector<bool>& observed) {
  project::ExplainPlayer p;
  p.id = plain_id(7);
  p.path.id = p.id;
  p.path.fps = fps;
  p.path.start = project::Ticks(0);
  for (const bool seen : observed) {
    project::FootSample sample;
    sample.reference = {100.0f, 300.0f};
    sample.label_reference = sample.reference;
    if (seen) sample.raw = sample.reference;
    p.path.feet.push_back(sample);
  }
  return p;
}

std::vector<bool> seen_then_unseen(std::size_t seen, std::size_t unseen) {
  std::vector<bool> out(seen, true);
  out.resize(seen + unseen, false);
  return out;
}

TEST(ExplainOpacity, LookBackAndHoldAcrossShortGaps) {
  const project::FrameRate k2{2, 1};
  const project::FrameRate k1{1, 1};
  const struct {
    std::string name;
    project::FrameRate fps;
    std::vector<bool> observed;
    std::int64_t at;  // frame
    bool track_only;
    float want;  // < 0: the track's own confidence at that frame, strictly between 0 and 1
  } cases[] = {
      {"observed at t", test::k25, seen_then_unseen(20, 0), 10, false, 1.0f},
      // 25 fps looks back round(6.25) = 6 frames.
      {"past the track's end, 4 frames after a sighting", test::k25, seen_then_unseen(20, 0), 23,
       true, 1.0f},
      {"past the track's end, 6 frames after", test::k25, seen_then_unseen(20, 0), 25, true, 1.0f},
      {"past the track's end, 7 frames after: the view's fade", test::k25, seen_then_unseen(20, 0),
       26, true, 0.2f},
      {"past the track's end with a box of its own", test::k25, seen_then_unseen(20, 0), 26, false,
       1.0f},
      {"unseen on the track 0.6 s: the fading confidence", test::k25, seen_then_unseen(10, 30), 24,
       false, -1.0f},
      {"unseen on the track 0.84 s: gone", test::k25, seen_then_unseen(10, 30), 30, false, 0.0f},
      // 2 fps looks back one frame: a gap of exactly 0.5 s is held.
      {"2 fps, one frame after", k2, seen_then_unseen(4, 0), 4, true, 1.0f},
      {"2 fps, two frames after", k2, seen_then_unseen(4, 0), 5, true, 0.2f},
      // 1 fps rounds its look-back to no frame at all.
      {"1 fps does not look back", k1, seen_then_unseen(4, 0), 4, true, 0.2f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const project::ExplainPlayer player = tracked(c.fps, c.observed);
    ExplainView view;
    view.after_stop = true;
    view.fade = 0.2f;
    const project::Ticks t = project::Ticks::from_frame(c.at, c.fps);
    const float got = player_opacity(player, t, c.fps, view, c.track_only);
    if (c.want < 0.0f) {
      const auto sample = player.path.at(t);
      ASSERT_TRUE(sample);
      EXPECT_GT(got, 0.0f);
      EXPECT_LT(got, 1.0f);
      EXPECT_FLOAT_EQ(got, sample->confidence);
    } else {
      EXPECT_FLOAT_EQ(got, c.want);
    }
  }
}

// Below 24 fps, after the stop, a player picked (or linked) at frame 3 shows nothing for 0.5 s
// counted in frames, then fades in with ease_out over 0.3 s.
TEST(ExplainOpacity, HighlightedPlayersFadeInAfterHalfASecondBelow24Fps) {
  const project::FrameRate k10{10, 1};
  const project::ExplainPlayer player = tracked(k10, seen_then_unseen(40, 0));
  ExplainView view;
  view.after_stop = true;
  view.highlights[player.id] = project::Ticks::from_frame(3, k10);
  const struct {
    std::int64_t frame;
    float want;
  } cases[] = {
      {2, 0.0f},
      {3, 0.0f},
      {8, 0.0f},
      {9, project::ease_out(1.0f / 3.0f)},
      {10, project::ease_out(2.0f / 3.0f)},
      {11, 1.0f},
      {30, 1.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame);
    EXPECT_NEAR(player_opacity(player, project::Ticks::from_frame(c.frame, k10), k10, view, false),
                c.want, 1e-6f);
  }
  // A player without a highlight is not held back.
  view.highlights.clear();
  EXPECT_FLOAT_EQ(player_opacity(player, project::Ticks::from_frame(4, k10), k10, view, false),
                  1.0f);
}

TEST(ExplainCloseup, TorsoWhenTheFeetAreCutOffAndNoneForSmallBoxes) {
  const float h = 1080.0f;
  const float w = 1920.0f;
  const auto torso = closeup_target({{900.0f, 1078.0f}, 300.0f, 700.0f, 0.9f}, w, h);
  ASSERT_TRUE(torso);
  EXPECT_NEAR(torso->y, 378.0f + 0.68f * 700.0f, 1e-3f);
  EXPECT_NEAR(torso->inset, std::min(0.28f * 300.0f, 0.065f * h), 1e-3f);
  const auto feet = closeup_target({{900.0f, 800.0f}, 150.0f, 400.0f, 0.9f}, w, h);
  ASSERT_TRUE(feet);
  EXPECT_NEAR(feet->y, 800.0f, 1e-3f);
  // Held inside the visible box at the frame's left edge.
  const auto edge = closeup_target({{0.0f, 800.0f}, 150.0f, 400.0f, 0.9f}, w, h);
  ASSERT_TRUE(edge);
  EXPECT_NEAR(edge->x, edge->inset, 1e-3f);
  EXPECT_FALSE(closeup_target({{900.0f, 800.0f}, 150.0f, 200.0f, 0.9f}, w, h));  // short
  EXPECT_FALSE(closeup_target({{900.0f, 800.0f}, 20.0f, 400.0f, 0.9f}, w, h));   // thin
}

// A clip whose source 1.0 s is held for a second at output 1.0 s, with events at that stop.
struct Replay {
  project::MediaAsset c = clip();
  project::ExplainAnalysis analysis;
  project::ClipTimeline timeline;
  std::vector<ExplainEvent> events;

  Replay() {
    analysis.shots.push_back(shot());
    const std::vector<project::TimelineSegment> segments{
        {plain_id(20), c.id, project::Ticks(0), c.duration, project::Ticks(0),
         project::PlaybackSpeed::Normal, false},
        {plain_id(21), c.id, kT, project::Ticks::seconds(2), kT, project::PlaybackSpeed::Normal,
         true}};
    timeline = project::ClipTimeline::full(c, segments);
  }
  void add(ExplainKind kind) {
    events.push_back(ExplainEvent::make(c.id, kT, kT, kT, std::move(kind)));
  }
  std::optional<ExplainFrame> at(double output_seconds) const {
    const project::Ticks out(static_cast<std::int64_t>(output_seconds * 90000.0));
    const auto span = timeline.span_at(out);
    return replay_frame(c, analysis, events, timeline, out, span->source_at(out), {});
  }
};

TEST(ExplainReplay, APickOnTheFreezeHoldThenItsFadeAfterTheHold) {
  Replay r;
  r.add({ExplainKind::Pick{plain_id(1)}});
  r.add({ExplainKind::Name{plain_id(1), "Ana"}});
  r.add({ExplainKind::Dim{true}});
  r.add({ExplainKind::Keep{false}});

  EXPECT_FALSE(r.at(0.5));  // before the stop nothing is switched on
  const auto hold = r.at(1.5);
  ASSERT_TRUE(hold);
  EXPECT_FLOAT_EQ(hold->dim, 1.0f);
  EXPECT_EQ(with(*hold, kWhite, 0.0f).size(), 1u);
  EXPECT_EQ(hold->holes.size(), 1u);
  EXPECT_EQ(hold->tags.size(), 1u);
  EXPECT_TRUE(with(*hold, kRed, 1.8f).empty());  // fully dimmed: no team rings

  const auto after = r.at(2.15);
  ASSERT_TRUE(after);
  EXPECT_FLOAT_EQ(after->dim, 0.0f);
  EXPECT_TRUE(with(*after, kWhite, 0.0f).empty());
  EXPECT_TRUE(after->holes.empty());
  const auto red = with(*after, kRed, 1.8f);
  ASSERT_EQ(red.size(), 2u);
  EXPECT_EQ(red[0]->color.a, project::ball_look::alpha_byte(0.5f * 0.588235f));

  // Gone once the fade is over and the dimming has eased out (12 frames).
  EXPECT_FALSE(r.at(2.5));
}

TEST(ExplainReplay, KeptPicksFollowThePlayersAfterTheStop) {
  Replay r;
  r.add({ExplainKind::Pick{plain_id(2)}});
  const auto later = r.at(3.0);
  ASSERT_TRUE(later);
  EXPECT_EQ(with(*later, kWhite, 0.0f).size(), 1u);
  EXPECT_TRUE(with(*later, kBlue, 1.8f).empty());
}

}  // namespace
}  // namespace kestrova::render
