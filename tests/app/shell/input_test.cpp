#include "app/shell/input.hpp"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/layout.hpp"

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

TEST(PointerAdapter, APressElsewhereOrUnderAnotherWindowIsNotTheWidgets) {
  PointerAdapter adapter;
  auto r = run(adapter, kStrip, {{{200, 10}, true}, {{50, 10}, true}, {{50, 10}, false}});
  EXPECT_FALSE(r[1].dragged || r[2].clicked || r[2].drag_stopped);
  EXPECT_FALSE(r[1].hovered) << "another press is in progress";
  PointerAdapter covered;
  r = run(covered, kStrip, {{{10, 10}, true}, {{10, 10}, false}}, false);
  EXPECT_FALSE(r[0].pressed || r[1].clicked || r[0].hovered);
}

// ---- The ordered input stream ----

void press_key(InputStream& s, int key, int mods, double t) {
  s.on_key(key, GLFW_PRESS, mods, t);
}
void release_key(InputStream& s, int key, int mods, double t) {
  s.on_key(key, GLFW_RELEASE, mods, t);
}
// A lower-case letter typed: press, character, release.
void type(InputStream& s, char c, double t, int mods = 0) {
  const int key = GLFW_KEY_A + (c - 'a');
  press_key(s, key, mods, t);
  if ((mods & GLFW_MOD_CONTROL) == 0) s.on_char(static_cast<unsigned char>(c), t);
  release_key(s, key, mods, t + 0.005);
}
void button(InputStream& s, bool down, double t, int mods = 0) {
  s.on_button(0, down ? GLFW_PRESS : GLFW_RELEASE, mods, {}, t);
}
// Ctrl down, A pressed and released, Ctrl up.
void select_all(InputStream& s, double t) {
  press_key(s, GLFW_KEY_LEFT_CONTROL, 0, t);
  press_key(s, GLFW_KEY_A, GLFW_MOD_CONTROL, t + 0.01);
  release_key(s, GLFW_KEY_A, GLFW_MOD_CONTROL, t + 0.02);
  release_key(s, GLFW_KEY_LEFT_CONTROL, GLFW_MOD_CONTROL, t + 0.03);
}

std::vector<InputFrame> drain(InputStream& s) {
  std::vector<InputFrame> frames;
  while (!s.empty()) frames.push_back(s.take_frame());
  return frames;
}

TEST(InputStream, FramesEndWhereOrderMatters) {
  const struct {
    const char* name;
    std::function<void(InputStream&)> feed;
    std::vector<std::size_t> sizes;  // events of each frame
  } cases[] = {
      {"a click and keys: the keys come after the click's release",
       [](InputStream& s) {
         s.on_motion({10, 10}, 0.0);
         button(s, true, 0.01);
         button(s, false, 0.05);
         type(s, 'n', 0.06);
         type(s, 'i', 0.08);
       },
       {2, 1, 6}},
      {"Ctrl+A then letters: the letters after Ctrl is up",
       [](InputStream& s) {
         select_all(s, 0.0);
         type(s, 'd', 0.05);
         type(s, 'e', 0.07);
       },
       {3, 7}},
      {"Enter between keys ends the frame",
       [](InputStream& s) {
         type(s, 'a', 0.0);
         press_key(s, GLFW_KEY_ENTER, 0, 0.01);
         release_key(s, GLFW_KEY_ENTER, 0, 0.02);
         type(s, 'e', 0.03);
       },
       {4, 4}},
      {"a key pressed twice is seen twice",
       [](InputStream& s) {
         press_key(s, GLFW_KEY_BACKSPACE, 0, 0.0);
         release_key(s, GLFW_KEY_BACKSPACE, 0, 0.01);
         press_key(s, GLFW_KEY_BACKSPACE, 0, 0.02);
         release_key(s, GLFW_KEY_BACKSPACE, 0, 0.03);
       },
       {2, 2}},
      {"a drag's motions come before its release",
       [](InputStream& s) {
         button(s, true, 0.0);
         s.on_motion({40, 10}, 0.01);
         s.on_motion({60, 10}, 0.02);
         button(s, false, 0.03);
         s.on_motion({90, 10}, 0.04);
       },
       {1, 2, 1, 1}},
      {"Alt let go just after the button",
       [](InputStream& s) {
         press_key(s, GLFW_KEY_LEFT_ALT, 0, 0.0);
         button(s, true, 0.01, GLFW_MOD_ALT);
         button(s, false, 0.02, GLFW_MOD_ALT);
         release_key(s, GLFW_KEY_LEFT_ALT, GLFW_MOD_ALT, 0.03);
       },
       {1, 1, 1, 1}},
      {"hovering motions join the press",
       [](InputStream& s) {
         s.on_motion({10, 10}, 0.0);
         s.on_motion({12, 10}, 0.01);
         button(s, true, 0.02);
         s.on_motion({14, 10}, 0.03);
       },
       {3, 1}},
  };
  for (const auto& c : cases) {
    InputStream s;
    c.feed(s);
    std::vector<std::size_t> sizes;
    for (const InputFrame& f : drain(s)) sizes.push_back(f.events.size());
    EXPECT_EQ(sizes, c.sizes) << c.name;
  }
}

