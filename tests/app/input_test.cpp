#include "app/input.hpp"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include "app/layout.hpp"

namespace kestrova::app {
namespace {

TEST(KeyRecorder, KeepsPressesAndRepeatsOfAFrame) {
  KeyRecorder keys;
  keys.on_key(GLFW_KEY_SPACE, GLFW_PRESS, 0);
  keys.on_key(GLFW_KEY_SPACE, GLFW_RELEASE, 0);  // pressed and released between two frames
  keys.on_key(GLFW_KEY_RIGHT, GLFW_PRESS, GLFW_MOD_SHIFT);
  keys.on_key(GLFW_KEY_RIGHT, GLFW_REPEAT, GLFW_MOD_SHIFT);
  keys.on_drop({"/a.mp4", "/b.png"});
  EXPECT_EQ(keys.take_keys(), (std::vector<KeyEvent>{{GLFW_KEY_SPACE, 0, false},
                                                     {GLFW_KEY_RIGHT, GLFW_MOD_SHIFT, false},
                                                     {GLFW_KEY_RIGHT, GLFW_MOD_SHIFT, true}}));
  EXPECT_TRUE(keys.take_keys().empty());
  EXPECT_EQ(keys.take_dropped(), (std::vector<std::filesystem::path>{"/a.mp4", "/b.png"}));
  EXPECT_TRUE(keys.take_dropped().empty());
}

TEST(KeyRecorder, KeysTappedBetweenFramesAreHeldForOneFrame) {
  ImGuiContext* context = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.KeysDown[GLFW_KEY_B] = true;  // still held from an earlier frame
  const std::vector<KeyEvent> keys{
      {GLFW_KEY_A, GLFW_MOD_CONTROL, false}, {GLFW_KEY_B, 0, false}, {GLFW_KEY_C, 0, true}};
  const std::vector<int> held = hold_short_presses(io, keys);
  EXPECT_EQ(held, std::vector<int>{GLFW_KEY_A});
  EXPECT_TRUE(io.KeysDown[GLFW_KEY_A]);
  EXPECT_TRUE(io.KeyCtrl) << "the press's own modifiers count";
  EXPECT_FALSE(io.KeysDown[GLFW_KEY_C]) << "a repeat is no new press";
  release_held(io, held, [](int) { return false; });
  EXPECT_FALSE(io.KeysDown[GLFW_KEY_A]);
  EXPECT_TRUE(io.KeysDown[GLFW_KEY_B]);
  EXPECT_FALSE(io.KeyCtrl) << "after the frame the modifiers follow the key state";
  ImGui::DestroyContext(context);
}

// One frame of pointer input: position, primary and secondary button, time.
struct Step {
  Vec2 pos;
  bool primary = false;
  bool secondary = false;
  double time = 0.0;
};

std::vector<PointerResponse> run(PointerAdapter& adapter, const Rect& rect,
                                 const std::vector<Step>& steps, bool reachable = true) {
  std::vector<PointerResponse> out;
  for (const Step& s : steps) {
    PointerSample sample;
    sample.pos = s.pos;
    sample.down = {s.primary, s.secondary, false};
    sample.time = s.time;
    adapter.begin_frame(sample);
    out.push_back(adapter.interact(7, rect, reachable));
  }
  return out;
}

const Rect kStrip{{0, 0}, {100, 20}};

TEST(PointerAdapter, AClickIsAReleaseWithinTheDragThreshold) {
  PointerAdapter adapter;
  const auto r = run(adapter, kStrip,
                     {{{10, 10}, false}, {{10, 10}, true}, {{14, 12}, true}, {{14, 12}, false}});
  EXPECT_TRUE(r[0].hovered);
  EXPECT_TRUE(r[1].pressed);
  EXPECT_EQ(r[1].press_origin, (Vec2{10, 10}));
  EXPECT_FALSE(r[1].clicked || r[2].clicked || r[2].dragged);
  EXPECT_TRUE(r[3].clicked);
  EXPECT_FALSE(r[3].drag_stopped);
}

TEST(PointerAdapter, DragStartDraggingAndStopOutsideTheWidget) {
  PointerAdapter adapter;
  const auto r = run(adapter, kStrip,
                     {{{10, 10}, true},
                      {{30, 10}, true},
                      {{300, 200}, true},
                      {{300, 200}, false},
                      {{300, 200}, false}});
  EXPECT_TRUE(r[1].drag_started && r[1].dragged);
  EXPECT_FALSE(r[2].drag_started);
  EXPECT_TRUE(r[2].dragged);
  EXPECT_EQ(r[2].pointer, (Vec2{300, 200})) << "the pointer follows a drag outside";
  EXPECT_FALSE(r[2].hovered);
  EXPECT_TRUE(r[3].drag_stopped);
  EXPECT_FALSE(r[3].clicked);
  EXPECT_FALSE(r[4].drag_stopped || r[4].dragged || r[4].pointer);
}

TEST(PointerAdapter, APressIsPlacedWhereItHappened) {
  // The button went down at x 10 and the pointer moved on to x 60 before the frame: a drag.
  PointerAdapter adapter;
  PointerSample sample;
  sample.pos = Vec2{60, 10};
  sample.down = {true, false, false};
  sample.press_pos[0] = Vec2{10, 10};
  adapter.begin_frame(sample);
  const PointerResponse r = adapter.interact(7, kStrip, true);
  EXPECT_EQ(r.press_origin, (Vec2{10, 10}));
  EXPECT_TRUE(r.pressed && r.drag_started && r.dragged);
}

TEST(PointerAdapter, DoubleAndSecondaryClicks) {
  PointerAdapter adapter;
  auto r = run(adapter, kStrip,
               {{{10, 10}, true, false, 0.0},
                {{10, 10}, false, false, 0.1},
                {{11, 10}, true, false, 0.2},
                {{11, 10}, false, false, 0.25},
                {{11, 10}, true, false, 1.0},
                {{11, 10}, false, false, 1.1},
                {{11, 10}, false, true, 1.2},
                {{11, 10}, false, false, 1.3}});
  EXPECT_TRUE(r[1].clicked && !r[1].double_clicked);
  EXPECT_TRUE(r[3].clicked && r[3].double_clicked);
  EXPECT_TRUE(r[5].clicked && !r[5].double_clicked) << "too late for a double click";
  EXPECT_TRUE(r[7].secondary_clicked && !r[7].clicked);
}

TEST(PointerButtons, AQuickDoubleClickBetweenSlowFramesIsTwoClicks) {
  // The first click's release and both events of the second arrive while one slow frame is drawn;
  // the frames then come seconds after the events.
  PointerButtons buttons;
  PointerAdapter adapter;
  const auto frame = [&](double time, bool left) {
    PointerSample sample;
    sample.pos = Vec2{11, 10};
    sample.time = time;
    EXPECT_EQ(buttons.take(sample), left) << "at " << time;
    adapter.begin_frame(sample);
    return std::pair{sample, adapter.interact(7, kStrip, true)};
  };
  buttons.on_button(0, true, {10, 10}, 0.00);
  const auto [pressed, first] = frame(0.02, false);
  EXPECT_TRUE(first.pressed);
  EXPECT_EQ(pressed.press_pos[0], (Vec2{10, 10})) << "where it went down";
  buttons.on_button(0, false, {10, 10}, 0.05);
  buttons.on_button(0, true, {11, 10}, 0.10);
  buttons.on_button(0, false, {11, 10}, 0.15);
  buttons.on_button(0, false, {11, 10}, 0.16);  // a repeated release is no change
  const auto [released, click] = frame(2.0, true);
  EXPECT_TRUE(click.clicked && !click.double_clicked);
  EXPECT_EQ(released.change_time[0], 0.05);
  EXPECT_TRUE(frame(2.5, true).second.pressed);
  const auto [_, second] = frame(3.0, false);
  EXPECT_TRUE(second.clicked && second.double_clicked) << "0.10 s apart by the events' times";
  const auto [idle, none] = frame(3.5, false);
  EXPECT_FALSE(idle.down[0] || idle.change_time[0] || none.clicked || none.pressed);
}

TEST(PointerAdapter, APressElsewhereOrUnderAnotherWindowIsNotTheWidgets) {
  PointerAdapter adapter;
  auto r = run(adapter, kStrip, {{{200, 10}, true}, {{50, 10}, true}, {{50, 10}, false}});
  EXPECT_FALSE(r[1].dragged || r[2].clicked || r[2].drag_stopped);
  EXPECT_FALSE(r[1].hovered) << "another press is in progress";
  PointerAdapter covered;
  r = run(covered, kStrip, {{{10, 10}, true}, {{10, 10}, false}}, false);
  EXPECT_FALSE(r[0].pressed || r[1].clicked || r[0].hovered);
}

TEST(Layout, PanelsAroundTheStage) {
  const PanelLayout l = layout_panels({1440, 900}, {}, true, 30);
  EXPECT_EQ(l.top_bar, (Rect{{0, 0}, {1440, 46}}));
  EXPECT_EQ(l.deps_banner, (Rect{{0, 46}, {1440, 76}}));
  EXPECT_EQ(l.media_panel, (Rect{{0, 76}, {275, 900}}));
  EXPECT_EQ(l.inspector_panel, (Rect{{1170, 76}, {1440, 900}}));
  EXPECT_EQ(l.timeline_panel, (Rect{{275, 745}, {1170, 900}}));
  EXPECT_EQ(l.central, (Rect{{275, 76}, {1170, 745}}));

  const PanelLayout narrow = layout_panels({1120, 720}, {100, 1000}, false, 0);
  EXPECT_FALSE(narrow.deps_banner);
  EXPECT_EQ(narrow.media_panel.width(), 230);
  EXPECT_EQ(narrow.inspector_panel.width(), 340);
  EXPECT_EQ(narrow.central.min.y, 46);
  EXPECT_EQ(clamp_sides({300, 300}), (SideWidths{300, 300}));
}

}  // namespace
}  // namespace kestrova::app
