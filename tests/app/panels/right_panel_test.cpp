#include "app/panels/right_panel.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "app/kestrova_app.hpp"
#include "app/shell/panel.hpp"
#include "project/motion_drawing.hpp"
#include "tests/app/app_fixture.hpp"

namespace kestrova::app {
namespace {

using project::Command;
using project::Drawing;
using project::Ticks;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// ---- Plain decisions ----

TEST(InspectorVisible, StoresSecondsRoundedHalfAwayAndSaturated) {
  struct Case {
    float seconds;
    std::int64_t ticks;
  };
  const Case cases[] = {
      {2.25f, 202'500},
      {0.5f, 45'000},
      {20.0f, 1'800'000},
      {kNaN, 0},
      {1e30f, std::numeric_limits<std::int64_t>::max()},
      {-1e30f, std::numeric_limits<std::int64_t>::min()},
      // 1/32 s is 2,812.5 ticks: halves go away from zero.
      {0.03125f, 2'813},
      {-0.03125f, -2'813},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(visible_duration(c.seconds), Ticks(c.ticks)) << c.seconds;
  }
  EXPECT_FLOAT_EQ(visible_seconds(Ticks(135'001)), 135'001.0f / 90'000.0f);
}

TEST(InspectorCommit, OnlyATouchedFrameWithADifferenceRecords) {
  Drawing stored;
  stored.id = project::Uuid::new_v4();
  stored.kind.value = project::DrawingKind::Spotlight{{0.5f, 0.5f}, kNaN, 0.1f};
  Drawing wider = stored;
  wider.style.stroke_width = 9.0f;
  // A NaN never equals itself: the copy differs from the stored drawing on every frame.
  ASSERT_NE(stored, Drawing(stored));
  EXPECT_EQ(drawing_edit(false, stored, stored), std::nullopt);
  EXPECT_EQ(drawing_edit(false, stored, wider), std::nullopt);
  const auto command = drawing_edit(true, stored, wider);
  ASSERT_TRUE(command);
  const auto& update = std::get<Command::UpdateDrawing>(command->value);
  EXPECT_EQ(update.after.style.stroke_width, 9.0f);

  Drawing plain;
  EXPECT_EQ(drawing_edit(true, plain, plain), std::nullopt);

  const project::CameraLayout nan_bubble{
      project::CameraLayout::Bubble{project::Corner::TopLeft, kNaN}};
  EXPECT_EQ(layout_edit(false, nan_bubble, nan_bubble), std::nullopt);
  const project::CameraLayout default_bubble = layout_of(LayoutChoice::Bubble);
  EXPECT_EQ(layout_edit(true, default_bubble, layout_of(LayoutChoice::Bubble)), std::nullopt);
}

TEST(InspectorPitchTracking, NeedsAVideoFrameInsideTheDrawingWithAFrameToSpare) {
  project::MediaAsset clip = test::ready_clip(project::MediaKind::Video, Ticks(900'000));
  Drawing d;
  d.start = Ticks(90'000);
  d.duration = Ticks(180'000);
  const std::int64_t frame = 3'600;
  struct Case {
    const char* label;
    std::optional<std::int64_t> t;
    bool image = false;
    std::int64_t clip_duration = 900'000;
    bool want = false;
  };
  const Case cases[] = {
      {"inside", 100'000, false, 900'000, true},
      {"at the start", 90'000, false, 900'000, true},
      {"one frame before the end", 270'000 - frame - 1, false, 900'000, true},
      {"the last frame", 270'000 - frame, false, 900'000, false},
      {"after the drawing", 270'001, false, 900'000, false},
      {"before the drawing", 89'999, false, 900'000, false},
      {"seeking", std::nullopt, false, 900'000, false},
      {"still image", 100'000, true, 900'000, false},
      {"the clip's last frame", 200'000 - frame, false, 200'000, false},
  };
  for (const Case& c : cases) {
    clip.kind = c.image ? project::MediaKind::Image : project::MediaKind::Video;
    clip.duration = Ticks(c.clip_duration);
    const std::optional<Ticks> t = c.t ? std::optional(Ticks(*c.t)) : std::nullopt;
    EXPECT_EQ(pitch_tracking_allowed(clip, d, t), c.want) << c.label;
  }
}

// ---- The panel in a context without a window ----

// The fixture's application with its inspector drawn alone in the right panel, and a pointer that
// finds widgets by hovering over them.
class InspectorGui : public ::testing::Test {
 protected:
  const ImVec2 kDisplay{1440.0f, 1500.0f};

  void SetUp() override {
    ImGui::SetCurrentContext(f.gui.context);
    ImGuiIO& io = ImGui::GetIO();
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    clip = f.add_clip().id;
    f.player->pixels = {0, 0, 0, 255};
    f.player->shown_time = Ticks(36'000);
  }
  void TearDown() override { ImGui::SetCurrentContext(nullptr); }

  KestrovaApp& app() { return *f.app; }

  // One frame with the pointer at `mouse` (none: outside), the primary button down or up.
  void frame(std::optional<ImVec2> mouse = std::nullopt, bool down = false) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = kDisplay;
    io.DeltaTime = 1.0f / 60.0f;
    io.MousePos = mouse.value_or(ImVec2(-FLT_MAX, -FLT_MAX));
    io.MouseDown[0] = down;
    ImGui::NewFrame();
    const Rect rect{{kDisplay.x - kInspectorWidth, kTopBarHeight}, {kDisplay.x, kDisplay.y}};
    begin_panel("inspector_panel", rect, {});
    app().show_right_inspector();
    end_panel();
    ImGui::Render();
  }

  ImGuiWindow* scroll_area() {
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
      if (w->Active && std::string_view(w->Name).starts_with("inspector_panel/inspector_scroll")) {
        return w;
      }
    }
    return nullptr;
  }

  // The id of a widget of the scroll area, under the given id scopes.
  ImGuiID id(std::initializer_list<const char*> path) {
    ImGuiID seed = scroll_area()->ID;
    for (const char* part : path) seed = ImHashStr(part, 0, seed);
    return seed;
  }

  // Hovers the scroll area's content on a grid and keeps a point on every widget found (and the
  // x range it covered).
  void scan() {
    frame();
    frame();
    seen.clear();
    ImGuiWindow* area = scroll_area();
    ASSERT_NE(area, nullptr);
    const ImVec2 lo = area->Pos;
    const float right = area->Pos.x + area->Size.x;
    const float bottom = std::min(area->Pos.y + area->Size.y, lo.y + area->ContentSize.y + 8.0f);
    for (float y = lo.y + 1; y < bottom; y += 5.0f) {
      for (float x = lo.x + 1; x < right; x += 6.0f) hover_at(ImVec2(x, y));
    }
    frame();
  }

  ImGuiID hover_at(ImVec2 p) {
    frame(p);
    const ImGuiID hit = ImGui::GetCurrentContext()->HoveredId;
    if (hit) {
      auto [it, fresh] = seen.try_emplace(hit, Spot{p, p.x, p.x});
      it->second.left = std::min(it->second.left, p.x);
      it->second.right = std::max(it->second.right, p.x);
      (void)fresh;
    }
    return hit;
  }

  bool has(ImGuiID widget) const { return seen.contains(widget); }

  void click(ImGuiID widget) {
    ASSERT_TRUE(has(widget));
    const ImVec2 p = seen.at(widget).point;
    frame(p);
    frame(p, true);
    frame(p, false);
    frame();
  }

  // Presses a slider near its left end and drags it right over `frames` frames in all.
  void drag_slider(ImGuiID widget, int frames) {
    ASSERT_TRUE(has(widget));
    const Spot& s = seen.at(widget);
    const float step = (s.right - s.left) / static_cast<float>(frames + 1);
    frame(ImVec2(s.left + 2.0f, s.point.y));
    for (int i = 0; i < frames; ++i) {
      frame(ImVec2(s.left + step * static_cast<float>(i + 1), s.point.y), true);
    }
    frame(ImVec2(s.right, s.point.y), false);
    frame();
  }

  bool tooltip_after_hovering(ImGuiID widget) {
    frame(seen.at(widget).point);
    frame(seen.at(widget).point);
    ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
    return tip && tip->Active;
  }

  // The swatch of palette entry i.
  ImGuiID swatch_id(int i) {
    const ImGuiID row = id({"swatches"});
    return ImHashStr("swatch", 0, ImHashData(&i, sizeof i, row));
  }

  template <class Kind>
  Drawing& add(Kind kind) {
    Drawing d;
    d.id = project::Uuid::new_v4();
    d.clip_id = clip;
    d.duration = Ticks(135'001);
    d.kind.value = std::move(kind);
    d.style = default_drawing_style();
    app().project.drawings.push_back(d);
    app().selected_drawing = d.id;
    return app().project.drawings.back();
  }

  Drawing& stored() { return app().project.drawings.back(); }
  std::size_t commands() const { return f.app->history.undo_list.size(); }

  struct Spot {
    ImVec2 point;
    float left = 0;
    float right = 0;
  };
  test::AppFixture f;
  project::Uuid clip;
  std::map<ImGuiID, Spot> seen;
};

TEST_F(InspectorGui, AnUntouchedDrawingRecordsNothingEvenWithANaN) {
  Drawing& d = add(project::DrawingKind::Spotlight{{0.5f, 0.5f}, kNaN, 0.1f});
  d.style.stroke_width = kNaN;
  scan();
  EXPECT_TRUE(has(id({"Width"})));
  EXPECT_TRUE(has(id({"Visible"})));
  EXPECT_EQ(commands(), 0u);
}

TEST_F(InspectorGui, EachFrameThatMovesWidthRecordsOneUpdateAndVisibleStaysUntouched) {
  add(project::DrawingKind::PlayerLine{{0.1f, 0.1f}, {0.5f, 0.5f}});
  scan();
  drag_slider(id({"Width"}), 5);
  ASSERT_EQ(commands(), 5u);
  for (const Command& c : app().history.undo_list) {
    ASSERT_TRUE(std::holds_alternative<Command::UpdateDrawing>(c.value));
  }
  EXPECT_GT(stored().style.stroke_width, default_drawing_style().stroke_width);
  EXPECT_EQ(stored().duration, Ticks(135'001));
  // A duration a float cannot hold survives too.
  stored().duration = Ticks(1'000'000'007);
  drag_slider(id({"Width"}), 1);
  EXPECT_EQ(commands(), 6u);
  EXPECT_EQ(stored().duration, Ticks(1'000'000'007));
  stored().duration = Ticks(135'001);

  drag_slider(id({"Visible"}), 1);
  EXPECT_EQ(commands(), 7u);
  const Ticks moved = stored().duration;
  EXPECT_NE(moved, Ticks(135'001));
  EXPECT_EQ(moved, visible_duration(visible_seconds(moved)));
}

TEST_F(InspectorGui, WithoutASelectionTheControlsChangeTheNextStyleOnly) {
  scan();
  EXPECT_TRUE(has(id({"Spotlight light beam"})));
  EXPECT_FALSE(has(id({"Delete Drawing"})));
  const float width = app().new_drawing_style.stroke_width;
  const bool glow = app().new_drawing_style.glow;
  drag_slider(id({"Width"}), 3);
  click(id({"Broadcast glow"}));
  click(swatch_id(4));
  EXPECT_NE(app().new_drawing_style.stroke_width, width);
  EXPECT_NE(app().new_drawing_style.glow, glow);
  EXPECT_EQ(app().new_drawing_style.color, (project::ColorRgba{255, 77, 148, 255}));
  EXPECT_EQ(commands(), 0u);
}

TEST_F(InspectorGui, AStaleSelectionShowsTheNewDrawingStyle) {
  app().selected_drawing = project::Uuid::new_v4();
  scan();
  EXPECT_TRUE(has(id({"Spotlight light beam"})));
  EXPECT_FALSE(has(id({"Delete Drawing"})));
  EXPECT_EQ(commands(), 0u);
}

TEST_F(InspectorGui, OnlyASpotlightShowsTheBeamCheckbox) {
  add(project::DrawingKind::Spotlight{{0.5f, 0.5f}, 0.1f, 0.1f});
  scan();
  EXPECT_TRUE(has(id({"Vertical light beam"})));
  EXPECT_FALSE(has(id({"Spotlight light beam"})));
  add(project::DrawingKind::ShadedZone{{{0.1f, 0.1f}, {0.2f, 0.1f}, {0.2f, 0.2f}}});
  scan();
  EXPECT_FALSE(has(id({"Vertical light beam"})));
  EXPECT_TRUE(has(id({"Delete Drawing"})));
}

TEST_F(InspectorGui, TheBallToolLeavesOnlyTheBallPanelAndTheExplainSection) {
  add(project::DrawingKind::Spotlight{{0.5f, 0.5f}, 0.1f, 0.1f});
  app().tool = {DrawingToolKind::Ball, std::nullopt};
  scan();
  for (const char* widget : {"Delete Drawing", "Vertical light beam", "Visible"}) {
    EXPECT_FALSE(has(id({widget}))) << widget;
  }
}

TEST_F(InspectorGui, BubbleResetsTheBubbleAndAChosenShapeRecordsNothing) {
  app().project.camera_layout = {project::CameraLayout::Bubble{project::Corner::TopLeft, 0.3f}};
  scan();
  click(id({"Bubble"}));
  ASSERT_EQ(commands(), 1u);
  EXPECT_EQ(std::get<Command::SetCameraLayout>(app().history.undo_list[0].value),
            (Command::SetCameraLayout{
                {project::CameraLayout::Bubble{project::Corner::TopLeft, 0.3f}},
                {project::CameraLayout::Bubble{project::Corner::BottomRight, 0.22f}}}));
  click(id({"Bubble"}));
  click(id({"16:9"}));
  EXPECT_EQ(commands(), 1u);
  click(id({"9:16"}));
  click(id({"Side by side"}));
  EXPECT_EQ(commands(), 3u);
  EXPECT_EQ(app().project.output_aspect, project::OutputAspect::Portrait9x16);
  EXPECT_EQ(app().project.camera_layout,
            (project::CameraLayout{project::CameraLayout::SideBySide{}}));
}

TEST_F(InspectorGui, KeyframeButtonAndKeyAlwaysRecordAndClearTrackEndsTheFollow) {
  add(project::DrawingKind::Spotlight{{0.5f, 0.5f}, 0.1f, 0.1f});
  app().playhead_source = Ticks(45'000);
  scan();
  EXPECT_FALSE(has(id({"Clear Track"})));
  click(id({"+ Keyframe (K)"}));
  app().apply_shortcuts({{ShortcutActionKind::ManualKeyframe}});
  ASSERT_EQ(commands(), 2u);
  const auto& second = std::get<Command::UpdateDrawing>(app().history.undo_list[1].value);
  EXPECT_EQ(second.before, second.after);
  EXPECT_EQ(stored().keyframes.size(), 1u);
  EXPECT_EQ(app().toast, "Pinned keyframe at playhead");

  project::FollowDrawing follow;
  follow.attached_at = Ticks(0);
  stored().style.follow = follow;
  app().playhead_source = Ticks(72'000);
  app().toast.reset();
  scan();
  click(id({"Clear Track"}));
  ASSERT_EQ(commands(), 3u);
  EXPECT_TRUE(stored().keyframes.empty());
  EXPECT_EQ(stored().style.follow->detached_at, Ticks(72'000));
  EXPECT_EQ(app().toast, "Cleared motion track");

  // A follow record alone still counts; a drawing with neither is left alone.
  app().toast.reset();
  app().clear_track_selected();
  EXPECT_EQ(commands(), 4u);
  stored().style.follow.reset();
  app().toast.reset();
  app().clear_track_selected();
  EXPECT_EQ(commands(), 4u);
  EXPECT_FALSE(app().toast);
}

TEST_F(InspectorGui, KeyframeWithoutASelectionDoesNothing) {
  app().add_manual_keyframe_selected();
  app().clear_track_selected();
  EXPECT_EQ(commands(), 0u);
  EXPECT_FALSE(app().toast);
}

TEST_F(InspectorGui, DeleteDrawingRemovesItAsOneStep) {
  add(project::DrawingKind::Spotlight{{0.5f, 0.5f}, 0.1f, 0.1f});
  scan();
  click(id({"Delete Drawing"}));
  EXPECT_FALSE(app().selected_drawing);
  EXPECT_TRUE(app().project.drawings.empty());
  EXPECT_EQ(commands(), 1u);
}

project::MotionDrawing pass_motion() {
  project::MotionDrawing m;
  m.from = {project::MotionAnchor::Ball{}};
  m.to = {project::MotionAnchor::Pitch{}};
  m.profile = {project::MotionProfile::GroundPass{}};
  return m;
}

TEST_F(InspectorGui, APitchArrowWaitsForABallJobAndItsEditSurvivesAPinAndTrackResult) {
  Drawing& d = add(project::DrawingKind::PassArrow{{0.2f, 0.5f}, {0.6f, 0.5f}, std::nullopt});
  d.style.motion = pass_motion();
  scan();
  EXPECT_TRUE(has(id({"Lofted pass"})));
  EXPECT_FALSE(has(id({"Width"})));
  EXPECT_TRUE(has(id({"Visible"})));
  // A ball-tracking job runs: Start and End are disabled and no drawing shows progress.
  app().track_cancel = std::make_shared<std::atomic<bool>>(false);
  app().ball_tracking = true;
  scan();
  click(id({"Start"}));
  EXPECT_FALSE(has(id({"Cancel tracking"})));
  EXPECT_TRUE(tooltip_after_hovering(id({"End"})));
  EXPECT_EQ(commands(), 0u);

  // Pin and track runs on this drawing; the profile changes meanwhile.
  app().ball_tracking = false;
  app().motion_tracking = true;
  app().tracked_drawing = d.id;
  const Drawing at_start = stored();
  scan();
  EXPECT_TRUE(has(id({"Cancel tracking"})));
  click(id({"Lofted pass"}));
  ASSERT_EQ(commands(), 1u);
  Drawing result = at_start;
  result.keyframes = {{Ticks(0), {0.1f, 0.0f}}};
  app().apply(TrackMsg{{TrackMsg::MotionTracked{at_start, result, false}}});
  EXPECT_EQ(app().toast, "Drawing changed during tracking. Run tracking again to apply it.");
  EXPECT_EQ(stored().style.motion->profile,
            (project::MotionProfile{project::MotionProfile::LoftedPass{}}));
  EXPECT_TRUE(stored().keyframes.empty());
  EXPECT_EQ(commands(), 1u);
}

TEST_F(InspectorGui, AScreenArrowWithoutItsClipHasNoAttachmentControls) {
  Drawing& d = add(project::DrawingKind::PassArrow{{0.2f, 0.5f}, {0.6f, 0.5f}, std::nullopt});
  scan();
  EXPECT_TRUE(has(id({"start", "Fixed"})));
  EXPECT_TRUE(has(id({"end", "Track point"})));
  EXPECT_TRUE(has(id({"Track both points"})));
  d.clip_id = project::Uuid::new_v4();
  scan();
  EXPECT_FALSE(has(id({"start", "Fixed"})));
  EXPECT_TRUE(has(id({"Visible"})));
  EXPECT_TRUE(has(id({"Delete Drawing"})));
}

TEST_F(InspectorGui, WhileSeekingTheArrowButtonsAreDisabledWithTheirHoverTexts) {
  add(project::DrawingKind::PassArrow{{0.2f, 0.5f}, {0.6f, 0.5f}, std::nullopt});
  f.player->seeking = true;
  scan();
  click(id({"start", "Track point"}));
  click(id({"Track both points"}));
  click(id({"end", "Fixed"}));
  EXPECT_EQ(commands(), 0u);
  EXPECT_TRUE(tooltip_after_hovering(id({"end", "Ball"})));
}

}  // namespace
}  // namespace kestrova::app
