#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "project/ball.hpp"
#include "project/model.hpp"
#include "project/motion_drawing.hpp"
#include "tests/support/clip_25fps.hpp"

namespace kestrova::project {
namespace {

constexpr std::int64_t F = test::kFrame25;
constexpr float W = 1920.0f;
constexpr float H = 1080.0f;
constexpr std::int64_t kMaxTicks = std::numeric_limits<std::int64_t>::max();
const CameraTransform kIdentity{1, 0, 0, 0, 1, 0};
const Uuid kClip = Uuid::new_v4();
// 50 pixels per metre on every row.
constexpr ShotScale kFlat{0.0f, 90.0f, 1.0f};

MediaAsset clip() {
  return test::clip_25fps(kClip);
}

BallSample ball_at(std::int64_t time, std::optional<PixelPoint> ref,
                   BallStatus status = BallStatus::Seen) {
  const PixelPoint p = ref.value_or(PixelPoint{960, 540});
  return BallSample{Ticks(time), {p.x / W, p.y / H}, status, 1.0f, ref, std::nullopt};
}

// A ball lying at `ref` in every frame from 0 to 99.
BallTrack still_ball(PixelPoint ref) {
  BallTrack t = BallTrack::make(kClip, {Ticks(0), Ticks(100 * F)});
  for (int i = 0; i < 100; ++i) t.samples.push_back(ball_at(i * F, ref));
  return t;
}

// A shot of `frames` frames from `start` with one person standing at `feet` throughout.
PitchShot shot_with_player(std::int64_t start, std::size_t frames, std::optional<PixelPoint> feet,
                           CameraTransform camera = kIdentity) {
  PitchShot s;
  s.start = Ticks(start);
  s.fps = FrameRate{25, 1};
  s.scale = kFlat;
  s.camera.assign(frames, camera);
  s.people.assign(frames, {});
  if (feet) {
    for (auto& people : s.people) people.push_back(PersonBox{*feet, 40.0f, 90.0f, 0.9f});
  }
  return s;
}

Drawing arrow(bool run, Vec2Norm start, Vec2Norm end, std::int64_t at = 0) {
  Drawing d;
  d.id = Uuid::new_v4();
  d.clip_id = kClip;
  d.start = Ticks(at);
  d.duration = Ticks(90'000);
  if (run) {
    d.kind.value = DrawingKind::RunArrow{start, end, std::nullopt};
  } else {
    d.kind.value = DrawingKind::PassArrow{start, end, std::nullopt};
  }
  return d;
}

TEST(MotionDrawingLength, SumsInSinglePrecisionAndRoundsSaturating) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    float seconds;
    std::int64_t want;
  };
  const Case cases[] = {
      {2.0f, 364'500},
      // Sums in double precision would give 543,798 and 198,265; a product in single precision
      // 543,798.
      {3.992194652557373f, 543'797},
      {0.15294991433620453f, 198'266},
      {0.0f, 184'500},
      {std::nanf(""), 0},
      {kInf, kMaxTicks},
      {-kInf, std::numeric_limits<std::int64_t>::min()},
      {-2.05f, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(motion_drawing_length(c.seconds), Ticks(c.want)) << c.seconds;
  }
}

TEST(MotionSnap, BallWithinReachUnlessAPlayerIsStrictlyNearer) {
  const PixelPoint click{500.0f, 500.0f};
  const std::int64_t t = 10 * F;
  struct Case {
    const char* label;
    std::optional<float> ball_metres;    // to the right of the click
    std::optional<float> player_metres;  // to the left
    bool is_pass;
    std::string_view want;
  };
  const Case cases[] = {
      {"player nearer", 1.4f, 1.0f, true, "Player"},
      {"tie goes to the ball", 1.4f, 1.4f, true, "Ball"},
      {"ball beyond the gate", 1.6f, 1.4f, true, "Player"},
      {"ball beyond the gate, no player", 1.6f, std::nullopt, true, "Pitch"},
      {"ball within the gate, no player", 1.5f, std::nullopt, true, "Ball"},
      {"runs never snap to the ball", 0.0f, std::nullopt, false, "Pitch"},
      {"run to a player", 0.0f, 1.4f, false, "Player"},
  };
  for (const Case& c : cases) {
    std::optional<PixelPoint> feet;
    if (c.player_metres) feet = PixelPoint{click.x - *c.player_metres * 50.0f, click.y};
    const PitchShot shot = shot_with_player(t, 1, feet);
    std::optional<BallTrack> ball;
    if (c.ball_metres) ball = still_ball({click.x + *c.ball_metres * 50.0f, click.y});
    const MotionAnchor got =
        snap(click, Ticks(t), &shot, ball ? &*ball : nullptr, kFlat, c.is_pass);
    EXPECT_EQ(name_of(got), c.want) << c.label;
    if (const auto* player = std::get_if<MotionAnchor::Player>(&got.value)) {
      EXPECT_EQ(player->initial, *feet) << c.label;
    }
    if (const auto* b = std::get_if<MotionAnchor::Ball>(&got.value)) {
      EXPECT_EQ(b->point, *ball->samples.front().ref) << c.label;
    }
  }
}

TEST(MotionSnap, PitchPointsLeaveTheCameraAndBallsNeedAReferencePoint) {
  const std::int64_t t = 10 * F;
  const PitchShot panned = shot_with_player(t, 1, std::nullopt, {1, 0, 100, 0, 1, 0});
  const MotionAnchor pitch = snap({500.0f, 500.0f}, Ticks(t), &panned, nullptr, kFlat, true);
  EXPECT_EQ(pitch, (MotionAnchor{MotionAnchor::Pitch{{400.0f, 500.0f}}}));

  BallTrack screen_only = still_ball({500.0f, 500.0f});
  for (BallSample& s : screen_only.samples) s.ref.reset();
  EXPECT_EQ(name_of(snap({500.0f, 500.0f}, Ticks(t), nullptr, &screen_only, kFlat, true)), "Pitch");

  BallTrack uncertain = still_ball({500.0f, 500.0f});
  uncertain.samples[10].status = BallStatus::Uncertain;
  EXPECT_EQ(name_of(snap({500.0f, 500.0f}, Ticks(t), nullptr, &uncertain, kFlat, true)), "Pitch");
}

TEST(MotionAnchorReference, EasesFromTheStoredPointOntoTheLivePosition) {
  const MotionAnchor ball{MotionAnchor::Ball{{100.0f, 100.0f}}};
  const BallTrack track = still_ball({200.0f, 100.0f});
  const Ticks t(10 * F);
  struct Case {
    const char* label;
    float elapsed;
    float want_x;
  };
  const Case cases[] = {{"at the start", 0.0f, 100.0f},
                        {"an eighth of a second in", 0.125f, 187.5f},
                        {"a quarter of a second in", 0.25f, 200.0f},
                        {"later", 3.0f, 200.0f}};
  for (const Case& c : cases) {
    const AnchorReference r = ball.reference(&track, t, 1920, 1080, c.elapsed);
    EXPECT_FLOAT_EQ(r.point.x, c.want_x) << c.label;
    EXPECT_EQ(r.confidence, 1.0f) << c.label;
  }

  // Without a reference point the ball's frame position counts; without a sample the stored one.
  BallTrack screen_only = track;
  for (BallSample& s : screen_only.samples) {
    s.ref.reset();
    s.pos = {0.5f, 0.5f};
  }
  EXPECT_EQ(ball.reference(&screen_only, t, 1920, 1080, 1.0f).point, (PixelPoint{960, 540}));
  EXPECT_EQ(ball.reference(nullptr, t, 1920, 1080, 1.0f).point, (PixelPoint{100, 100}));

  const MotionAnchor lost{MotionAnchor::Player{PlayerTrack{}, {7.0f, 8.0f}}};
  const AnchorReference r = lost.reference(nullptr, t, 1920, 1080, 1.0f);
  EXPECT_EQ(r.point, (PixelPoint{7.0f, 8.0f}));
  EXPECT_EQ(r.confidence, 0.0f);
}

TEST(MotionAttach, RunsBendByTheirChordAndDrawingsLastAsLongAsTheirAnimation) {
  // ppm 50 on every row, tilt 0.4.
  const ShotScale scale{0.0f, 90.0f, 0.4f};
  struct Case {
    const char* label;
    PixelPoint to;
    float bend;
  };
  const Case cases[] = {{"horizontal chord", {200.0f, 500.0f}, 0.7f},
                        {"vertical chord", {100.0f, 600.0f}, 0.28f}};
  for (const Case& c : cases) {
    Drawing d = arrow(true, {}, {});
    attach_anchored_arrow(d, {MotionAnchor::Pitch{{100.0f, 500.0f}}}, {MotionAnchor::Pitch{c.to}},
                          scale, std::nullopt, std::nullopt, false);
    ASSERT_TRUE(d.style.motion) << c.label;
    const MotionDrawing& m = *d.style.motion;
    EXPECT_FLOAT_EQ(m.bend, c.bend) << c.label;
    EXPECT_EQ(m.profile, (MotionProfile{MotionProfile::Run{.jog = false}})) << c.label;
    EXPECT_EQ(m.start, MotionStart{}) << c.label;
    EXPECT_EQ(m.scale, scale) << c.label;
    EXPECT_EQ(d.duration, motion_drawing_length(motion_duration(m))) << c.label;
    EXPECT_EQ(d.style.draw_on_duration, d.duration) << c.label;
    EXPECT_TRUE(d.style.draw_on_animation) << c.label;
  }

  Drawing lofted = arrow(false, {}, {});
  attach_anchored_arrow(lofted, {MotionAnchor::Pitch{{100.0f, 500.0f}}},
                        {MotionAnchor::Pitch{{200.0f, 500.0f}}}, scale, Ticks(9), std::nullopt,
                        true);
  EXPECT_EQ(lofted.style.motion->bend, 0.0f);
  EXPECT_EQ(lofted.style.motion->profile, (MotionProfile{MotionProfile::LoftedPass{}}));
  EXPECT_EQ(lofted.style.motion->shot_start, Ticks(9));
}

TEST(MotionAttach, ScaleIsReexpressedForTheReferenceFrame) {
  // Zoomed in twice and shifted down by 30 pixels.
  const ShotScale s =
      reference_scale({0.1f, 20.0f, 0.4f}, CameraTransform{2, 0, 10, 0, 2, 30}, 123.0f);
  EXPECT_FLOAT_EQ(s.a, 0.1f);
  EXPECT_FLOAT_EQ(s.b, 11.5f);
  EXPECT_EQ(s.tilt, 0.4f);
}

TEST(MotionAttach, ArrowEndsSnapThroughTheClipsBallTrack) {
  BallTrack ball = still_ball({960.0f, 540.0f});
  PitchShot shot = shot_with_player(0, 100, PixelPoint{1500.0f, 540.0f});
  ball.metadata.shots = {shot};
  const std::vector<BallTrack> tracks{ball};

  Drawing pass = arrow(false, {0.5f, 0.5f}, {1500.0f / W, 0.5f}, 10 * F);
  attach_arrow(pass, clip(), tracks, false);
  ASSERT_TRUE(pass.style.motion);
  EXPECT_EQ(name_of(pass.style.motion->from), "Ball");
  EXPECT_EQ(name_of(pass.style.motion->to), "Player");
  EXPECT_EQ(pass.style.motion->shot_start, Ticks(0));
  EXPECT_EQ(pass.style.motion->profile, (MotionProfile{MotionProfile::GroundPass{}}));

  Drawing run = arrow(true, {0.5f, 0.5f}, {0.25f, 0.25f}, 10 * F);
  attach_arrow(run, clip(), tracks, false);
  EXPECT_EQ(name_of(run.style.motion->from), "Pitch");

  // Without a track the ends are frame pixels and the scale is the fallback.
  Drawing bare = arrow(false, {0.5f, 0.5f}, {0.25f, 0.25f});
  attach_arrow(bare, clip(), {}, false);
  EXPECT_EQ(bare.style.motion->from, (MotionAnchor{MotionAnchor::Pitch{{960.0f, 540.0f}}}));
  EXPECT_EQ(bare.style.motion->scale, ShotScale::fallback(1080));
  EXPECT_FALSE(bare.style.motion->shot_start);

  Drawing label = arrow(false, {}, {});
  label.kind.value = DrawingKind::TextLabel{{0.5f, 0.5f}, "10", 0.05f};
  const Drawing before = label;
  attach_arrow(label, clip(), tracks, false);
  EXPECT_EQ(label, before);
}

TEST(MotionThroughPair, PassFromTheBallMeetsTheRun) {
  const BallTrack ball = still_ball({400.0f, 600.0f});
  const std::vector<BallTrack> tracks{ball};
  Drawing run = arrow(true, {0.3f, 0.5f}, {0.7f, 0.3f}, 10 * F);
  run.z_order = 4;
  run.style.dashed = true;
  run.style.color = ColorRgba{64, 214, 255, 255};

  const auto pair = through_pair(run, clip(), tracks);
  ASSERT_TRUE(pair);
  const auto& [r, p] = *pair;
  EXPECT_EQ(r.id, run.id);
  EXPECT_NE(p.id, run.id);
  EXPECT_EQ(p.kind,
            (DrawingKind{DrawingKind::PassArrow{{400.0f / W, 600.0f / H}, {0.7f, 0.3f}, {}}}));
  EXPECT_EQ(p.style.color, (ColorRgba{255, 255, 255, 255}));
  EXPECT_FALSE(p.style.dashed);
  EXPECT_EQ(p.z_order, 5);
  ASSERT_TRUE(r.style.motion && p.style.motion);
  EXPECT_EQ(r.style.motion->start, MotionStart{});
  EXPECT_EQ(p.style.motion->start, (MotionStart{MotionStart::MeetWith{run.id}}));
  EXPECT_EQ(p.style.motion->from, (MotionAnchor{MotionAnchor::Ball{{400.0f, 600.0f}}}));
  EXPECT_EQ(p.style.motion->to, r.style.motion->to);
  const float longer = std::max(motion_duration(*r.style.motion), motion_duration(*p.style.motion));
  EXPECT_EQ(r.duration, motion_drawing_length(longer));
  EXPECT_EQ(p.duration, r.duration);
  EXPECT_EQ(p.style.draw_on_duration, r.duration);

  run.z_order = std::numeric_limits<std::int32_t>::max();
  EXPECT_EQ((*through_pair(run, clip(), tracks))[1].z_order, run.z_order);

  // No ball to start from.
  EXPECT_FALSE(through_pair(run, clip(), {}));
  BallTrack hidden = ball;
  hidden.samples[10].status = BallStatus::Uncertain;
  EXPECT_FALSE(through_pair(run, clip(), {&hidden, 1}));
  Drawing label = run;
  label.kind.value = DrawingKind::TextLabel{{0.5f, 0.5f}, "10", 0.05f};
  EXPECT_FALSE(through_pair(label, clip(), tracks));

  EXPECT_FALSE(time_through_pair(run, r));
}

TEST(MotionEdit, ControlPointSetsTheBendAndMovedEndsReattach) {
  Drawing pass = arrow(false, {0.2f, 0.5f}, {0.6f, 0.5f});
  attach_arrow(pass, clip(), {}, false);
  pass.style.motion->start = {MotionStart::WithPrevious{}};
  const ShotScale scale = pass.style.motion->scale;

  // A control point 108 pixels below the chord's middle.
  Drawing below = pass;
  std::get<DrawingKind::PassArrow>(below.kind.value).control = Vec2Norm{0.4f, 0.6f};
  update_motion_edit(pass, below, clip(), {});
  EXPECT_NEAR(below.style.motion->bend, 108.0f / (scale.pixels_per_metre(594.0f) * scale.tilt),
              1e-3f);
  EXPECT_EQ(below.style.motion->start, (MotionStart{MotionStart::WithPrevious{}}));
  EXPECT_EQ(below.duration, pass.duration);

  Drawing above = pass;
  std::get<DrawingKind::PassArrow>(above.kind.value).control = Vec2Norm{0.4f, 0.4f};
  update_motion_edit(pass, above, clip(), {});
  EXPECT_LT(above.style.motion->bend, 0.0f);

  Drawing moved = pass;
  std::get<DrawingKind::PassArrow>(moved.kind.value).end = Vec2Norm{0.9f, 0.5f};
  update_motion_edit(pass, moved, clip(), {});
  EXPECT_EQ(moved.style.motion->start, MotionStart{});
  EXPECT_EQ(moved.style.motion->to, (MotionAnchor{MotionAnchor::Pitch{{0.9f * W, 540.0f}}}));
  EXPECT_GT(moved.duration, pass.duration);
}

TEST(MotionEdit, PoseShowsTheLiveEndsWithTheBend) {
  Drawing pass = arrow(false, {0.2f, 0.5f}, {0.6f, 0.5f});
  attach_arrow(pass, clip(), {}, false);
  pass.style.motion->bend = 2.0f;
  const auto pose = editable_pose(pass, clip(), {}, Ticks(F / 2));
  ASSERT_TRUE(pose);
  const auto& a = std::get<DrawingKind::PassArrow>(pose->kind.value);
  EXPECT_FLOAT_EQ(a.start.x, 0.2f);
  EXPECT_FLOAT_EQ(a.end.x, 0.6f);
  ASSERT_TRUE(a.control);
  EXPECT_FLOAT_EQ(a.control->x, 0.4f);
  EXPECT_GT(a.control->y, 0.5f);  // a positive bend lies to the right of travel: below

  // A ball end without its ball shows nothing.
  Drawing from_ball = pass;
  from_ball.style.motion->from = {MotionAnchor::Ball{{384.0f, 540.0f}}};
  EXPECT_FALSE(editable_pose(from_ball, clip(), {}, Ticks(0)));
}

TEST(MotionFollow, AttachesToThePlayerUnderTheDrawing) {
  BallTrack ball = still_ball({960.0f, 540.0f});
  ball.metadata.shots = {shot_with_player(0, 100, PixelPoint{1000.0f, 540.0f})};
  const std::vector<BallTrack> tracks{ball};
  Drawing spot = arrow(false, {}, {});
  spot.kind.value = DrawingKind::Spotlight{{1010.0f / W, 0.5f}, 0.02f, 0.02f};

  ASSERT_TRUE(attach_follow(spot, clip(), tracks, Ticks(10 * F)));
  ASSERT_TRUE(spot.style.follow);
  EXPECT_FLOAT_EQ(spot.style.follow->initial.x, 1010.0f);
  EXPECT_EQ(spot.style.follow->attached_at, Ticks(10 * F));
  EXPECT_EQ(spot.style.follow->shot_start, Ticks(0));
  EXPECT_EQ(spot.style.follow->scale, kFlat);
  EXPECT_FALSE(spot.style.follow->detached_at);

  Drawing alone = spot;
  alone.style.follow.reset();
  EXPECT_FALSE(attach_follow(alone, clip(), {}, Ticks(10 * F)));
  EXPECT_FALSE(alone.style.follow);
}

TEST(MotionFollow, SampledFromAPointTrack) {
  const PointTrack points{
      {{Ticks(0), {0.0f, 0.0f}}, {Ticks(2 * F), {0.1f, 0.0f}}, {Ticks(4 * F), {0.2f, 0.0f}}},
      Ticks(3 * F)};
  const auto follow = sampled_follow(points, clip(), nullptr, Ticks(0), Ticks(4 * F), {0.5f, 0.5f});
  ASSERT_TRUE(follow);
  ASSERT_EQ(follow->player.feet.size(), 5u);
  EXPECT_EQ(follow->player.feet[0].raw, (PixelPoint{960.0f, 540.0f}));
  EXPECT_FALSE(follow->player.feet[1].raw);
  EXPECT_FLOAT_EQ(follow->player.feet[2].raw->x, 0.6f * W);
  EXPECT_FALSE(follow->player.feet[4].raw);  // lost by then
  EXPECT_EQ(follow->initial, (PixelPoint{960.0f, 540.0f}));
  EXPECT_EQ(follow->scale, ShotScale::fallback(1080));
  EXPECT_FALSE(follow->shot_start);

  // An end before the start still makes one slot.
  const auto single =
      sampled_follow(points, clip(), nullptr, Ticks(0), Ticks(-5 * F), {0.5f, 0.5f});
  ASSERT_TRUE(single);
  EXPECT_EQ(single->player.feet.size(), 1u);

  EXPECT_FALSE(sampled_follow(PointTrack{}, clip(), nullptr, Ticks(0), Ticks(4 * F), {}));
}

}  // namespace
}  // namespace kestrova::project