TEST(InputStream, ModifiersAndButtonsAsEachFrameHasThem) {
  InputStream s;
  select_all(s, 0.0);
  type(s, 'd', 0.05);
  press_key(s, GLFW_KEY_LEFT_ALT, 0, 0.1);
  s.on_motion({10, 10}, 0.11);
  button(s, true, 0.12, GLFW_MOD_ALT);
  button(s, false, 0.13, GLFW_MOD_ALT);
  release_key(s, GLFW_KEY_LEFT_ALT, GLFW_MOD_ALT, 0.14);
  const std::vector<InputFrame> f = drain(s);
  ASSERT_EQ(f.size(), 6u);
  EXPECT_EQ(f[0].mods, GLFW_MOD_CONTROL);
  EXPECT_EQ(key_presses(f[0]), (std::vector<KeyEvent>{{GLFW_KEY_LEFT_CONTROL, GLFW_MOD_CONTROL},
                                                      {GLFW_KEY_A, GLFW_MOD_CONTROL}}));
  EXPECT_EQ(f[1].mods, 0) << "typed letters come without Ctrl";
  EXPECT_EQ(f[2].mods, GLFW_MOD_ALT);
  EXPECT_FALSE(f[2].buttons[0]);
  EXPECT_EQ(f[3].mods, GLFW_MOD_ALT);
  EXPECT_TRUE(f[3].buttons[0]);
  EXPECT_EQ(f[3].pos, (Vec2{10, 10}));
  EXPECT_EQ(f[3].time, 0.12);
  EXPECT_EQ(f[4].mods, GLFW_MOD_ALT) << "the release keeps the Alt it came with";
  EXPECT_FALSE(f[4].buttons[0]);
  EXPECT_EQ(f[5].mods, 0);
}

TEST(InputStream, KeysWaitWhileAFieldTakesTheFocusAndKeepTheirOrder) {
  InputStream s;
  button(s, true, 0.0);
  button(s, false, 0.01);
  type(s, 'n', 0.02);
  s.on_motion({50, 50}, 0.03);
  EXPECT_EQ(s.take_frame(true).events.size(), 1u);
  EXPECT_EQ(s.take_frame(true).events.size(), 1u);
  const InputFrame held = s.take_frame(true);
  EXPECT_TRUE(held.events.empty()) << "the motion after the keys waits with them";
  EXPECT_FALSE(held.time);
  const InputFrame keys = s.take_frame(false);
  ASSERT_EQ(keys.events.size(), 4u);
  EXPECT_EQ(keys.events[1].kind, InputEvent::Kind::Char);
  EXPECT_TRUE(s.empty());
}

// A text field in a headless ImGui frame, fed by the stream one frame at a time.
class GuiField {
 public:
  GuiField() : context_(ImGui::CreateContext()) {
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(800, 600);
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    // As the GLFW backend maps them.
    io.KeyMap[ImGuiKey_A] = GLFW_KEY_A;
    io.KeyMap[ImGuiKey_Backspace] = GLFW_KEY_BACKSPACE;
    io.KeyMap[ImGuiKey_Enter] = GLFW_KEY_ENTER;
    io.KeyMap[ImGuiKey_Escape] = GLFW_KEY_ESCAPE;
    io.KeyMap[ImGuiKey_Tab] = GLFW_KEY_TAB;
    frame(stream);
  }
  ~GuiField() { ImGui::DestroyContext(context_); }
  GuiField(const GuiField&) = delete;
  GuiField& operator=(const GuiField&) = delete;

  void frame(InputStream& s) {
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = 0.2f;  // a slow frame
    const InputFrame f = s.take_frame();
    const std::vector<int> release = feed_gui(io, f);
    if (f.pos) io.MousePos = ImVec2(f.pos->x, f.pos->y);
    ImGui::NewFrame();
    // What the shortcuts would see: keys of a frame without a focused text field.
    if (!key_presses(f).empty() && !io.WantTextInput) ++keys_without_focus;
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(800, 600));
    ImGui::Begin("field", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::InputText("##name", &text);
    field = {{ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y},
             {ImGui::GetItemRectMax().x, ImGui::GetItemRectMax().y}};
    ImGui::End();
    ImGui::EndFrame();
    release_after_frame(io, release);
  }
  void run() {
    while (!stream.empty()) frame(stream);
    frame(stream);
  }

  InputStream stream;
  std::string text = "Match Analysis";
  Rect field;
  int keys_without_focus = 0;

