#include "app/stage/tool_bar.hpp"

#include <gtest/gtest.h>

#include "app/shell/shortcuts.hpp"
#include "tests/app/app_fixture.hpp"

namespace kestrova::app::test {
namespace {

using project::Command;

const ToolButton& row_of(DrawingToolKind kind) {
  for (const ToolButton& b : kToolButtons) {
    if (b.tool == kind) return b;
  }
  throw std::logic_error("no such button");
}

TEST(ToolBar, HoverTextsUseTheTemplateUnlessTheRowHasItsOwn) {
  const std::pair<DrawingToolKind, std::string> cases[] = {
      {DrawingToolKind::Select, "Select (V)"},
      {DrawingToolKind::PlayerLine, "Line (L)"},
      {DrawingToolKind::Zoom, "Zoom (X)"},
      {DrawingToolKind::Pass, "Pass (A) · Drag from the ball or a player to a destination."},
      {DrawingToolKind::Ball, "Ball (B) · Track the ball and choose its on-screen look."},
  };
  for (const auto& [kind, text] : cases) EXPECT_EQ(tool_hover_text(row_of(kind)), text);
}

// The lofted-pass modifier is read from the Alt key, so no text may send the user to Option.
TEST(ToolBar, TextsNameAltForTheLoftedPass) {
  const std::string animate = kAnimateHoverText;
  EXPECT_NE(animate.find("Hold Alt for a lofted pass."), std::string::npos) << animate;
  EXPECT_EQ(animate.find("Option"), std::string::npos) << animate;
  for (const ToolButton& b : kToolButtons) {
    EXPECT_EQ(tool_hover_text(b).find("Option"), std::string::npos) << b.label;
  }
}

TEST(ToolBar, PassButtonStandsForPassFromBallOfAnyTrack) {
  const DrawingTool from_ball{DrawingToolKind::PassFromBall, project::Uuid::new_v4()};
  EXPECT_TRUE(tool_button_active(from_ball, {DrawingToolKind::Pass, std::nullopt}));
  EXPECT_FALSE(tool_button_active(from_ball, {DrawingToolKind::Run, std::nullopt}));
  EXPECT_FALSE(
      tool_button_active({DrawingToolKind::PassFromBall, project::Uuid::new_v4()}, from_ball));
  EXPECT_TRUE(tool_button_active(from_ball, from_ball));
}

class ZoneTools : public testing::Test {
 protected:
  void SetUp() override { f.add_clip(); }
  void collect(int n) {
    app().tool = {DrawingToolKind::Zone, std::nullopt};
    for (int i = 0; i < n; ++i) {
      app().zone_points.push_back({0.1f * static_cast<float>(i + 1), 0.2f});
    }
  }
  KestrovaApp& app() { return *f.app; }
  const std::vector<project::Drawing>& drawings() { return app().project.drawings; }
  AppFixture f;
};

TEST_F(ZoneTools, ChoosingAnotherToolClosesOnlyAZoneOfThreePoints) {
  for (const int n : {2, 3}) {
    app().project.drawings.clear();
    collect(n);
    app().explain_on = true;
    app().pending_drawing = project::Drawing{};
    app().choose_tool({DrawingToolKind::Pen, std::nullopt});
    EXPECT_EQ(app().tool.kind, DrawingToolKind::Pen);
    EXPECT_FALSE(app().explain_on);
    EXPECT_FALSE(app().pending_drawing);
    EXPECT_TRUE(app().zone_points.empty());
    EXPECT_EQ(drawings().size(), n == 3 ? 1u : 0u) << n;
  }
}

TEST_F(ZoneTools, ReChoosingZoneKeepsThePointsAndClearsThePendingDrawing) {
  collect(2);
  app().pending_drawing = project::Drawing{};
  app().choose_tool({DrawingToolKind::Zone, std::nullopt});
  EXPECT_EQ(app().zone_points.size(), 2u);
  EXPECT_FALSE(app().pending_drawing);
}

TEST_F(ZoneTools, FinishedZoneIsSelectedLastsFourSecondsAndSitsOnTop) {
  project::Drawing below;
  below.id = project::Uuid::new_v4();
  below.clip_id = *app().project.active_clip_id;
  below.z_order = 7;
  app().project.drawings.push_back(below);
  app().seek_source(Ticks(45'000));
  collect(4);
  const std::vector<project::Vec2Norm> points = app().zone_points;
  app().finish_zone_polygon();
  ASSERT_EQ(drawings().size(), 2u);
  const project::Drawing& zone = drawings().back();
  EXPECT_EQ(app().selected_drawing, zone.id);
  EXPECT_EQ(zone.duration, Ticks(360'000));
  EXPECT_EQ(zone.start, app().playhead_source);
  EXPECT_EQ(zone.z_order, 8);
  EXPECT_EQ(zone.style, app().new_drawing_style);
  const auto* shape = std::get_if<project::DrawingKind::ShadedZone>(&zone.kind.value);
  ASSERT_NE(shape, nullptr);
  EXPECT_EQ(shape->points, points);
  EXPECT_TRUE(app().zone_points.empty());
  app().undo();
  EXPECT_EQ(drawings().size(), 1u);
}

TEST_F(ZoneTools, TooFewPointsOrNoClipOnlyDiscardThePoints) {
  collect(2);
  app().finish_zone_polygon();
  EXPECT_TRUE(app().zone_points.empty());
  app().project.active_clip_id.reset();
  collect(3);
  app().finish_zone_polygon();
  EXPECT_TRUE(app().zone_points.empty());
  EXPECT_TRUE(drawings().empty());
  EXPECT_TRUE(app().history.undo_list.empty());
}

TEST_F(ZoneTools, EnterClosesTheZoneOnlyWithTheZoneTool) {
  collect(3);
  app().tool = {DrawingToolKind::Pen, std::nullopt};
  app().apply_shortcuts({{.kind = ShortcutActionKind::Enter}});
  EXPECT_TRUE(drawings().empty());
  app().tool = {DrawingToolKind::Zone, std::nullopt};
  app().apply_shortcuts({{.kind = ShortcutActionKind::Enter}});
  EXPECT_EQ(drawings().size(), 1u);
}

TEST_F(ZoneTools, ClearTakesTheClipsDrawingsAsOneUndoStep) {
  collect(3);
  app().finish_zone_polygon();
  collect(3);
  app().finish_zone_polygon();
  app().clear_clip_drawings();
  EXPECT_TRUE(drawings().empty());
  EXPECT_FALSE(app().selected_drawing);
  app().undo();
  EXPECT_EQ(drawings().size(), 2u);

  app().project.active_clip_id.reset();
  const std::size_t steps = app().history.undo_list.size();
  app().clear_clip_drawings();
  EXPECT_EQ(drawings().size(), 2u);
  EXPECT_EQ(app().history.undo_list.size(), steps);
}

project::BallTrack track(project::Uuid clip, Ticks start, Ticks end, std::string model = "m") {
  project::BallTrack t = project::BallTrack::make(clip, {start, end});
  t.model = std::move(model);
  return t;
}

TEST(SmartArrowTrack, NewestHoldingTrackThenNewestOfTheClipNeverLegacy) {
  const project::Uuid clip = project::Uuid::new_v4();
  const project::Uuid other = project::Uuid::new_v4();
  const std::vector<project::BallTrack> tracks = {
      track(clip, Ticks(0), Ticks(100)),
      track(clip, Ticks(0), Ticks(100)),
      track(clip, Ticks(200), Ticks(300)),
      track(clip, Ticks(0), Ticks(1000), std::string(project::kLegacyTemplateModel)),
      track(other, Ticks(0), Ticks(1000)),
  };
  EXPECT_EQ(smart_arrow_track(tracks, clip, Ticks(50)), &tracks[1]);
  EXPECT_EQ(smart_arrow_track(tracks, clip, Ticks(100)), &tracks[2]);  // end is outside
  EXPECT_EQ(smart_arrow_track(tracks, clip, Ticks(250)), &tracks[2]);
  EXPECT_EQ(smart_arrow_track(tracks, clip, Ticks(500)), &tracks[2]);
  EXPECT_EQ(smart_arrow_track({tracks[3]}, clip, Ticks(50)), nullptr);
}

TEST(NextPass, WrapsAndSnapsTheTruncatedMiddle) {
  const project::FrameRate fps{25, 1};
  const std::vector<std::pair<Ticks, Ticks>> passes = {
      {Ticks(90'000), Ticks(90'001)},
      {Ticks(180'000), Ticks(360'000)},
  };
  const struct {
    Ticks time;
    Ticks middle;
  } cases[] = {
      {Ticks(0), Ticks(90'000)},
      {Ticks(90'000), Ticks(270'000)},
      {Ticks(179'999), Ticks(270'000)},
      {Ticks(180'000), Ticks(90'000)},  // after the last: the first again
      {Ticks(900'000), Ticks(90'000)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(next_pass_middle(passes, c.time, fps), c.middle) << c.time.value;
  }
  EXPECT_EQ(next_pass_middle({{Ticks(0), Ticks(5'000)}}, Ticks(900'000), fps), Ticks(3'600));
  EXPECT_EQ(next_pass_middle({}, Ticks(0), fps), std::nullopt);
}

class SmartArrows : public ZoneTools {
 protected:
  project::BallTrack& add_track(bool passes, bool camera) {
    project::BallTrack t = track(*app().project.active_clip_id, Ticks(0), Ticks(900'000));
    if (passes) t.metadata.passes = {{Ticks(90'000), Ticks(180'000)}};
    if (camera) t.metadata.camera.resize(1);
    app().project.ball_tracks.push_back(t);
    return app().project.ball_tracks.back();
  }
};

TEST_F(SmartArrows, WithoutPassesTheBallToolOpensWithAReason) {
  app().selected_drawing = project::Uuid::new_v4();
  app().click_smart_arrows();
  EXPECT_EQ(app().tool.kind, DrawingToolKind::Ball);
  EXPECT_FALSE(app().selected_drawing);
  EXPECT_FALSE(app().toast);

  for (const bool camera : {false, true}) {
    app().project.ball_tracks.clear();
    const project::Uuid id = add_track(false, camera).id;
    app().click_smart_arrows();
    EXPECT_EQ(app().selected_ball_track, id);
    ASSERT_TRUE(app().toast);
    EXPECT_EQ(*app().toast, camera ? "No pass met the movement threshold in this track."
                                   : "Pass analysis needs camera data. If this track’s scan "
                                     "cache is unavailable, track a moment to see its passes.");
  }
  EXPECT_TRUE(app().history.undo_list.empty());
}

TEST_F(SmartArrows, TogglingTurnsBothOnButOnlyMovementOff) {
  project::BallTrack& t = add_track(true, true);
  t.pass_lines = false;
  app().click_smart_arrows();
  EXPECT_TRUE(app().project.ball_tracks[0].ball_movement);
  EXPECT_TRUE(app().project.ball_tracks[0].pass_lines);
  app().click_smart_arrows();
  EXPECT_FALSE(app().project.ball_tracks[0].ball_movement);
  EXPECT_TRUE(app().project.ball_tracks[0].pass_lines);
  app().undo();
  EXPECT_TRUE(app().project.ball_tracks[0].ball_movement);
  app().undo();
  EXPECT_FALSE(app().project.ball_tracks[0].pass_lines);
}

TEST_F(SmartArrows, NextPassPausesSeeksExactlyAndTurnsTheArrowsOn) {
  project::BallTrack& t = add_track(true, true);
  t.ball_movement = false;
  app().click_next_pass();
  EXPECT_TRUE(app().project.ball_tracks[0].ball_movement);
  ASSERT_FALSE(f.log->seeks.empty());
  // The middle, 135,000, snaps to frame 38 at 25 fps.
  EXPECT_EQ(f.log->seeks.back(), std::make_pair(Ticks(136'800), true));
  ASSERT_FALSE(f.log->playing.empty());
  EXPECT_FALSE(f.log->playing.back());
  const std::size_t steps = app().history.undo_list.size();
  app().click_next_pass();
  EXPECT_EQ(app().history.undo_list.size(), steps);
}

}  // namespace
}  // namespace kestrova::app::test
