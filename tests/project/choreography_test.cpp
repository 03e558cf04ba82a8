#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "project/ball.hpp"
#include "project/model.hpp"
#include "project/motion_drawing.hpp"
#include "project/timeline.hpp"
#include "tests/support/clip_25fps.hpp"

namespace kestrova::project {
namespace {

constexpr std::int64_t F = test::kFrame25;
constexpr std::int64_t S = Ticks::kPerSecond;
constexpr float W = 1920.0f;
constexpr float H = 1080.0f;
const Uuid kClip = Uuid::new_v4();
// 50 pixels per metre on every row, no tilt.
constexpr ShotScale kFlat{0.0f, 90.0f, 1.0f};

MediaAsset clip() {
  return test::clip_25fps(kClip);
}

// ---------------------------------------------------------------------------------------------
// Choreography

// A motion drawing of the clip starting at 1 s: a run of `metres` to the right.
Drawing mover(float metres, MotionStart rule, std::int32_t z = 0) {
  Drawing d;
  d.id = Uuid::new_v4();
  d.clip_id = kClip;
  d.start = Ticks(S);
  d.z_order = z;
  d.kind.value = DrawingKind::RunArrow{};
  d.style.motion = MotionDrawing{.from = {MotionAnchor::Pitch{{0.0f, 500.0f}}},
                                 .to = {MotionAnchor::Pitch{{metres * 50.0f, 500.0f}}},
                                 .bend = 0.0f,
                                 .profile = {MotionProfile::Run{}},
                                 .start = rule,
                                 .scale = kFlat,
                                 .shot_start = std::nullopt};
  return d;
}

float travel(const Drawing& d) {
  return motion_duration(*d.style.motion);
}

MotionTiming timing_of(const std::vector<Drawing>& group, const Drawing& d) {
  return choreography(group, d, ClipTimeline{}, Ticks(0));
}

TEST(Choreography, StartRulesRetimeTheGroup) {
  const MotionStart after{MotionStart::AfterPrevious{}};
  const MotionStart with{MotionStart::WithPrevious{}};
  const Drawing short_run = mover(10.0f, after);
  const Drawing long_run = mover(20.0f, after);
  const float ds = travel(short_run);
  const float dl = travel(long_run);
  ASSERT_LT(ds, dl);
  auto meet = [](const Drawing& partner) { return MotionStart{MotionStart::MeetWith{partner.id}}; };

  struct Case {
    const char* label;
    Drawing first;
    Drawing second;
    MotionTiming first_timing;
    MotionTiming second_timing;
  };
  Drawing second_after = mover(20.0f, after, 1);
  Drawing second_with = mover(20.0f, with, 1);
  Drawing shorter_meets = mover(10.0f, meet(long_run), 1);
  Drawing longer_meets = mover(20.0f, meet(short_run), 1);
  Drawing meets_nobody = mover(20.0f, {MotionStart::MeetWith{Uuid::new_v4()}}, 1);
  const float end_after = 0.3f + ds + dl;
  const Case cases[] = {
      {"after the previous",
       short_run,
       second_after,
       {0.3f, 0.3f + ds, end_after, 1.0f},
       {0.3f + ds, end_after, end_after, 1.0f}},
      {"with the previous",
       short_run,
       second_with,
       {0.3f, 0.3f + ds, 0.3f + dl, 1.0f},
       {0.3f, 0.3f + dl, 0.3f + dl, 1.0f}},
      // The shorter motion leaves later so that both arrive together.
      {"shorter meets longer",
       long_run,
       shorter_meets,
       {0.3f, 0.3f + dl, 0.3f + dl, 1.0f},
       {0.3f + dl - ds, 0.3f + dl, 0.3f + dl, 1.0f}},
      // The longer one leaves with its partner, which is held back.
      {"longer meets shorter",
       short_run,
       longer_meets,
       {0.3f + dl - ds, 0.3f + dl, 0.3f + dl, 1.0f},
       {0.3f, 0.3f + dl, 0.3f + dl, 1.0f}},
      {"meets nobody",
       short_run,
       meets_nobody,
       {0.3f, 0.3f + ds, 0.3f + dl, 1.0f},
       {0.3f, 0.3f + dl, 0.3f + dl, 1.0f}},
  };
  for (const Case& c : cases) {
    const std::vector<Drawing> group{c.first, c.second};
    const MotionTiming a = timing_of(group, c.first);
    const MotionTiming b = timing_of(group, c.second);
    EXPECT_FLOAT_EQ(a.start, c.first_timing.start) << c.label;
    EXPECT_FLOAT_EQ(a.arrival, c.first_timing.arrival) << c.label;
    EXPECT_FLOAT_EQ(a.end, c.first_timing.end) << c.label;
    EXPECT_FLOAT_EQ(b.start, c.second_timing.start) << c.label;
    EXPECT_FLOAT_EQ(b.arrival, c.second_timing.arrival) << c.label;
    EXPECT_FLOAT_EQ(b.end, c.second_timing.end) << c.label;
    EXPECT_EQ(b.fade, 1.0f) << c.label;
  }
}

TEST(Choreography, GroupsByClipAndStartInStableZOrder) {
  const MotionStart after{MotionStart::AfterPrevious{}};
  Drawing a = mover(10.0f, after, 2);
  Drawing b = mover(20.0f, after, 1);
  Drawing c = mover(15.0f, after, 1);
  // None of these joins the group.
  Drawing elsewhere = mover(30.0f, after, -1);
  elsewhere.clip_id = Uuid::new_v4();
  Drawing later = mover(30.0f, after, -1);
  later.start = Ticks(2 * S);
  Drawing still = mover(30.0f, after, -1);
  still.style.motion.reset();

  const std::vector<Drawing> list{elsewhere, a, later, b, still, c};
  // Order by z, equal orders in list order: b, c, a.
  const float db = travel(b);
  const float dc = travel(c);
  const float da = travel(a);
  EXPECT_FLOAT_EQ(timing_of(list, b).start, 0.3f);
  EXPECT_FLOAT_EQ(timing_of(list, c).start, 0.3f + db);
  const MotionTiming last = timing_of(list, a);
  EXPECT_FLOAT_EQ(last.start, 0.3f + db + dc);
  EXPECT_FLOAT_EQ(last.end, 0.3f + db + dc + da);

  // A drawing outside the list gets the lead-in and the group's end.
  const MotionTiming outside = timing_of({b}, a);
  EXPECT_EQ(outside.start, 0.3f);
  EXPECT_EQ(outside.arrival, 0.3f);
  EXPECT_FLOAT_EQ(outside.end, 0.3f + db);
}

TEST(Choreography, FadesOutAfterAFreezeAtTheGroupsStart) {
  const Drawing d = mover(10.0f, {});
  TimelineSpan freeze{.output_start = Ticks(8 * S),
                      .output_end = Ticks(10 * S),
                      .source_start = d.start,
                      .source_end = d.start,
                      .speed = PlaybackSpeed::Normal,
                      .is_freeze = true};
  TimelineSpan other = freeze;
  other.source_start = d.start + Ticks(1);
  other.source_end = other.source_start;
  other.output_start = Ticks(12 * S);
  other.output_end = Ticks(14 * S);
  const ClipTimeline timeline{{freeze, other}};

  struct Case {
    double output_seconds;
    float fade;
  };
  const Case cases[] = {{9.0, 1.0f}, {10.0, 1.0f}, {10.3, 0.125f}, {10.6, 0.0f}, {15.0, 0.0f}};
  for (const Case& c : cases) {
    const Ticks t_out(static_cast<std::int64_t>(std::llround(c.output_seconds * S)));
    EXPECT_FLOAT_EQ(choreography({&d, 1}, d, timeline, t_out).fade, c.fade) << c.output_seconds;
  }
  TimelineSpan moving = freeze;
  moving.is_freeze = false;
  EXPECT_EQ(choreography({&d, 1}, d, ClipTimeline{{moving}}, Ticks(11 * S)).fade, 1.0f);
}

// ---------------------------------------------------------------------------------------------
// Resolution

// What a motion overlay shape is, told by its colour and form.
std::string kind_of(const OverlayShape& s) {
  const bool white = s.color.r == 255 && s.color.g == 255 && s.color.b == 255;
  const bool cyan = s.color.r == 64 && s.color.g == 214 && s.color.b == 255;
  if (s.color.r == 11 && s.color.g == 18 && s.color.b == 12) return "shadow";
  if (s.points.size() == 2) return "trail";
  if (s.width == 0.0f) return s.points.size() == 4 ? "head" : "ball";
  if (s.foreground) return "splash";
  if (cyan) return "runner";
  return white ? "ring" : "?";
}

// The kinds of a resolved motion's shapes in order, runs of one kind named once.
std::vector<std::string> kinds(const std::optional<ResolvedDrawing>& resolved) {
  std::vector<std::string> out;
  if (!resolved) return {"nothing"};
  const auto& shapes = std::get<DrawingKind::Overlay>(resolved->first.kind.value).shapes;
  for (const OverlayShape& s : shapes) {
    const std::string k = kind_of(s);
    if (out.empty() || out.back() != k) out.push_back(k);
  }
  return out;
}

const std::vector<OverlayShape>& shapes_of(const ResolvedDrawing& r) {
  return std::get<DrawingKind::Overlay>(r.first.kind.value).shapes;
}

// A ball lying at (400, 600) in every frame of the first 20 s.
BallTrack still_ball() {
  BallTrack t = BallTrack::make(kClip, {Ticks(0), Ticks(500 * F)});
  for (int i = 0; i < 500; ++i) {
    t.samples.push_back(BallSample{Ticks(i * F),
                                   {400.0f / W, 600.0f / H},
                                   BallStatus::Seen,
                                   1.0f,
                                   PixelPoint{400.0f, 600.0f},
                                   std::nullopt});
  }
  return t;
}

struct ThroughBall {
  std::vector<BallTrack> tracks{still_ball()};
  Drawing run;
  Drawing pass;
  MotionTiming run_timing;
  MotionTiming pass_timing;

