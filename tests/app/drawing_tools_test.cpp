#include "app/drawing_tools.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "app/stage_mapping.hpp"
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
