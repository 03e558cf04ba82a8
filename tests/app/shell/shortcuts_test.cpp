#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include "app/shell/shortcuts.hpp"
#include "tests/app/app_fixture.hpp"

namespace kestrova::app::test {
namespace {

using Kind = ShortcutActionKind;

ShortcutPress letter(char c, bool ctrl = false, bool alt = false, bool shift = false) {
  return {ShortcutKey::Letter, c, ctrl, alt, shift};
}
ShortcutPress key(ShortcutKey k) {
  return {k, 0, false, false, false};
}

std::vector<Kind> kinds(const std::vector<ShortcutAction>& actions) {
  std::vector<Kind> out;
  for (const ShortcutAction& a : actions) out.push_back(a.kind);
  return out;
}

TEST(ShortcutRouting, TheTable) {
  const ShortcutContext plain;
  ShortcutContext typing;
  typing.text_focus = true;
  ShortcutContext sheet;
  sheet.sheet_open = true;
  ShortcutContext dragging;
  dragging.drag_running = true;
  const struct {
    const char* name;
    std::vector<ShortcutPress> presses;
    ShortcutContext context;
    std::vector<Kind> expected;
  } cases[] = {
      {"text focus", {letter('v'), key(ShortcutKey::Space)}, typing, {}},
      {"sheet open", {key(ShortcutKey::Space)}, sheet, {}},
      {"space", {key(ShortcutKey::Space)}, plain, {Kind::TogglePlay}},
      {"ctrl+a", {letter('a', true)}, plain, {}},
      {"alt+a", {letter('a', false, true)}, plain, {}},
      {"shift+a", {letter('a', false, false, true)}, plain, {Kind::SetTool}},
      {"ctrl+d", {letter('d', true)}, plain, {}},
      {"ctrl+shift+d", {letter('d', true, false, true)}, plain, {Kind::ToggleDiagnostics}},
      {"ctrl+z", {letter('z', true)}, plain, {Kind::Undo}},
      {"ctrl+shift+z", {letter('z', true, false, true)}, plain, {Kind::Redo}},
      {"ctrl+z while dragging", {letter('z', true)}, dragging, {}},
      {"ctrl+shift+z while dragging", {letter('z', true, false, true)}, dragging, {}},
      {"ctrl+b", {letter('b', true)}, plain, {Kind::Split}},
      {"b", {letter('b')}, plain, {Kind::SetTool}},
      {"repeats step once each",
       {key(ShortcutKey::Right), key(ShortcutKey::Right), key(ShortcutKey::Left)},
       plain,
       {Kind::StepBack, Kind::StepForward, Kind::StepForward}},
      {"delete", {key(ShortcutKey::Delete)}, plain, {Kind::DeleteSelected}},
      {"first plain key wins", {letter('m'), letter('f')}, plain, {Kind::Freeze}},
      {"escape", {key(ShortcutKey::Escape)}, plain, {Kind::Escape}},
      {"enter", {key(ShortcutKey::Enter)}, plain, {Kind::Enter}},
      {"e", {letter('e')}, plain, {Kind::SwitchExplain}},
      {"k", {letter('k')}, plain, {Kind::ManualKeyframe}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kinds(route_shortcuts(c.presses, c.context)), c.expected) << c.name;
  }
}

TEST(ShortcutRouting, ExplainKeysWithTheExplainStateOn) {
  ShortcutContext on;
  on.explain = ExplainFacts{true, project::TeamFilter::B};
  on.explain_enabled = true;

  const auto dim = route_shortcuts({letter('d')}, on);
  ASSERT_EQ(kinds(dim), std::vector<Kind>{Kind::ExplainDim});
  EXPECT_FALSE(dim.front().on);
  const auto rings = route_shortcuts({letter('t')}, on);
  ASSERT_EQ(kinds(rings), std::vector<Kind>{Kind::ExplainTeamRings});
  EXPECT_EQ(rings.front().rings, project::TeamFilter::Both);
  EXPECT_EQ(kinds(route_shortcuts({key(ShortcutKey::Escape)}, on)),
            std::vector<Kind>{Kind::ExplainEscape});
  const auto v = route_shortcuts({letter('v')}, on);
  ASSERT_EQ(kinds(v), (std::vector<Kind>{Kind::ExplainOff, Kind::SetTool}));
  EXPECT_EQ(v.back().tool, DrawingToolKind::Select);
  const auto e = route_shortcuts({letter('e')}, on);
  ASSERT_EQ(kinds(e), std::vector<Kind>{Kind::SwitchExplain});
  EXPECT_FALSE(e.front().on);
  // Ctrl keeps the Explain keys out of it.
  EXPECT_TRUE(route_shortcuts({letter('d', true)}, on).empty());

  EXPECT_EQ(next_team_rings(project::TeamFilter::Both), project::TeamFilter::A);
  EXPECT_EQ(next_team_rings(project::TeamFilter::A), project::TeamFilter::B);
  EXPECT_EQ(next_team_rings(project::TeamFilter::Off), project::TeamFilter::A);
}

TEST(ShortcutRouting, LettersComeFromTheLayout) {
  // On an AZERTY layout the key at the US position of Q types "a".
  const auto azerty = [](int k) -> const char* { return k == GLFW_KEY_Q ? "a" : nullptr; };
  const ShortcutPress a = shortcut_press({GLFW_KEY_Q, GLFW_MOD_CONTROL, false}, azerty);
  EXPECT_EQ(a.key, ShortcutKey::Letter);
  EXPECT_EQ(a.letter, 'a');
  EXPECT_TRUE(a.ctrl);
  const ShortcutPress fallback = shortcut_press({GLFW_KEY_M, GLFW_MOD_ALT, true}, nullptr);
  EXPECT_EQ(fallback.letter, 'm');
  EXPECT_TRUE(fallback.alt);
  EXPECT_EQ(shortcut_press({GLFW_KEY_BACKSPACE, 0, false}, nullptr).key, ShortcutKey::Delete);
  EXPECT_EQ(shortcut_press({GLFW_KEY_F5, 0, false}, nullptr).key, ShortcutKey::Other);
}

TEST(Shortcuts, EscapeClearsZonePointsThenThePendingDrawingThenTheTool) {
  AppFixture f;
  KestrovaApp& app = *f.app;
  app.tool = {DrawingToolKind::Zone, std::nullopt};
  app.zone_points = {{0.1f, 0.1f}};
  app.pending_drawing = project::Drawing{};
  app.selected_drawing = project::Uuid::new_v4();
  const auto escape = [&] {
    app.frame_keys = {{GLFW_KEY_ESCAPE, 0, false}};
    app.handle_shortcuts();
  };
  escape();
  EXPECT_TRUE(app.zone_points.empty());
  EXPECT_TRUE(app.pending_drawing);
  escape();
  EXPECT_FALSE(app.pending_drawing);
  EXPECT_EQ(app.tool.kind, DrawingToolKind::Zone);
  escape();
  EXPECT_EQ(app.tool.kind, DrawingToolKind::Select);
  EXPECT_FALSE(app.selected_drawing);
}

TEST(Shortcuts, UndoOnAnEmptyStackChangesNothing) {
  AppFixture f;
  f.add_clip();
  KestrovaApp& app = *f.app;
  app.frame_keys = {{GLFW_KEY_Z, GLFW_MOD_CONTROL, false}};
  app.handle_shortcuts();
  EXPECT_FALSE(app.last_edit);
  EXPECT_TRUE(f.log->seeks.empty());
  EXPECT_TRUE(app.frame_keys.empty());
}

TEST(Shortcuts, SplitFreezeAndMomentUndoInThreeSteps) {
  AppFixture f;
  f.add_clip(project::MediaKind::Video, Ticks(900'000));
  KestrovaApp& app = *f.app;
  const project::Project start = app.project;
  const auto press = [&](std::vector<KeyEvent> keys) {
    app.frame_keys = std::move(keys);
    app.handle_shortcuts();
  };
  for (int i = 0; i < 15; ++i) press({{GLFW_KEY_RIGHT, 0, i > 0}});
  EXPECT_EQ(app.playhead, Ticks::from_frame(15, {25, 1}));
  press({{GLFW_KEY_B, GLFW_MOD_CONTROL, false}});
  press({{GLFW_KEY_F, 0, false}});
  press({{GLFW_KEY_M, 0, false}});
  EXPECT_EQ(app.history.undo_list.size(), 3u);
  EXPECT_EQ(app.project.moments.size(), 1u);
  for (int i = 0; i < 3; ++i) press({{GLFW_KEY_Z, GLFW_MOD_CONTROL, false}});
  EXPECT_TRUE(app.project.moments.empty());
  EXPECT_EQ(std::count_if(app.project.timeline.begin(), app.project.timeline.end(),
                          [](const auto& s) { return s.is_freeze; }),
            0);
  // The whole-clip segment the split added stays; its halves are joined again.
  EXPECT_EQ(app.project.timeline.size(), 1u);
  EXPECT_EQ(app.project.moments, start.moments);
}

}  // namespace
}  // namespace kestrova::app::test