  ThroughBall() {
    Drawing arrow;
    arrow.id = Uuid::new_v4();
    arrow.clip_id = kClip;
    arrow.start = Ticks(10 * F);
    arrow.kind.value = DrawingKind::RunArrow{{0.3f, 0.5f}, {0.7f, 0.3f}, std::nullopt};
    auto pair = through_pair(arrow, clip(), tracks);
    run = (*pair)[0];
    pass = (*pair)[1];
    const std::vector<Drawing> drawings{run, pass};
    run_timing = choreography(drawings, run, ClipTimeline{}, Ticks(0));
    pass_timing = choreography(drawings, pass, ClipTimeline{}, Ticks(0));
  }

  std::optional<ResolvedDrawing> at(const Drawing& d, const MotionTiming& timing, float seconds,
                                    const std::vector<BallTrack>& with) const {
    const Ticks t = d.start + Ticks(static_cast<std::int64_t>(std::lround(seconds * S)));
    return resolve_motion(d, clip(), with, t, 1.0f, t, timing);
  }
  std::optional<ResolvedDrawing> pass_at(float seconds) const {
    return at(pass, pass_timing, seconds, tracks);
  }
  std::optional<ResolvedDrawing> run_at(float seconds) const {
    return at(run, run_timing, seconds, tracks);
  }
};

using Kinds = std::vector<std::string>;

TEST(MotionResolution, ThroughBallPlaysItsPhasesInOrder) {
  const ThroughBall world;
  const MotionTiming& p = world.pass_timing;
  // The run is the longer motion: the pass leaves later and both arrive together.
  ASSERT_GT(p.start, world.run_timing.start);
  ASSERT_FLOAT_EQ(p.arrival, world.run_timing.arrival);

  struct Case {
    const char* label;
    float seconds;
    Kinds pass;
    Kinds run;
  };
  const Case cases[] = {
      {"lead-in", 0.1f, {"ring"}, {"ring"}},
      {"pass waiting", p.start - 0.1f, {"ring"}, {"ring", "trail", "runner"}},
      {"in flight",
       (p.start + p.arrival) / 2.0f,
       {"ring", "trail", "ball"},
       {"ring", "trail", "runner"}},
      {"arrived", p.arrival + 0.1f, {"ring", "trail", "splash", "head"}, {"ring", "trail", "head"}},
      {"holding", p.arrival + 0.6f, {"ring", "trail", "head"}, {"ring", "trail", "head"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kinds(world.pass_at(c.seconds)), c.pass) << c.label;
    EXPECT_EQ(kinds(world.run_at(c.seconds)), c.run) << c.label;
  }

  // The splash ring is drawn in the foreground; the start rings are not.
  const auto arrived = world.pass_at(p.arrival + 0.1f);
  ASSERT_TRUE(arrived);
  EXPECT_EQ(arrived->second, 1.0f);
  EXPECT_EQ(arrived->first.z_order, world.pass.z_order);
  int foreground = 0;
  for (const OverlayShape& s : shapes_of(*arrived)) foreground += s.foreground ? 1 : 0;
  EXPECT_EQ(foreground, 1);
  EXPECT_FALSE(shapes_of(*arrived).front().foreground);

  // The run's start ring is dashed, the pass's solid.
  EXPECT_EQ(shapes_of(*world.run_at(0.1f)).size(), 10u);
  EXPECT_EQ(shapes_of(*world.pass_at(0.1f)).size(), 1u);

  // Faded out after the hold: only the start ring is left, at no opacity.
  const auto gone = world.pass_at(p.end + 1.3f + 0.45f + 0.1f);
  ASSERT_EQ(kinds(gone), (Kinds{"ring"}));
  EXPECT_EQ(shapes_of(*gone).front().color.a, 0);
}

TEST(MotionResolution, GroundPassStaysOnTheGround) {
  const ThroughBall world;
  const MotionTiming& p = world.pass_timing;
  const auto flying = world.pass_at((p.start + p.arrival) / 2.0f);
  ASSERT_TRUE(flying);
  // The ball end sits on the ball; the trail keeps to the straight chord from there.
  const Vec2Norm from{400.0f / W, 600.0f / H};
  const Vec2Norm to{0.7f, 0.3f};
  for (const OverlayShape& s : shapes_of(*flying)) {
    if (kind_of(s) != "trail") continue;
    for (const Vec2Norm& q : s.points) {
      const float cross = (to.x - from.x) * (q.y - from.y) - (to.y - from.y) * (q.x - from.x);
      EXPECT_NEAR(cross, 0.0f, 1e-4f);
    }
  }
}

TEST(MotionResolution, BallEndNeedsItsBallInView) {
  const ThroughBall world;
  const float flight = (world.pass_timing.start + world.pass_timing.arrival) / 2.0f;
  EXPECT_EQ(kinds(world.at(world.pass, world.pass_timing, flight, {})), (Kinds{"nothing"}));

  // A camera cut between the drawing's start and now.
  std::vector<BallTrack> cut = world.tracks;
  cut[0].cut_times = {world.pass.start + Ticks(S / 2)};
  EXPECT_EQ(kinds(world.at(world.pass, world.pass_timing, flight, cut)), (Kinds{"nothing"}));
  EXPECT_EQ(kinds(world.at(world.pass, world.pass_timing, 0.2f, cut)), (Kinds{"ring"}));

  // The run has no ball end and shows without the track.
  EXPECT_EQ(kinds(world.at(world.run, world.run_timing, 0.1f, {})), (Kinds{"ring"}));
}

TEST(MotionResolution, LoftedPassCastsAShadowAndRises) {
  Drawing pass;
  pass.id = Uuid::new_v4();
  pass.clip_id = kClip;
  pass.start = Ticks(S);
  pass.kind.value = DrawingKind::PassArrow{{0.2f, 0.6f}, {0.7f, 0.4f}, std::nullopt};
  attach_arrow(pass, clip(), {}, true);
  ASSERT_TRUE(pass.style.motion);
  const float d = motion_duration(*pass.style.motion);

  const Ticks t = pass.start + Ticks(std::lround((0.3f + d / 2.0f) * S));
  const auto flying = resolve_motion(pass, clip(), {}, t, 1.0f, t, std::nullopt);
  ASSERT_EQ(kinds(flying), (Kinds{"ring", "shadow", "trail", "ball"}));

  // The shadow lies on the chord; the trail rises above it (up the image).
  const Vec2Norm from{0.2f, 0.6f};
  const Vec2Norm to{0.7f, 0.4f};
  float highest = 0.0f;
  for (const OverlayShape& s : shapes_of(*flying)) {
    for (const Vec2Norm& q : s.points) {
      const float chord_y = from.y + (to.y - from.y) * (q.x - from.x) / (to.x - from.x);
      if (kind_of(s) == "shadow") {
        EXPECT_NEAR(q.y, chord_y, 1e-4f);
      } else if (kind_of(s) == "trail") {
        highest = std::max(highest, chord_y - q.y);
      }
    }
  }
  EXPECT_GT(highest, 0.02f);

  // Without a timing the drawing's own: arrived at 0.3 s + D.
  const Ticks arrived = pass.start + Ticks(std::lround((0.3f + d + 0.1f) * S));
  EXPECT_EQ(kinds(resolve_motion(pass, clip(), {}, arrived, 1.0f, arrived, std::nullopt)),
            (Kinds{"ring", "shadow", "trail", "splash", "head"}));
}

TEST(MotionResolution, ArrivedHeadTurnsAtMostPiRadiansPerSecond) {
  constexpr float kPi = 3.14159265f;
  constexpr float kStep = kPi * 0.04f;  // one frame at 25 fps
  const PixelPoint from{500.0f, 500.0f};
  auto towards = [&](float angle) {
    return PixelPoint{from.x + 400.0f * std::cos(angle), from.y + 400.0f * std::sin(angle)};
  };
  Drawing d;
  d.id = Uuid::new_v4();
  d.clip_id = kClip;
  const MotionDrawing motion{.from = {MotionAnchor::Ball{from}},
                             .to = {MotionAnchor::Pitch{towards(0.0f)}},
                             .bend = 0.0f,
                             .profile = {MotionProfile::GroundPass{}},
                             .start = {},
                             .scale = kFlat,
                             .shot_start = std::nullopt};
  const MotionProjection projection{{1, 0, 0, 0, 1, 0}, 1000, 1000, kFlat};
  const MotionTiming arrived{0.0f, 0.0f, 100.0f, 1.0f};
  const Ticks now(100 * F);

  struct Case {
    const char* label;
    float before;
    float after;
    int frames_since_turn;  // frames before now at which the end moved
    float want;
  };
  const Case cases[] = {
      {"a sudden turn is limited to one step", 0.0f, kPi / 2.0f, 0, kStep},
      {"it turns one step a frame", 0.0f, kPi / 2.0f, 4, 5.0f * kStep},
      {"until it points the new way", 0.0f, kPi / 2.0f, 19, kPi / 2.0f},
      {"the short way round", kPi * 17.0f / 18.0f, -kPi * 17.0f / 18.0f, 0,
       kPi * 17.0f / 18.0f + kStep},
  };
  for (const Case& c : cases) {
    const Ticks turn = now - Ticks(c.frames_since_turn * F);
    const EndPositionsAt ends = [&](Ticks t, float) {
      return EndPositions{from, 1.0f, towards(t >= turn ? c.after : c.before), 1.0f};
    };
    const auto r = animated_arrow(d, motion, projection, now, arrived, 1.0f, kFlat, kFlat, ends);
    ASSERT_TRUE(r) << c.label;
    const OverlayShape& head = shapes_of(*r).back();
    ASSERT_EQ(kind_of(head), "head") << c.label;
    const float angle =
        std::atan2(head.points[0].y - head.points[2].y, head.points[0].x - head.points[2].x);
    EXPECT_NEAR(angle, c.want, 1e-4f) << c.label;
  }
}

TEST(MotionResolution, DrawingsWithoutMotionResolveAsTheyAre) {
  Drawing label;
  label.id = Uuid::new_v4();
  label.clip_id = kClip;
  label.duration = Ticks(10 * S);
  label.kind.value = DrawingKind::TextLabel{{0.5f, 0.5f}, "9", 0.05f};
  const auto r = resolve_motion(label, clip(), {}, Ticks(S), 0.5f, Ticks(S), std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->first, label.resolved_at(Ticks(S)));
  EXPECT_EQ(r->second, 0.5f);
}

}  // namespace
}  // namespace kestrova::project
