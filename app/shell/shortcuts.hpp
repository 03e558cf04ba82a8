// Keyboard shortcuts as a plain decision: this frame's presses and the facts that matter become an
// ordered list of actions, which the application then applies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/input.hpp"
#include "project/explain_events.hpp"

namespace kestrova::app {

enum class DrawingToolKind : std::uint8_t;

enum class ShortcutKey : std::uint8_t { Other, Space, Left, Right, Delete, Escape, Enter, Letter };

// One press or auto-repeat, with the modifiers it came with (Command and Control are both Ctrl
// here, Option is Alt). Letters are the lower-case characters of the user's layout.
struct ShortcutPress {
  ShortcutKey key = ShortcutKey::Other;
  char letter = 0;
  bool ctrl = false;
  bool alt = false;
  bool shift = false;

  bool operator==(const ShortcutPress&) const = default;
};

// The Explain state at the playhead, when there is one with Explain switched on.
struct ExplainFacts {
  bool dim = false;
  project::TeamFilter rings = project::TeamFilter::Both;
};

struct ShortcutContext {
  bool text_focus = false;
  bool sheet_open = false;
  bool drag_running = false;  // a drag on the stage is changing a drawing
  std::optional<ExplainFacts> explain;
  bool explain_enabled = false;
};

enum class ShortcutActionKind : std::uint8_t {
  TogglePlay,
  StepBack,
  StepForward,
  ToggleDiagnostics,
  Undo,
  Redo,
  Split,
  DeleteSelected,
  ExplainDim,
  ExplainTeamRings,
  ExplainEscape,
  ExplainOff,
  SwitchExplain,
  SetTool,
  Freeze,
  MarkIn,
  MarkOut,
  MarkMoment,
  RecordingNotice,
  ManualKeyframe,
  Escape,
  Enter,
};

struct ShortcutAction {
  ShortcutActionKind kind = ShortcutActionKind::TogglePlay;
  bool on = false;                                        // ExplainDim, SwitchExplain
  project::TeamFilter rings = project::TeamFilter::Both;  // ExplainTeamRings
  DrawingToolKind tool{};                                 // SetTool

  bool operator==(const ShortcutAction&) const = default;
};

// The team rings after `show`: Both, A, B, Both; Off goes to A.
project::TeamFilter next_team_rings(project::TeamFilter show);

std::vector<ShortcutAction> route_shortcuts(const std::vector<ShortcutPress>& presses,
                                            const ShortcutContext& context);

// A recorded key as a shortcut press; `key_name` gives the layout's character of a key (GLFW's
// key name), null when it has none.
ShortcutPress shortcut_press(const KeyEvent& event, const char* (*key_name)(int key));

}  // namespace kestrova::app