 private:
  ImGuiContext* context_;
};

TEST(InputStream, TypedTextLandsInTheFieldClickedJustBefore) {
  const struct {
    const char* name;
    bool select_all_first;
    const char* typed;
    const char* expected;
  } cases[] = {
      {"click and type", false, "nine", "Match Analysisnine"},
      {"click, Ctrl+A and type", true, "derby", "derby"},
  };
  for (const auto& c : cases) {
    GuiField gui;
    // Everything arrives while one slow frame is drawn.
    gui.stream.on_motion({gui.field.max.x - 3, (gui.field.min.y + gui.field.max.y) / 2}, 0.0);
    button(gui.stream, true, 0.01);
    button(gui.stream, false, 0.05);
    double t = 0.06;
    if (c.select_all_first) {
      select_all(gui.stream, t);
      t += 0.05;
    }
    for (const char* p = c.typed; *p; ++p, t += 0.02) type(gui.stream, *p, t);
    gui.run();
    EXPECT_EQ(gui.text, c.expected) << c.name;
    EXPECT_EQ(gui.keys_without_focus, 0) << c.name << ": no key reached the shortcuts";
  }
}

TEST(PointerAdapter, DoubleClicksByTheEventsTimesAndPositions) {
  const struct {
    const char* name;
    double second_press;  // seconds after the first
    float moved;          // points between the clicks
    bool twice;
  } cases[] = {
      {"0.15 s apart", 0.15, 1.0f, true},
      {"0.5 s apart", 0.5, 1.0f, false},
      {"10 points apart", 0.15, 10.0f, false},
  };
  for (const auto& c : cases) {
    InputStream s;
    s.on_motion({10, 10}, 0.0);
    button(s, true, 0.0);
    button(s, false, 0.05);
    s.on_motion({10 + c.moved, 10}, c.second_press - 0.01);
    button(s, true, c.second_press);
    button(s, false, c.second_press + 0.05);
    // The frames come seconds after the events.
    PointerAdapter adapter;
    std::vector<PointerResponse> clicks;
    double now = 10.0;
    while (!s.empty()) {
      adapter.begin_frame(pointer_sample(s.take_frame(), Vec2{50, 10}, now));
      now += 0.5;
      if (const PointerResponse r = adapter.interact(7, kStrip, true); r.clicked) {
        clicks.push_back(r);
      }
    }
    ASSERT_EQ(clicks.size(), 2u) << c.name;
    EXPECT_FALSE(clicks[0].double_clicked) << c.name;
    EXPECT_EQ(clicks[1].double_clicked, c.twice) << c.name;
  }
}

TEST(PointerAdapter, AReleaseIsJudgedWhereAndWithTheModifiersItCameWith) {
  // The pointer has moved on and Alt is up by the time the release is handed over.
  InputStream s;
  press_key(s, GLFW_KEY_LEFT_ALT, 0, 0.0);
  s.on_motion({10, 10}, 0.01);
  button(s, true, 0.02, GLFW_MOD_ALT);
  s.on_motion({40, 10}, 0.03);
  s.on_motion({60, 10}, 0.04);
  button(s, false, 0.05, GLFW_MOD_ALT);
  release_key(s, GLFW_KEY_LEFT_ALT, GLFW_MOD_ALT, 0.06);
  s.on_motion({95, 10}, 0.07);
  PointerAdapter adapter;
  std::optional<PointerResponse> stop;
  int drags = 0;
  while (!s.empty()) {
    adapter.begin_frame(pointer_sample(s.take_frame(), Vec2{95, 10}, 5.0));
    const PointerResponse r = adapter.interact(7, kStrip, true);
    drags += r.drag_started ? 1 : 0;
    if (r.drag_stopped) stop = r;
  }
  EXPECT_EQ(drags, 1);
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->pointer, (Vec2{60, 10}));
  EXPECT_TRUE(stop->alt);
  EXPECT_EQ(stop->press_origin, (Vec2{10, 10}));
}

TEST(PointerAdapter, ADragThatComesBackWithinOneFrameIsStillADrag) {
  InputStream s;
  s.on_motion({10, 10}, 0.0);
  button(s, true, 0.01);
  s.on_motion({60, 10}, 0.02);
  s.on_motion({11, 10}, 0.03);
  button(s, false, 0.04);
  PointerAdapter adapter;
  bool clicked = false;
  bool stopped = false;
  while (!s.empty()) {
    adapter.begin_frame(pointer_sample(s.take_frame(), std::nullopt, 5.0));
    const PointerResponse r = adapter.interact(7, kStrip, true);
    clicked = clicked || r.clicked;
    stopped = stopped || r.drag_stopped;
  }
  EXPECT_TRUE(stopped);
  EXPECT_FALSE(clicked);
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
