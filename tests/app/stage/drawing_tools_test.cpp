#include "app/stage/drawing_tools.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "app/stage/stage_mapping.hpp"
#include "project/ball.hpp"
#include "project/motion_drawing.hpp"
#include "tests/app/app_fixture.hpp"

namespace kestrova::app::test {
namespace {

using project::DrawingKind;
using project::Vec2Norm;

StageGeometry stage(Rect rect, std::uint32_t w, std::uint32_t h,
                    std::optional<render::VideoSize> video, project::OutputAspect aspect,
                    std::optional<render::StageZoom> zoom = {}) {
  return {rect, w, h, render::StageTransform::for_video(w, h, video, aspect, zoom)};
}

// A 16:9 stage of 1600 × 900 points at (100, 50), showing a 1920 × 1080 output.
StageGeometry wide() {
  return stage({{100, 50}, {1700, 950}}, 1920, 1080, render::VideoSize{1920, 1080},
               project::OutputAspect::Landscape16x9);
}

Vec2 at(const StageGeometry& s, Vec2Norm p) {
  return screen_point(s, p);
}

TEST(StageMapping, ScreenToFrameAndBack) {
  const struct {
    const char* name;
    StageGeometry stage;
    Vec2 screen;
    Vec2Norm point;
    bool on_video;
  } cases[] = {
      {"16:9 in 16:9", wide(), {900, 500}, {0.5f, 0.5f}, true},
      {"16:9 corner", wide(), {100, 50}, {0.0f, 0.0f}, true},
      // A 4:3 video in a 16:9 output: pillars of 240 output pixels (200 points) each side.
      {"letterbox",
       stage({{0, 0}, {1600, 900}}, 1920, 1080, render::VideoSize{1440, 1080},
             project::OutputAspect::Landscape16x9),
       {100, 450},
       {0.0f, 0.5f},
       false},
      {"letterbox video edge",
       stage({{0, 0}, {1600, 900}}, 1920, 1080, render::VideoSize{1440, 1080},
             project::OutputAspect::Landscape16x9),
       {200, 450},
       {0.0f, 0.5f},
       true},
      // 9:16 output: the 16:9 video fills the width in the top 56 %.
      {"portrait below the video",
       stage({{0, 0}, {540, 960}}, 1080, 1920, render::VideoSize{1920, 1080},
             project::OutputAspect::Portrait9x16),
       {270, 900},
       {0.5f, 1.0f},
       false},
      {"zoom 2 about the centre",
       stage({{0, 0}, {1600, 900}}, 1920, 1080, render::VideoSize{1920, 1080},
             project::OutputAspect::Landscape16x9, render::StageZoom{{0.5f, 0.5f}, 2.0f}),
       {1200, 675},
       {0.625f, 0.625f},
       true},
  };
  for (const auto& c : cases) {
    const std::optional<StagePoint> p = stage_point(c.stage, c.screen);
    ASSERT_TRUE(p) << c.name;
    EXPECT_NEAR(p->point.x, c.point.x, 1e-4) << c.name;
    EXPECT_NEAR(p->point.y, c.point.y, 1e-4) << c.name;
    EXPECT_EQ(p->on_video, c.on_video) << c.name;
    if (c.on_video) {
      const Vec2 back = screen_point(c.stage, p->point);
      EXPECT_NEAR(back.x, c.screen.x, 1e-2) << c.name;
      EXPECT_NEAR(back.y, c.screen.y, 1e-2) << c.name;
    }
  }
}

TEST(StageMapping, AMissingPointerIsNoPosition) {
  EXPECT_FALSE(stage_point(wide(), std::nullopt));
  EXPECT_FALSE(stage_point(wide(), Vec2{-FLT_MAX, -FLT_MAX}));
  EXPECT_FALSE(stage_point(wide(), Vec2{NAN, 10}));
}

// Synthetic gestures on the wide stage.
class StageTools : public testing::Test {
 protected:
  void SetUp() override { f.add_clip(); }
  KestrovaApp& app() { return *f.app; }
  const std::vector<project::Drawing>& drawings() { return app().project.drawings; }
  void use(DrawingToolKind kind) { app().tool = {kind, std::nullopt}; }
  void frame(PointerResponse r, std::optional<BallSnap> snap = {}) {
    app().handle_stage_pointer(r, s, Ticks(90'000), snap);
  }
  static PointerResponse press(Vec2 p) {
    PointerResponse r;
    r.pressed = true;
    r.pointer = p;
    r.press_origin = p;
    return r;
  }
  static PointerResponse drag(Vec2 origin, Vec2 p, bool start = false) {
    PointerResponse r;
    r.drag_started = start;
    r.dragged = true;
    r.pointer = p;
    r.press_origin = origin;
    return r;
  }
  static PointerResponse stop(Vec2 p) {
    PointerResponse r;
    r.drag_stopped = true;
    r.pointer = p;
    return r;
  }
  static PointerResponse click(Vec2 p) {
    PointerResponse r;
    r.clicked = true;
    r.pointer = p;
    return r;
  }
  static PointerResponse secondary() {
    PointerResponse r;
    r.secondary_clicked = true;
    return r;
  }
  // A press, a drag and its stop.
  void stroke(Vec2 from, Vec2 to, bool shift = false, bool alt = false) {
    PointerResponse r = press(from);
    r.shift = shift;
    r.alt = alt;
    frame(r);
    r = drag(from, to, true);
    r.shift = shift;
    r.alt = alt;
    frame(r);
    r = stop(to);
    r.shift = shift;
    r.alt = alt;
    frame(r);
  }
  AppFixture f;
  StageGeometry s = wide();
};

TEST_F(StageTools, ALineDragAddsOneSelectedUndoableLine) {
  use(DrawingToolKind::PlayerLine);
  stroke(at(s, {0.2f, 0.2f}), at(s, {0.6f, 0.4f}));
  ASSERT_EQ(drawings().size(), 1u);
  const auto* line = std::get_if<DrawingKind::PlayerLine>(&drawings()[0].kind.value);
  ASSERT_NE(line, nullptr);
  EXPECT_NEAR(line->start.x, 0.2f, 1e-4);
  EXPECT_NEAR(line->end.x, 0.6f, 1e-4);
  EXPECT_EQ(drawings()[0].start, Ticks(90'000));
  EXPECT_EQ(drawings()[0].duration, kNewDrawingDuration);
  EXPECT_EQ(app().selected_drawing, drawings()[0].id);
  EXPECT_FALSE(app().pending_drawing);
  EXPECT_EQ(app().tool.kind, DrawingToolKind::PlayerLine);
  app().undo();
  EXPECT_TRUE(drawings().empty());
}

TEST_F(StageTools, AQuickClickWithAnArrowToolAddsNothing) {
  use(DrawingToolKind::Pass);
  const Vec2 p = at(s, {0.3f, 0.3f});
  frame(press(p));
  EXPECT_TRUE(app().pending_drawing);
  frame(click(p));
  EXPECT_FALSE(app().pending_drawing);
  EXPECT_TRUE(drawings().empty());
}

TEST_F(StageTools, ArrowsStartOnlyOnTheVideoOtherToolsClampIntoIt) {
  s = stage({{0, 0}, {1600, 900}}, 1920, 1080, render::VideoSize{1440, 1080},
            project::OutputAspect::Landscape16x9);
  const Vec2 pillar{100, 450};
  use(DrawingToolKind::Pass);
  stroke(pillar, {800, 450});
  EXPECT_TRUE(drawings().empty());
  for (const DrawingToolKind kind :
       {DrawingToolKind::Spotlight, DrawingToolKind::Text, DrawingToolKind::Zoom}) {
    use(kind);
    frame(click(pillar));
  }
  use(DrawingToolKind::Zone);
  frame(click(pillar));
  ASSERT_EQ(drawings().size(), 3u);
  const auto* spot = std::get_if<DrawingKind::Spotlight>(&drawings()[0].kind.value);
  ASSERT_NE(spot, nullptr);
  EXPECT_EQ(spot->center, (Vec2Norm{0.0f, 0.5f}));
  ASSERT_EQ(app().zone_points.size(), 1u);
  EXPECT_EQ(app().zone_points[0], (Vec2Norm{0.0f, 0.5f}));
}

TEST_F(StageTools, AnArrowStartsOnTheBallWithin14Points) {
  const Vec2 ball_screen = at(s, {0.5f, 0.5f});
  const BallSnap snap{project::Uuid::new_v4(), {0.5f, 0.5f}, ball_screen};
  const struct {
    float offset;
    bool shift;
    bool on_ball;
  } cases[] = {{14.0f, false, true}, {14.01f, false, false}, {3.0f, true, false}};
  use(DrawingToolKind::Run);
  for (const auto& c : cases) {
    PointerResponse r = press({ball_screen.x + c.offset, ball_screen.y});
    r.shift = c.shift;
    frame(r, snap);
    ASSERT_TRUE(app().pending_drawing);
    const auto* run = std::get_if<DrawingKind::RunArrow>(&app().pending_drawing->kind.value);
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->start == snap.ball, c.on_ball) << c.offset;
    EXPECT_TRUE(app().pending_drawing->style.dashed);
    EXPECT_EQ(app().pending_drawing->style.color, kRunColor);
    frame({});
    EXPECT_FALSE(app().pending_drawing);
  }
}

TEST_F(StageTools, AThroughBallWithoutABallAddsNothing) {
  use(DrawingToolKind::Through);
  stroke(at(s, {0.2f, 0.2f}), at(s, {0.6f, 0.4f}));
  EXPECT_TRUE(drawings().empty());
  ASSERT_TRUE(app().toast);
  EXPECT_EQ(*app().toast, "Track the ball at this frame before drawing a through ball.");
}

TEST_F(StageTools, SpotlightRadiusFollowsTheDragWithinItsLimits) {
  use(DrawingToolKind::Spotlight);
  const Vec2Norm c{0.5f, 0.5f};
  const std::pair<float, float> cases[] = {{0.001f, 0.02f}, {0.1f, 0.1f}, {0.4f, 0.25f}};
  for (const auto& [dx, radius] : cases) {
    frame(drag(at(s, c), at(s, c), true));
    frame(drag(at(s, c), at(s, {c.x + dx, c.y})));
    const auto* spot = std::get_if<DrawingKind::Spotlight>(&app().pending_drawing->kind.value);
    ASSERT_NE(spot, nullptr);
    EXPECT_NEAR(spot->radius_x, radius, 1e-4);
    EXPECT_NEAR(spot->radius_y, 0.45f * radius, 1e-4);
    frame(stop(at(s, {c.x + dx, c.y})));
  }
  EXPECT_EQ(drawings().size(), 3u);
  EXPECT_EQ(drawings().back().start, app().playhead_source);
}

TEST_F(StageTools, PenDropsPointsWithinItsStep) {
  use(DrawingToolKind::Pen);
  const Vec2Norm o{0.5f, 0.5f};
  frame(drag(at(s, o), at(s, o), true));
  for (const float dx : {0.003f, 0.0045f, 0.008f, 0.02f}) {
    frame(drag(at(s, o), at(s, {o.x + dx, o.y})));
  }
  frame(stop(at(s, {0.52f, 0.5f})));
  ASSERT_EQ(drawings().size(), 1u);
  const auto* pen = std::get_if<DrawingKind::FreehandPen>(&drawings()[0].kind.value);
  ASSERT_NE(pen, nullptr);
  ASSERT_EQ(pen->points.size(), 3u);
  EXPECT_NEAR(pen->points[1].x, 0.5045f, 1e-4);
  EXPECT_NEAR(pen->points[2].x, 0.52f, 1e-4);
}

TEST_F(StageTools, ZoneClosesNearTheFirstPointOnlyAfterThree) {
  use(DrawingToolKind::Zone);
  const Vec2Norm first{0.2f, 0.2f};
  frame(click(at(s, first)));
  frame(click(at(s, {0.5f, 0.2f})));
  frame(click(at(s, {0.21f, 0.2f})));  // near the first, but only two points
  EXPECT_EQ(app().zone_points.size(), 3u);
  frame(click(at(s, {0.22f, 0.21f})));
  EXPECT_TRUE(app().zone_points.empty());
  ASSERT_EQ(drawings().size(), 1u);
  EXPECT_EQ(std::get<DrawingKind::ShadedZone>(drawings()[0].kind.value).points.size(), 3u);
}

TEST_F(StageTools, SecondaryClickFinishesTheZoneOrSelects) {
  use(DrawingToolKind::Zone);
  frame(click(at(s, {0.2f, 0.2f})));
  frame(click(at(s, {0.4f, 0.2f})));
  frame(secondary());
  EXPECT_TRUE(app().zone_points.empty());
  EXPECT_EQ(app().tool.kind, DrawingToolKind::Zone);
  EXPECT_TRUE(drawings().empty());
  frame(secondary());
  EXPECT_EQ(app().tool.kind, DrawingToolKind::Select);
}

TEST_F(StageTools, TextAndZoomFallBackToSelect) {
  app().label_text = "Press";
  use(DrawingToolKind::Text);
  frame(click(at(s, {0.3f, 0.3f})));
  EXPECT_EQ(app().tool.kind, DrawingToolKind::Select);
  use(DrawingToolKind::Zoom);
  frame(click(at(s, {0.3f, 0.3f})));
  EXPECT_EQ(app().tool.kind, DrawingToolKind::Select);
  ASSERT_EQ(drawings().size(), 2u);
  const auto& label = std::get<DrawingKind::TextLabel>(drawings()[0].kind.value);
  EXPECT_EQ(label.text, "Press");
  EXPECT_EQ(drawings()[0].style.color, kTextColor);
  EXPECT_EQ(drawings()[1].duration, kZoomDuration);
  EXPECT_GT(drawings()[1].z_order, drawings()[0].z_order);
  EXPECT_EQ(app().selected_drawing, drawings()[1].id);
}

// A ball rolling along y = 0.5, at x = frame / 100 in frames 0 to 99 of the 25 fps clip.
project::BallTrack rolling_ball(const project::Uuid& clip) {
  constexpr std::int64_t kFrame = 3'600;
  project::BallTrack track = project::BallTrack::make(clip, {Ticks(0), Ticks(100 * kFrame)});
  for (int i = 0; i < 100; ++i) {
    track.samples.push_back({Ticks(i * kFrame),
                             {static_cast<float>(i) / 100.0f, 0.5f},
                             project::BallStatus::Seen,
                             1.0f,
                             std::nullopt,
                             std::nullopt});
  }
  return track;
}

const project::EndpointAnchor::Ball* ball_anchor(const project::Drawing& d, bool tail) {
  if (!d.arrow_tracking) return nullptr;
  const auto& anchor = tail ? d.arrow_tracking->tail_anchor : d.arrow_tracking->tip_anchor;
  return anchor ? std::get_if<project::EndpointAnchor::Ball>(&anchor->value) : nullptr;
}

// The player shows frame 25 (1 s) of a clip with a tracked ball, which sits at (0.25, 0.5).
class BallSnapping : public StageTools {
 protected:
  void SetUp() override {
    StageTools::SetUp();
    app().project.ball_tracks.push_back(rolling_ball(*app().project.active_clip_id));
    f.player->pixels = {0, 0, 0, 255};
    f.player->shown_time = kShown;
  }
  std::optional<BallSnap> candidate() { return app().ball_snap_candidate(s); }
  // A press, drag and stop at the shown frame's time with the stage's candidate.
  void snapped_stroke(Vec2 from, Vec2 to, bool shift = false, bool alt = false) {
    const std::optional<BallSnap> snap = candidate();
    for (PointerResponse r : {press(from), drag(from, to, true), stop(to)}) {
      r.shift = shift;
      r.alt = alt;
      app().handle_stage_pointer(r, s, kShown, snap);
    }
  }
  static constexpr Ticks kShown{90'000};
};

TEST_F(BallSnapping, TheCandidateIsTheTrackedBallOnTheStage) {
  use(DrawingToolKind::Pass);
  const std::optional<BallSnap> snap = candidate();
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->track_id, app().project.ball_tracks[0].id);
  EXPECT_EQ(snap->ball, (Vec2Norm{0.25f, 0.5f}));
  EXPECT_EQ(snap->screen, at(s, {0.25f, 0.5f}));
  // Not with other tools, in Animate mode, during a seek, or while the running whole-video job
  // covers the frame.
  use(DrawingToolKind::PlayerLine);
  EXPECT_FALSE(candidate());
  use(DrawingToolKind::Run);
  app().from_ball_mode = FromBallMode::Animate;
  EXPECT_FALSE(candidate());
  app().from_ball_mode = FromBallMode::FollowBall;
  f.player->seeking = true;
  EXPECT_FALSE(candidate());
  f.player->seeking = false;
  app().pending_ball_track =
      project::BallTrack::make(*app().project.active_clip_id, {Ticks(0), Ticks(180'000)});
  EXPECT_FALSE(candidate());
}

TEST_F(BallSnapping, ASnappedTailLastsAtMostToTheClipsEnd) {
  const struct {
    Ticks clip_duration;
    Ticks expected;
  } cases[] = {
      {Ticks(900'000), Ticks(360'000)},
      {Ticks(126'000), Ticks(36'000)},
      {Ticks(90'000), Ticks(0)},  // the stage time at the clip's end
      {Ticks(72'000), Ticks(0)},  // and past it
  };
  use(DrawingToolKind::Pass);
  const Vec2 ball = at(s, {0.25f, 0.5f});
  for (const auto& c : cases) {
    app().project.media.back().duration = c.clip_duration;
    app().project.drawings.clear();
    snapped_stroke({ball.x + 10.0f, ball.y}, at(s, {0.7f, 0.3f}));
    ASSERT_EQ(drawings().size(), 1u);
    const project::Drawing& d = drawings()[0];
    const auto* pass = std::get_if<DrawingKind::PassArrow>(&d.kind.value);
    ASSERT_NE(pass, nullptr);
    EXPECT_EQ(pass->start, (Vec2Norm{0.25f, 0.5f}));
    const auto* tail = ball_anchor(d, true);
    ASSERT_NE(tail, nullptr);
    EXPECT_EQ(tail->track_id, app().project.ball_tracks[0].id);
    EXPECT_FALSE(d.style.draw_on_animation);
    EXPECT_FALSE(d.style.motion);
    EXPECT_EQ(d.duration, c.expected) << c.clip_duration.value;
  }
}

TEST_F(BallSnapping, TheTipSnapsToTheBallButNotToItsOwnTailsTrack) {
  use(DrawingToolKind::Run);
  const Vec2 ball = at(s, {0.25f, 0.5f});
  snapped_stroke(at(s, {0.7f, 0.3f}), {ball.x + 5.0f, ball.y + 5.0f});
  ASSERT_EQ(drawings().size(), 1u);
  const auto& run = std::get<DrawingKind::RunArrow>(drawings()[0].kind.value);
  EXPECT_EQ(run.end, (Vec2Norm{0.25f, 0.5f}));
  EXPECT_NE(ball_anchor(drawings()[0], false), nullptr);
  EXPECT_EQ(ball_anchor(drawings()[0], true), nullptr);

  app().project.drawings.clear();
  snapped_stroke(ball, {ball.x + 5.0f, ball.y + 5.0f});
  ASSERT_EQ(drawings().size(), 1u);
  const auto& back = std::get<DrawingKind::RunArrow>(drawings()[0].kind.value);
  EXPECT_NE(back.end, (Vec2Norm{0.25f, 0.5f}));
  EXPECT_NE(ball_anchor(drawings()[0], true), nullptr);
  EXPECT_EQ(ball_anchor(drawings()[0], false), nullptr);
}

TEST_F(BallSnapping, AnimatedPassesAreLoftedWithOptionAndFixedWithShift) {
  use(DrawingToolKind::Pass);
  app().from_ball_mode = FromBallMode::Animate;
  const Vec2 ball = at(s, {0.25f, 0.5f});
  const Vec2 to = at(s, {0.7f, 0.3f});
  snapped_stroke(ball, to, false, true);
  snapped_stroke(ball, to);
  snapped_stroke(ball, to, true);
  ASSERT_EQ(drawings().size(), 3u);
  // Drawn from the ball but not anchored to it: Animate never snaps.
  for (const auto& d : drawings()) EXPECT_FALSE(d.arrow_tracking);
  ASSERT_TRUE(drawings()[0].style.motion);
  EXPECT_TRUE(std::holds_alternative<project::MotionProfile::LoftedPass>(
      drawings()[0].style.motion->profile.value));
  ASSERT_TRUE(drawings()[1].style.motion);
  EXPECT_FALSE(std::holds_alternative<project::MotionProfile::LoftedPass>(
      drawings()[1].style.motion->profile.value));
  EXPECT_FALSE(drawings()[2].style.motion);
}

TEST_F(StageTools, NoPositionOrNoClipDoesNothing) {
  use(DrawingToolKind::Text);
  frame(click({-FLT_MAX, -FLT_MAX}));
  EXPECT_TRUE(drawings().empty());
  app().project.active_clip_id.reset();
  frame(click(at(s, {0.3f, 0.3f})));
  EXPECT_TRUE(drawings().empty());
}

}  // namespace
}  // namespace kestrova::app::test
