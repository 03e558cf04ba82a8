#include "project/explain_arrow.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "project/arrow_ball.hpp"
#include "project/ball_look.hpp"
#include "tests/support/explain_shots.hpp"

namespace kestrova::project {
namespace {

using test::at_frame;
using test::kTenPerMetre;
using test::plain_id;
using test::player_of;
using test::shot_of;
using test::standing;

// A 1000 × 500 clip; an on-demand shot of frames 0..99 in which one player stands at (100, 300).
// The pass is drawn from (50, 300) to (300, 300) at frame 10; its stored player track, taken from
// an older analysis, stands at (150, 300).
class ExplainArrows : public ::testing::Test {
 protected:
  ExplainArrows() : shot(shot_of(0, 100)) {
    clip.id = Uuid::new_v4();
    clip.width = 1000;
    clip.height = 500;
    clip.fps = test::k25;
    shot.on_demand = true;
    shot.tracks = {player_of(shot, plain_id(1), standing(0, 99, 100, 300))};

    drawing.id = Uuid::new_v4();
    drawing.clip_id = clip.id;
    drawing.start = at_frame(shot, 10);
    drawing.duration = Ticks::seconds(10);
    drawing.kind.value = DrawingKind::PassArrow{{0.05f, 0.6f}, {0.3f, 0.6f}, std::nullopt};
    drawing.style.motion =
        MotionDrawing{.from = {MotionAnchor::Player{stored_track(plain_id(1)), {50.0f, 300.0f}}},
                      .to = {MotionAnchor::Pitch{{300.0f, 300.0f}}},
                      .bend = 0.0f,
                      .profile = {MotionProfile::GroundPass{}},
                      .start = {},
                      .scale = kTenPerMetre,
                      .shot_start = shot.start};
  }

  PlayerTrack stored_track(const Uuid& id) const {
    PlayerTrack track;
    track.id = id;
    track.start = shot.start;
    track.fps = shot.fps;
    const PixelPoint p{150.0f, 300.0f};
    track.feet.assign(100, FootSample{p, p, p});
    return track;
  }
  void anchor_from(const Uuid& id) {
    drawing.style.motion.get()->from = {MotionAnchor::Player{stored_track(id), {50.0f, 300.0f}}};
  }

  // The x of the start ring's centre, in frame pixels: where the arrow's tail is drawn.
  std::optional<float> tail_x(std::int64_t source_frame, Ticks clock) const {
    const auto resolved = resolve_explain_arrow(drawing, clip, {}, at_frame(shot, source_frame),
                                                clock, std::nullopt, shot);
    if (!resolved) return std::nullopt;
    const auto& shapes = std::get<DrawingKind::Overlay>(resolved->first.kind.value).shapes;
    if (shapes.empty()) return std::nullopt;
    const auto [lo, hi] =
        std::minmax_element(shapes[0].points.begin(), shapes[0].points.end(),
                            [](const Vec2Norm& a, const Vec2Norm& b) { return a.x < b.x; });
    return (lo->x + hi->x) * 0.5f * 1000.0f;
  }
  Ticks after_start(double seconds) const {
    return drawing.start + Ticks(static_cast<std::int64_t>(seconds * Ticks::kPerSecond));
  }

  MediaAsset clip;
  ExplainShot shot;
  Drawing drawing;
};

TEST_F(ExplainArrows, OnDemandShotsFollowTheAnalysedPlayer) {
  EXPECT_NEAR(*tail_x(20, after_start(0.4)), 100.0f, 0.01f);
  // Halfway through the quarter second of sliding (eased: 7/8 of the way).
  EXPECT_NEAR(*tail_x(20, after_start(0.125)), 50.0f + 50.0f * 0.875f, 0.01f);
  // Up to the drawing's start tick both ends stay where they were drawn.
  EXPECT_NEAR(*tail_x(10, after_start(0.4)), 50.0f, 0.01f);
}

TEST_F(ExplainArrows, OtherShotsAndBallBoundArrowsTakeTheOrdinaryPath) {
  shot.on_demand = false;
  EXPECT_NEAR(*tail_x(20, after_start(0.4)), 150.0f, 0.01f);  // the stored track

  shot.on_demand = true;
  drawing.arrow_tracking = ArrowTracking{};
  drawing.arrow_tracking->tail_anchor =
      EndpointAnchor{EndpointAnchor::Ball{Uuid::new_v4(), drawing.start, {0.05f, 0.6f}}};
  // The bound ball is in no track: the ordinary resolver shows nothing.
  EXPECT_FALSE(tail_x(20, after_start(0.4)));

  // Outside the shot's frames there is nothing to show on either path.
  drawing.arrow_tracking.reset();
  EXPECT_FALSE(tail_x(100, after_start(0.4)));
  shot.on_demand = false;
  EXPECT_FALSE(tail_x(100, after_start(0.4)));
}

TEST_F(ExplainArrows, PlayerEndsResolveThroughDetectionKeys) {
  // The id of a track of an older analysis, founded on the detection the player holds at frame 20.
  anchor_from(detection_key(20, {100.0f, 300.0f}));
  EXPECT_NEAR(*tail_x(20, after_start(0.4)), 100.0f, 0.01f);
  anchor_from(detection_key(20, {101.0f, 300.0f}));
  EXPECT_FALSE(tail_x(20, after_start(0.4)));
  anchor_from(plain_id(7));
  EXPECT_FALSE(tail_x(20, after_start(0.4)));
}

}  // namespace
}  // namespace kestrova::project
