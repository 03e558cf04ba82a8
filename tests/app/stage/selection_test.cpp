#include "app/stage/selection.hpp"

#include <gtest/gtest.h>

#include "project/ball.hpp"
#include "tests/app/app_fixture.hpp"

namespace kestrova::app::test {
namespace {

using project::Drawing;
using project::DrawingKind;
using project::Vec2Norm;

Drawing shape(DrawingKind kind, std::int32_t z = 1) {
  Drawing d;
  d.id = project::Uuid::new_v4();
  d.kind = std::move(kind);
  d.duration = Ticks(900'000);
  d.z_order = z;
  return d;
}

TEST(HandleHitTest, HandlesInTheirOrderWithinTolerance) {
  using Hit = std::optional<std::pair<DragHandle, std::size_t>>;
  const Drawing arrow = shape({DrawingKind::PassArrow{{0.2f, 0.2f}, {0.6f, 0.2f}, std::nullopt}});
  const Drawing dot = shape({DrawingKind::RunArrow{{0.5f, 0.5f}, {0.5f, 0.5f}, std::nullopt}});
  const Drawing spot = shape({DrawingKind::Spotlight{{0.9f, 0.5f}, 0.2f, 0.09f}});
  const Drawing zone = shape({DrawingKind::ShadedZone{{{0.1f, 0.1f}, {0.3f, 0.1f}, {0.3f, 0.3f}}}});
  const Drawing pen = shape({DrawingKind::FreehandPen{{{0.1f, 0.1f}, {0.3f, 0.1f}}}});
  const struct {
    const char* name;
    const Drawing& pose;
    Vec2Norm p;
    Hit hit;
  } cases[] = {
      {"tip", arrow, {0.6f, 0.228f}, Hit{{DragHandle::End, 0}}},
      {"past the tolerance", arrow, {0.6f, 0.2285f}, std::nullopt},
      {"midpoint control", arrow, {0.4f, 0.21f}, Hit{{DragHandle::Control, 0}}},
      {"coincident ends", dot, {0.5f, 0.5f}, Hit{{DragHandle::Start, 0}}},
      {"radius kept in the frame", spot, {1.0f, 0.5f}, Hit{{DragHandle::Radius, 0}}},
      {"zone vertex", zone, {0.3f, 0.3f}, Hit{{DragHandle::Vertex, 2}}},
      {"pen has none", pen, {0.1f, 0.1f}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(hit_test_handle(c.pose, c.p), c.hit) << c.name;
}

class SelectTool : public testing::Test {
 protected:
  void SetUp() override {
    f.add_clip();
    app().tool = {DrawingToolKind::Select, std::nullopt};
  }
  KestrovaApp& app() { return *f.app; }
  Drawing& add(Drawing d) {
    d.clip_id = *app().project.active_clip_id;
    app().project.drawings.push_back(std::move(d));
    return app().project.drawings.back();
  }
  Vec2 at(Vec2Norm p) { return screen_point(s, p); }
  void frame(const PointerResponse& r) { app().handle_stage_pointer(r, s, now, std::nullopt); }
  void drag(Vec2Norm from, Vec2Norm to) {
    PointerResponse r;
    r.drag_started = true;
    r.dragged = true;
    r.pointer = at(from);
    r.press_origin = at(from);
    frame(r);
    r = {};
    r.dragged = true;
    r.pointer = at(to);
    r.press_origin = at(from);
    frame(r);
    r = {};
    r.drag_stopped = true;
    r.pointer = at(to);
    frame(r);
  }
  std::size_t steps() { return app().history.undo_list.size(); }
  Ticks now{0};
  AppFixture f;
  StageGeometry s{{{0, 0}, {1600, 900}},
                  1920,
                  1080,
                  render::StageTransform::for_video(1920, 1080, render::VideoSize{1920, 1080},
                                                    project::OutputAspect::Landscape16x9, {})};
};

TEST_F(SelectTool, DraggingTheLinesEndIsOneUndoableStep) {
  const Drawing line = add(shape({DrawingKind::PlayerLine{{0.2f, 0.2f}, {0.6f, 0.4f}}}));
  app().selected_drawing = line.id;
  drag({0.6f, 0.4f}, {0.7f, 0.5f});
  const auto& moved = std::get<DrawingKind::PlayerLine>(app().project.drawings[0].kind.value);
  EXPECT_EQ(moved.start, (Vec2Norm{0.2f, 0.2f}));
  EXPECT_NEAR(moved.end.x, 0.7f, 1e-4);
  EXPECT_NEAR(moved.end.y, 0.5f, 1e-4);
  EXPECT_EQ(steps(), 1u);
  EXPECT_FALSE(app().drag_edit);
  app().undo();
  EXPECT_EQ(app().project.drawings[0], line);
}

TEST_F(SelectTool, TheSelectedHandleBeatsADrawingAbove) {
  const Drawing arrow =
      add(shape({DrawingKind::PassArrow{{0.2f, 0.5f}, {0.5f, 0.5f}, std::nullopt}}, 1));
  add(shape({DrawingKind::Spotlight{{0.5f, 0.5f}, 0.1f, 0.045f}}, 2));
  app().selected_drawing = arrow.id;
  PointerResponse r;
  r.drag_started = true;
  r.pointer = r.press_origin = at({0.5f, 0.52f});
  frame(r);
  ASSERT_TRUE(app().drag_edit);
  EXPECT_EQ(app().drag_edit->handle, DragHandle::End);
  EXPECT_EQ(app().selected_drawing, arrow.id);
}

TEST_F(SelectTool, BodyDragMovesOrKeyframesAndAnUnchangedDragRecordsNothing) {
  Drawing& spot = add(shape({DrawingKind::Spotlight{{0.5f, 0.5f}, 0.1f, 0.045f}}));
  drag({0.45f, 0.5f}, {0.45f, 0.5f});
  EXPECT_EQ(steps(), 0u);
  drag({0.45f, 0.5f}, {0.55f, 0.5f});
  EXPECT_NEAR(std::get<DrawingKind::Spotlight>(spot.kind.value).center.x, 0.6f, 1e-4);
  spot.keyframes.push_back({Ticks(0), {0.0f, 0.0f}});
  drag({0.55f, 0.5f}, {0.55f, 0.6f});
  EXPECT_NEAR(std::get<DrawingKind::Spotlight>(spot.kind.value).center.x, 0.6f, 1e-4);
  ASSERT_EQ(spot.keyframes.size(), 1u);
  EXPECT_NEAR(spot.keyframes[0].offset.y, 0.1f, 1e-4);
  EXPECT_EQ(steps(), 2u);
}

TEST_F(SelectTool, RadiusAndVertexLandInStoredCoordinates) {
  Drawing& spot = add(shape({DrawingKind::Spotlight{{0.3f, 0.3f}, 0.1f, 0.02f}}));
  app().selected_drawing = spot.id;
  drag({0.4f, 0.3f}, {0.9f, 0.3f});
  const auto& s1 = std::get<DrawingKind::Spotlight>(spot.kind.value);
  EXPECT_NEAR(s1.radius_x, 0.28f, 1e-5);
  EXPECT_NEAR(s1.radius_y, 0.126f, 1e-5);

  Drawing& zone =
      add(shape({DrawingKind::ShadedZone{{{0.1f, 0.6f}, {0.3f, 0.6f}, {0.3f, 0.8f}}}}, 3));
  zone.keyframes.push_back({Ticks(0), {0.1f, 0.0f}});
  app().selected_drawing = zone.id;
  drag({0.4f, 0.8f}, {0.5f, 0.9f});  // the third vertex as displayed
  const auto& points = std::get<DrawingKind::ShadedZone>(zone.kind.value).points;
  EXPECT_NEAR(points[2].x, 0.4f, 1e-4);
  EXPECT_NEAR(points[2].y, 0.9f, 1e-4);
}

TEST_F(SelectTool, ABallBoundArrowMovingWithTheBallMovesItsTipAndHalfItsControl) {
  // A ball resting at (0.25, 0.5) over the first 4 s.
  const project::MediaAsset& clip = *app().project.active_clip();
  project::BallTrack track = project::BallTrack::make(clip.id, {Ticks(0), Ticks(360'000)});
  for (std::int64_t i = 0; i < 100; ++i) {
    track.samples.push_back({Ticks(i * 3'600),
                             {0.25f, 0.5f},
                             project::BallStatus::Seen,
                             1.0f,
                             std::nullopt,
                             std::nullopt});
  }
  app().project.ball_tracks.push_back(track);
  now = Ticks(36'000);
  Drawing arrow =
      shape({DrawingKind::PassArrow{{0.25f, 0.5f}, {0.65f, 0.5f}, Vec2Norm{0.45f, 0.5f}}});
  arrow.clip_id = clip.id;
  ASSERT_TRUE(arrow.attach_ball(project::ArrowEndpoint::Tail, track, clip, now));
  arrow.arrow_tracking->move_with_ball = true;
  const Drawing original = add(arrow);

  drag({0.33f, 0.5f}, {0.33f, 0.6f});
  const Drawing& moved = app().project.drawings[0];
  const auto& pass = std::get<DrawingKind::PassArrow>(moved.kind.value);
  EXPECT_EQ(pass.start, (Vec2Norm{0.25f, 0.5f}));
  EXPECT_NEAR(pass.end.x, 0.65f, 1e-4);
  EXPECT_NEAR(pass.end.y, 0.6f, 1e-4);
  ASSERT_TRUE(pass.control);
  EXPECT_NEAR(pass.control->x, 0.45f, 1e-4);
  EXPECT_NEAR(pass.control->y, 0.55f, 1e-4);
  EXPECT_EQ(moved.arrow_tracking, original.arrow_tracking);
  EXPECT_EQ(steps(), 1u);
  app().undo();
  EXPECT_EQ(app().project.drawings[0], original);
}

TEST_F(SelectTool, TheControlHandleLandsUnderThePointerWithAKeyframeOffset) {
  Drawing& arrow = add(shape({DrawingKind::PassArrow{{0.2f, 0.2f}, {0.6f, 0.2f}, std::nullopt}}));
  arrow.keyframes.push_back({Ticks(0), {0.1f, 0.0f}});
  const Drawing original = arrow;
  app().selected_drawing = arrow.id;
  // Shown from (0.3, 0.2) to (0.7, 0.2), its control handle at the middle.
  drag({0.5f, 0.2f}, {0.5f, 0.4f});
  const auto& pass = std::get<DrawingKind::PassArrow>(app().project.drawings[0].kind.value);
  ASSERT_TRUE(pass.control);
  EXPECT_NEAR(pass.control->x, 0.4f, 1e-4);
  EXPECT_NEAR(pass.control->y, 0.4f, 1e-4);
  EXPECT_EQ(pass.start, (Vec2Norm{0.2f, 0.2f}));
  EXPECT_EQ(pass.end, (Vec2Norm{0.6f, 0.2f}));
  EXPECT_EQ(steps(), 1u);
  app().undo();
  EXPECT_EQ(app().project.drawings[0], original);
}

TEST_F(SelectTool, ClickingEmptySpaceClearsTheSelection) {
  const Drawing spot = add(shape({DrawingKind::Spotlight{{0.3f, 0.3f}, 0.1f, 0.045f}}));
  PointerResponse r;
  r.clicked = true;
  r.pointer = at({0.3f, 0.3f});
  frame(r);
  EXPECT_EQ(app().selected_drawing, spot.id);
  r.pointer = at({0.9f, 0.9f});
  frame(r);
  EXPECT_FALSE(app().selected_drawing);
}

}  // namespace
}  // namespace kestrova::app::test
