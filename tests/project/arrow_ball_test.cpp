#include "project/arrow_ball.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "project/ball.hpp"
#include "project/model.hpp"
#include "tests/support/clip_25fps.hpp"

namespace kestrova::project {
namespace {

constexpr std::int64_t F = test::kFrame25;

const Uuid kClip = Uuid::new_v4();

MediaAsset clip() {
  return test::clip_25fps(kClip);
}

BallSample sample(std::int64_t time, float x, BallStatus status = BallStatus::Seen) {
  return BallSample{Ticks(time), {x, 0.5f}, status, 1.0f, std::nullopt, std::nullopt};
}

// A track of the clip over frames 0 to 99.
BallTrack track(std::vector<BallSample> samples, std::vector<Ticks> cuts = {}) {
  BallTrack t = BallTrack::make(kClip, {Ticks(0), Ticks(100 * F)});
  t.samples = std::move(samples);
  t.cut_times = std::move(cuts);
  return t;
}

// A ball at x = frame / 100 in every frame from 0 to 99.
BallTrack rolling_ball(std::vector<Ticks> cuts = {}) {
  std::vector<BallSample> samples;
  for (int i = 0; i < 100; ++i) samples.push_back(sample(i * F, static_cast<float>(i) / 100.0f));
  return track(std::move(samples), std::move(cuts));
}

Drawing pass_arrow(Vec2Norm start, Vec2Norm end, std::optional<Vec2Norm> control = std::nullopt) {
  Drawing d;
  d.id = Uuid::new_v4();
  d.clip_id = kClip;
  d.duration = Ticks(100 * F);
  d.kind.value = DrawingKind::PassArrow{start, end, control};
  return d;
}

const DrawingKind::PassArrow& arrow_of(const Drawing& d) {
  return std::get<DrawingKind::PassArrow>(d.kind.value);
}

EndpointAnchor::Ball ball_anchor(const Drawing& d, ArrowEndpoint end) {
  const auto& anchor =
      end == ArrowEndpoint::Tail ? d.arrow_tracking->tail_anchor : d.arrow_tracking->tip_anchor;
  return std::get<EndpointAnchor::Ball>(anchor->value);
}

TEST(ArrowBallSampleLookup, TakesTheTickOrTheTickAfterBeforeTheTickBefore) {
  const std::int64_t f = 10 * F;
  struct Case {
    const char* label;
    std::vector<BallSample> samples;
    std::optional<float> want;
  };
  const Case cases[] = {
      {"at the tick", {sample(f, 0.1f)}, 0.1f},
      {"one tick after", {sample(f + 1, 0.1f)}, 0.1f},
      {"two ticks after", {sample(f + 2, 0.1f)}, std::nullopt},
      {"one tick before", {sample(f - 1, 0.2f)}, 0.2f},
      {"two ticks before", {sample(f - 2, 0.2f)}, std::nullopt},
      {"after wins over before", {sample(f - 1, 0.2f), sample(f + 1, 0.3f)}, 0.3f},
      {"uncertain at the tick hides the one before",
       {sample(f - 1, 0.2f), sample(f, 0.3f, BallStatus::Uncertain)},
       std::nullopt},
      {"uncertain before", {sample(f - 1, 0.2f, BallStatus::Uncertain)}, std::nullopt},
      {"estimated counts", {sample(f, 0.4f, BallStatus::Estimated)}, 0.4f},
  };
  for (const Case& c : cases) {
    const BallTrack t = track(c.samples);
    const BallSample* s = usable_sample(t, clip(), Ticks(f));
    EXPECT_EQ(s == nullptr, !c.want) << c.label;
    if (s != nullptr && c.want) {
      EXPECT_EQ(s->pos.x, *c.want) << c.label;
    }
    EXPECT_EQ(usable_sample_at(t, Ticks(f)), s) << c.label;
  }
}

TEST(ArrowBallSampleLookup, UsableSampleChecksClipLegacyAndRange) {
  const BallTrack good = track({sample(0, 0.1f), sample(99 * F, 0.2f)});
  EXPECT_NE(usable_sample(good, clip(), Ticks(0)), nullptr);

  BallTrack other_clip = good;
  other_clip.clip_id = Uuid::new_v4();
  EXPECT_EQ(usable_sample(other_clip, clip(), Ticks(0)), nullptr);
  EXPECT_NE(usable_sample_at(other_clip, Ticks(0)), nullptr);

  BallTrack legacy = good;
  legacy.model = std::string(kLegacyTemplateModel);
  EXPECT_EQ(usable_sample(legacy, clip(), Ticks(0)), nullptr);

  BallTrack short_range = good;
  short_range.range.end = Ticks(99 * F);
  EXPECT_EQ(usable_sample(short_range, clip(), Ticks(99 * F)), nullptr);
}

TEST(ArrowBallFrameTick, TimesWithinOneFrameBindAtItsStart) {
  EXPECT_EQ(frame_tick(Ticks(F + 100), FrameRate{25, 1}), Ticks(F));
  EXPECT_EQ(frame_tick(Ticks(2 * F - 1), FrameRate{25, 1}), Ticks(F));
  EXPECT_EQ(frame_tick(Ticks(3'003), FrameRate{30'000, 1'001}), Ticks(3'003));

  const BallTrack ball = rolling_ball();
  Drawing a = pass_arrow({0.1f, 0.1f}, {0.5f, 0.5f});
  Drawing b = a;
  ASSERT_TRUE(a.attach_ball(ArrowEndpoint::Tail, ball, clip(), Ticks(5 * F + 100)));
  ASSERT_TRUE(b.attach_ball(ArrowEndpoint::Tail, ball, clip(), Ticks(6 * F - 1)));
  EXPECT_EQ(ball_anchor(a, ArrowEndpoint::Tail), ball_anchor(b, ArrowEndpoint::Tail));
  EXPECT_EQ(ball_anchor(a, ArrowEndpoint::Tail).attached_at, Ticks(5 * F));
  EXPECT_EQ(ball_anchor(a, ArrowEndpoint::Tail).attached_pos, (Vec2Norm{0.05f, 0.5f}));
}

TEST(ArrowBallForAttachment, NewestCoveringTrackOrThePreferredOne) {
  BallTrack older = rolling_ball();
  BallTrack newer = rolling_ball();
  BallTrack legacy = rolling_ball();
  legacy.model = std::string(kLegacyTemplateModel);
  BallTrack elsewhere = rolling_ball();
  elsewhere.range = {Ticks(200 * F), Ticks(300 * F)};
  BallTrack blind = track({});  // covers the time but has no sample there
  const Ticks t(10 * F + 50);

  struct Case {
    const char* label;
    std::vector<BallTrack> tracks;
    std::optional<Uuid> preferred;
    std::optional<Uuid> want;
  };
  const Case cases[] = {
      {"the later of two", {older, newer}, std::nullopt, newer.id},
      {"preferred earlier", {older, newer}, older.id, older.id},
      {"preferred unknown", {older, newer}, Uuid::new_v4(), newer.id},
      {"legacy never", {older, legacy}, legacy.id, older.id},
      {"range must cover", {older, elsewhere}, std::nullopt, older.id},
      {"newest without sample wins", {older, blind}, std::nullopt, std::nullopt},
      {"none", {legacy, elsewhere}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = ball_for_attachment(c.tracks, clip(), t, c.preferred);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.label;
    if (!got) continue;
    EXPECT_EQ(got->track->id, *c.want) << c.label;
    EXPECT_EQ(got->sample->time, Ticks(10 * F)) << c.label;
  }
}

TEST(ArrowBallAttach, RefusesWhatCannotBeBound) {
  const BallTrack ball = rolling_ball();
  const BallTrack other = rolling_ball();

  Drawing spot = pass_arrow({0.1f, 0.1f}, {0.5f, 0.5f});
  spot.kind.value = DrawingKind::Spotlight{{0.5f, 0.5f}, 0.1f, 0.1f};
  EXPECT_FALSE(spot.attach_ball(ArrowEndpoint::Tail, ball, clip(), Ticks(0)));

  Drawing foreign = pass_arrow({0.1f, 0.1f}, {0.5f, 0.5f});
  foreign.clip_id = Uuid::new_v4();
  EXPECT_FALSE(foreign.attach_ball(ArrowEndpoint::Tail, ball, clip(), Ticks(0)));

  Drawing unseen = pass_arrow({0.1f, 0.1f}, {0.5f, 0.5f});
  EXPECT_FALSE(unseen.attach_ball(ArrowEndpoint::Tail, track({}), clip(), Ticks(0)));
  EXPECT_FALSE(unseen.arrow_tracking);

  // Both ends may not follow one ball.
  Drawing d = pass_arrow({0.1f, 0.1f}, {0.5f, 0.5f});
  ASSERT_TRUE(d.attach_ball(ArrowEndpoint::Tip, ball, clip(), Ticks(0)));
  EXPECT_FALSE(d.attach_ball(ArrowEndpoint::Tail, ball, clip(), Ticks(0)));
  EXPECT_TRUE(d.attach_ball(ArrowEndpoint::Tail, other, clip(), Ticks(0)));

  // A carried arrow follows with one end only.
  Drawing carried = pass_arrow({0.1f, 0.1f}, {0.5f, 0.5f});
  ASSERT_TRUE(carried.attach_ball(ArrowEndpoint::Tip, ball, clip(), Ticks(0)));
  ASSERT_TRUE(carried.set_moves_with_ball(ArrowEndpoint::Tip, true, clip(), {&ball, 1}, Ticks(0)));
  const Drawing before = carried;
  EXPECT_FALSE(carried.attach_ball(ArrowEndpoint::Tail, other, clip(), Ticks(0)));
  EXPECT_EQ(carried, before);
}

TEST(ArrowBallAttach, RebindsOnTheSameTrackOnlyInANewCutSegment) {
  const BallTrack plain = rolling_ball();
  Drawing d = pass_arrow({0.1f, 0.1f}, {0.5f, 0.5f});
  ASSERT_TRUE(d.attach_ball(ArrowEndpoint::Tail, plain, clip(), Ticks(2 * F)));
  EXPECT_FALSE(d.attach_ball(ArrowEndpoint::Tail, plain, clip(), Ticks(50 * F)));
  EXPECT_EQ(ball_anchor(d, ArrowEndpoint::Tail).attached_at, Ticks(2 * F));

  const BallTrack cut = rolling_ball({Ticks(40 * F)});
  Drawing e = pass_arrow({0.1f, 0.1f}, {0.5f, 0.5f});
  ASSERT_TRUE(e.attach_ball(ArrowEndpoint::Tail, cut, clip(), Ticks(2 * F)));
  EXPECT_FALSE(e.attach_ball(ArrowEndpoint::Tail, cut, clip(), Ticks(39 * F)));
  ASSERT_TRUE(e.attach_ball(ArrowEndpoint::Tail, cut, clip(), Ticks(50 * F)));
  EXPECT_EQ(ball_anchor(e, ArrowEndpoint::Tail).attached_at, Ticks(50 * F));
  EXPECT_EQ(ball_anchor(e, ArrowEndpoint::Tail).attached_pos, (Vec2Norm{0.5f, 0.5f}));
}

TEST(ArrowBallAttach, RemovesThePointTrackOfThatEnd) {
  const BallTrack ball = rolling_ball();
  Drawing d = pass_arrow({0.1f, 0.1f}, {0.5f, 0.5f});
  d.arrow_tracking = ArrowTracking{};
  d.arrow_tracking->tail = PointTrack{{{Ticks(0), {0.01f, 0.0f}}}, std::nullopt};
  d.arrow_tracking->tip = PointTrack{{{Ticks(0), {0.02f, 0.0f}}}, std::nullopt};
  ASSERT_TRUE(d.attach_ball(ArrowEndpoint::Tail, ball, clip(), Ticks(0)));
  EXPECT_FALSE(d.arrow_tracking->tail);
  EXPECT_TRUE(d.arrow_tracking->tip);
  EXPECT_EQ(arrow_of(d).start, (Vec2Norm{0.1f, 0.1f}));  // the geometry stays
}

TEST(ArrowBallCutSegments, ABindingDoesNotReachAcrossACut) {
  // Frames 30 and 31 uncertain, the cut at frame 32.
  BallTrack ball = rolling_ball({Ticks(32 * F)});
  ball.samples[30].status = BallStatus::Uncertain;
  ball.samples[31].status = BallStatus::Uncertain;
  const std::vector<BallTrack> tracks{ball};
  Drawing d = pass_arrow({0.1f, 0.1f}, {0.5f, 0.5f});
  ASSERT_TRUE(d.attach_ball(ArrowEndpoint::Tail, ball, clip(), Ticks(20 * F)));

  // Within the segment the end sits on the ball.
  ASSERT_NE(d.bound_ball_sample(ArrowEndpoint::Tail, Ticks(25 * F), clip(), tracks), nullptr);
  const auto on = d.resolved_with_ball(Ticks(25 * F), clip(), tracks);
  ASSERT_TRUE(on);
  EXPECT_EQ(arrow_of(*on).start, (Vec2Norm{0.25f, 0.5f}));
  EXPECT_EQ(d.last_bound_position(ArrowEndpoint::Tail, clip(), tracks, Ticks(25 * F)),
            (Vec2Norm{0.25f, 0.5f}));

  // Past the cut the arrow is hidden and the last good sample of the segment holds.
  EXPECT_EQ(d.bound_ball_sample(ArrowEndpoint::Tail, Ticks(40 * F), clip(), tracks), nullptr);
  EXPECT_FALSE(d.resolved_with_ball(Ticks(40 * F), clip(), tracks));
  EXPECT_EQ(d.last_bound_position(ArrowEndpoint::Tail, clip(), tracks, Ticks(40 * F)),
            (Vec2Norm{0.29f, 0.5f}));

  // Before the binding's segment, and without the track, the bound position holds.
  Drawing late = pass_arrow({0.1f, 0.1f}, {0.5f, 0.5f});
  ASSERT_TRUE(late.attach_ball(ArrowEndpoint::Tail, ball, clip(), Ticks(50 * F)));
  EXPECT_EQ(late.last_bound_position(ArrowEndpoint::Tail, clip(), tracks, Ticks(10 * F)),
            (Vec2Norm{0.5f, 0.5f}));
  EXPECT_EQ(d.last_bound_position(ArrowEndpoint::Tail, clip(), {}, Ticks(25 * F)),
            (Vec2Norm{0.2f, 0.5f}));
  EXPECT_FALSE(d.resolved_with_ball(Ticks(25 * F), clip(), {}));
  EXPECT_FALSE(d.last_bound_position(ArrowEndpoint::Tip, clip(), tracks, Ticks(25 * F)));

  // A segment whose samples have all become uncertain falls back to the bound position.
  Drawing early = pass_arrow({0.1f, 0.1f}, {0.5f, 0.5f});
  ASSERT_TRUE(early.attach_ball(ArrowEndpoint::Tail, ball, clip(), Ticks(10 * F)));
  BallTrack dim = ball;
  for (int i = 0; i < 32; ++i) dim.samples[i].status = BallStatus::Uncertain;
  EXPECT_EQ(early.last_bound_position(ArrowEndpoint::Tail, clip(), {&dim, 1}, Ticks(40 * F)),
            (Vec2Norm{0.1f, 0.5f}));
  EXPECT_EQ(early.last_bound_position(ArrowEndpoint::Tail, clip(), tracks, Ticks(40 * F)),
            (Vec2Norm{0.29f, 0.5f}));
}

TEST(ArrowBallResolve, BoundEndMovesItsHalfOrTheWholeArrow) {
  const BallTrack ball = rolling_ball();
  const std::vector<BallTrack> tracks{ball};
  // Bound at frame 10 (x 0.1); at frame 20 the ball is 0.1 further right.
  Drawing d = pass_arrow({0.1f, 0.5f}, {0.6f, 0.2f}, Vec2Norm{0.4f, 0.3f});
  ASSERT_TRUE(d.attach_ball(ArrowEndpoint::Tail, ball, clip(), Ticks(10 * F)));

  const auto half = d.resolved_with_ball(Ticks(20 * F), clip(), tracks);
  ASSERT_TRUE(half);
  EXPECT_EQ(arrow_of(*half).start, (Vec2Norm{0.2f, 0.5f}));
  EXPECT_EQ(arrow_of(*half).end, (Vec2Norm{0.6f, 0.2f}));
  EXPECT_FLOAT_EQ(arrow_of(*half).control->x, 0.45f);
  EXPECT_FLOAT_EQ(arrow_of(*half).control->y, 0.3f);
  EXPECT_EQ(half->arrow_tracking->tail_anchor, d.arrow_tracking->tail_anchor);

  ASSERT_TRUE(d.set_moves_with_ball(ArrowEndpoint::Tail, true, clip(), tracks, Ticks(10 * F)));
  const auto whole = d.resolved_with_ball(Ticks(20 * F), clip(), tracks);
  ASSERT_TRUE(whole);
  EXPECT_EQ(arrow_of(*whole).start, (Vec2Norm{0.2f, 0.5f}));
  EXPECT_FLOAT_EQ(arrow_of(*whole).end.x, 0.7f);
  EXPECT_FLOAT_EQ(arrow_of(*whole).control->x, 0.5f);
  EXPECT_TRUE(whole->arrow_tracking->move_with_ball);

  // Another clip's view never shows a bound arrow.
  MediaAsset elsewhere = clip();
  elsewhere.id = Uuid::new_v4();
  EXPECT_FALSE(d.resolved_with_ball(Ticks(20 * F), elsewhere, tracks));
}

TEST(ArrowBallFix, BoundEndsBecomeFixedOrFree) {
  const BallTrack ball = rolling_ball();
  const std::vector<BallTrack> tracks{ball};

  // Without keyframes nothing else moves the end: the record goes away.
  Drawing plain = pass_arrow({0.1f, 0.5f}, {0.6f, 0.2f}, Vec2Norm{0.4f, 0.3f});
  ASSERT_TRUE(plain.attach_ball(ArrowEndpoint::Tail, ball, clip(), Ticks(10 * F)));
  ASSERT_TRUE(plain.detach_ball(ArrowEndpoint::Tail, clip(), tracks, Ticks(30 * F)));
  EXPECT_FALSE(plain.arrow_tracking);
  EXPECT_EQ(arrow_of(plain).start, (Vec2Norm{0.3f, 0.5f}));
  EXPECT_FLOAT_EQ(arrow_of(plain).control->x, 0.5f);
  EXPECT_FALSE(plain.fix_arrow_endpoint(ArrowEndpoint::Tail, clip(), tracks, Ticks(30 * F)));
  EXPECT_FALSE(plain.detach_ball(ArrowEndpoint::Tail, clip(), tracks, Ticks(30 * F)));

  // With keyframes the end is held Fixed against their offset.
  Drawing keyed = pass_arrow({0.1f, 0.5f}, {0.6f, 0.2f});
  keyed.set_keyframe(Ticks(0), {0.0f, 0.1f});
  ASSERT_TRUE(keyed.attach_ball(ArrowEndpoint::Tail, ball, clip(), Ticks(10 * F)));
  ASSERT_TRUE(keyed.fix_arrow_endpoint(ArrowEndpoint::Tail, clip(), tracks, Ticks(30 * F)));
  ASSERT_TRUE(keyed.arrow_tracking);
  EXPECT_EQ(keyed.arrow_tracking->tail_anchor, EndpointAnchor{EndpointAnchor::Fixed{}});
  EXPECT_EQ(arrow_of(keyed).start, (Vec2Norm{0.3f, 0.5f}));
  EXPECT_FALSE(keyed.fix_arrow_endpoint(ArrowEndpoint::Tail, clip(), tracks, Ticks(30 * F)));
  // The free end moves with the keyframes: fixing it writes its keyframed place.
  ASSERT_TRUE(keyed.fix_arrow_endpoint(ArrowEndpoint::Tip, clip(), tracks, Ticks(30 * F)));
  EXPECT_FLOAT_EQ(arrow_of(keyed).end.y, 0.3f);

  // Nothing moves an unbound end of a plain arrow.
  Drawing still = pass_arrow({0.1f, 0.5f}, {0.6f, 0.2f});
  EXPECT_FALSE(still.fix_arrow_endpoint(ArrowEndpoint::Tip, clip(), tracks, Ticks(0)));
}

TEST(ArrowBallFix, FixingTheFreeEndOfACarriedArrowLeavesItWhereItWasCarried) {
  const BallTrack ball = rolling_ball();
  const std::vector<BallTrack> tracks{ball};
  Drawing d = pass_arrow({0.1f, 0.5f}, {0.6f, 0.2f});
  ASSERT_TRUE(d.attach_ball(ArrowEndpoint::Tail, ball, clip(), Ticks(10 * F)));
  ASSERT_TRUE(d.set_moves_with_ball(ArrowEndpoint::Tail, true, clip(), tracks, Ticks(10 * F)));
  EXPECT_FALSE(d.set_moves_with_ball(ArrowEndpoint::Tail, true, clip(), tracks, Ticks(10 * F)));

  ASSERT_TRUE(d.fix_arrow_endpoint(ArrowEndpoint::Tip, clip(), tracks, Ticks(30 * F)));
  EXPECT_FALSE(d.arrow_tracking->move_with_ball);
  EXPECT_TRUE(d.arrow_tracking->tail_anchor);  // still bound
  EXPECT_EQ(arrow_of(d).start, (Vec2Norm{0.3f, 0.5f}));
  EXPECT_FLOAT_EQ(arrow_of(d).end.x, 0.8f);
}

TEST(ArrowBallMoveWithBall, NeedsOneBoundEndAndNothingElseMoving) {
  const BallTrack ball = rolling_ball();
  const BallTrack other = rolling_ball();
  const std::vector<BallTrack> tracks{ball, other};

  Drawing keyed = pass_arrow({0.1f, 0.5f}, {0.6f, 0.2f});
  keyed.set_keyframe(Ticks(0), {0.0f, 0.1f});
  ASSERT_TRUE(keyed.attach_ball(ArrowEndpoint::Tail, ball, clip(), Ticks(0)));
  EXPECT_FALSE(keyed.can_move_with_ball(ArrowEndpoint::Tail));
  EXPECT_FALSE(keyed.set_moves_with_ball(ArrowEndpoint::Tail, true, clip(), tracks, Ticks(0)));

  Drawing tracked = pass_arrow({0.1f, 0.5f}, {0.6f, 0.2f});
  ASSERT_TRUE(tracked.attach_ball(ArrowEndpoint::Tail, ball, clip(), Ticks(0)));
  tracked.arrow_tracking->tip = PointTrack{{{Ticks(0), {0.0f, 0.0f}}}, std::nullopt};
  EXPECT_FALSE(tracked.set_moves_with_ball(ArrowEndpoint::Tail, true, clip(), tracks, Ticks(0)));

  Drawing both = pass_arrow({0.1f, 0.5f}, {0.6f, 0.2f});
  ASSERT_TRUE(both.attach_ball(ArrowEndpoint::Tail, ball, clip(), Ticks(0)));
  ASSERT_TRUE(both.attach_ball(ArrowEndpoint::Tip, other, clip(), Ticks(0)));
  EXPECT_FALSE(both.can_move_with_ball(ArrowEndpoint::Tail));

  // On: the stored arrow becomes the one shown, its end on the ball; off: it stays where the ball
  // last carried it.
  Drawing d = pass_arrow({0.1f, 0.5f}, {0.6f, 0.2f});
  ASSERT_TRUE(d.attach_ball(ArrowEndpoint::Tip, ball, clip(), Ticks(0)));
  EXPECT_FALSE(d.set_moves_with_ball(ArrowEndpoint::Tail, true, clip(), tracks, Ticks(0)));
  ASSERT_TRUE(d.set_moves_with_ball(ArrowEndpoint::Tip, true, clip(), tracks, Ticks(20 * F)));
  EXPECT_EQ(arrow_of(d).end, (Vec2Norm{0.2f, 0.5f}));
  EXPECT_EQ(arrow_of(d).start, (Vec2Norm{0.1f, 0.5f}));
  ASSERT_TRUE(d.set_moves_with_ball(ArrowEndpoint::Tip, false, clip(), tracks, Ticks(30 * F)));
  EXPECT_FALSE(d.arrow_tracking->move_with_ball);
  EXPECT_EQ(arrow_of(d).end, (Vec2Norm{0.3f, 0.5f}));
  EXPECT_FLOAT_EQ(arrow_of(d).start.x, 0.2f);
}

}  // namespace
}  // namespace kestrova::project
