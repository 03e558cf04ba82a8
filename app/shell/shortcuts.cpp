#include "app/shell/shortcuts.hpp"

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "app/kestrova_app.hpp"

namespace kestrova::app {

namespace {

using Kind = ShortcutActionKind;

bool plain(const ShortcutPress& p) {
  return !p.ctrl && !p.alt;
}

ShortcutAction act(Kind kind) {
  ShortcutAction action;
  action.kind = kind;
  return action;
}

ShortcutAction tool_action(DrawingToolKind tool) {
  ShortcutAction action = act(Kind::SetTool);
  action.tool = tool;
  return action;
}

struct PlainKey {
  ShortcutKey key;
  char letter;
};

}  // namespace

project::TeamFilter next_team_rings(project::TeamFilter show) {
  switch (show) {
    case project::TeamFilter::Both:
      return project::TeamFilter::A;
    case project::TeamFilter::A:
      return project::TeamFilter::B;
    case project::TeamFilter::B:
      return project::TeamFilter::Both;
    case project::TeamFilter::Off:
      return project::TeamFilter::A;
  }
  return project::TeamFilter::A;
}

std::vector<ShortcutAction> route_shortcuts(const std::vector<ShortcutPress>& presses,
                                            const ShortcutContext& context) {
  std::vector<ShortcutAction> actions;
  if (context.text_focus || context.sheet_open || presses.empty()) return actions;
  const auto pressed = [&](auto&& test) {
    return std::any_of(presses.begin(), presses.end(), test);
  };
  const auto letter_with = [&](char c, auto&& mods) {
    return pressed([&](const ShortcutPress& p) {
      return p.key == ShortcutKey::Letter && p.letter == c && mods(p);
    });
  };
  const auto plain_key = [&](PlainKey k) {
    return pressed([&](const ShortcutPress& p) {
      return plain(p) && p.key == k.key && (k.key != ShortcutKey::Letter || p.letter == k.letter);
    });
  };

  // Any modifiers; the arrows step once per press, repeats included.
  if (pressed([](const ShortcutPress& p) { return p.key == ShortcutKey::Space; })) {
    actions.push_back(act(Kind::TogglePlay));
  }
  for (const ShortcutPress& p : presses) {
    if (p.key == ShortcutKey::Left) actions.push_back(act(Kind::StepBack));
  }
  for (const ShortcutPress& p : presses) {
    if (p.key == ShortcutKey::Right) actions.push_back(act(Kind::StepForward));
  }

  // With Ctrl.
  if (letter_with('d', [](const ShortcutPress& p) { return p.ctrl && p.shift; })) {
    actions.push_back(act(Kind::ToggleDiagnostics));
  }
  if (!context.drag_running) {
    if (letter_with('z', [](const ShortcutPress& p) { return p.ctrl && !p.shift; })) {
      actions.push_back(act(Kind::Undo));
    }
    if (letter_with('z', [](const ShortcutPress& p) { return p.ctrl && p.shift; })) {
      actions.push_back(act(Kind::Redo));
    }
  }
  if (letter_with('b', [](const ShortcutPress& p) { return p.ctrl; })) {
    actions.push_back(act(Kind::Split));
  }

  if (pressed([](const ShortcutPress& p) { return p.key == ShortcutKey::Delete; })) {
    actions.push_back(act(Kind::DeleteSelected));
  }

  // Explain keys.
  if (context.explain) {
    if (plain_key({ShortcutKey::Letter, 'd'})) {
      ShortcutAction dim = act(Kind::ExplainDim);
      dim.on = !context.explain->dim;
      actions.push_back(dim);
      return actions;
    }
    if (plain_key({ShortcutKey::Letter, 't'})) {
      ShortcutAction rings = act(Kind::ExplainTeamRings);
      rings.rings = next_team_rings(context.explain->rings);
      actions.push_back(rings);
      return actions;
    }
    if (plain_key({ShortcutKey::Escape, 0})) {
      actions.push_back(act(Kind::ExplainEscape));
      return actions;
    }
    for (const char c : std::string_view("vahslzpxb")) {
      if (plain_key({ShortcutKey::Letter, c})) {
        actions.push_back(act(Kind::ExplainOff));
        break;
      }
    }
  }

  // Plain keys: the first of the list that was pressed.
  struct Rule {
    PlainKey key;
    ShortcutAction action;
  };
  ShortcutAction switch_explain = act(Kind::SwitchExplain);
  switch_explain.on = !context.explain_enabled;
  const std::array<Rule, 20> rules = {{
      {{ShortcutKey::Letter, 'e'}, switch_explain},
      {{ShortcutKey::Letter, 'v'}, tool_action(DrawingToolKind::Select)},
      {{ShortcutKey::Letter, 'a'}, tool_action(DrawingToolKind::Pass)},
      {{ShortcutKey::Letter, 'd'}, tool_action(DrawingToolKind::Run)},
      {{ShortcutKey::Letter, 'h'}, tool_action(DrawingToolKind::Through)},
      {{ShortcutKey::Letter, 's'}, tool_action(DrawingToolKind::Spotlight)},
      {{ShortcutKey::Letter, 'l'}, tool_action(DrawingToolKind::PlayerLine)},
      {{ShortcutKey::Letter, 'z'}, tool_action(DrawingToolKind::Zone)},
      {{ShortcutKey::Letter, 'p'}, tool_action(DrawingToolKind::Pen)},
      {{ShortcutKey::Letter, 't'}, tool_action(DrawingToolKind::Text)},
      {{ShortcutKey::Letter, 'x'}, tool_action(DrawingToolKind::Zoom)},
      {{ShortcutKey::Letter, 'b'}, tool_action(DrawingToolKind::Ball)},
      {{ShortcutKey::Letter, 'f'}, act(Kind::Freeze)},
      {{ShortcutKey::Letter, 'i'}, act(Kind::MarkIn)},
      {{ShortcutKey::Letter, 'o'}, act(Kind::MarkOut)},
      {{ShortcutKey::Letter, 'm'}, act(Kind::MarkMoment)},
      {{ShortcutKey::Letter, 'r'}, act(Kind::RecordingNotice)},
      {{ShortcutKey::Letter, 'k'}, act(Kind::ManualKeyframe)},
      {{ShortcutKey::Escape, 0}, act(Kind::Escape)},
      {{ShortcutKey::Enter, 0}, act(Kind::Enter)},
  }};
  for (const Rule& rule : rules) {
    if (plain_key(rule.key)) {
      actions.push_back(rule.action);
      break;
    }
  }
  return actions;
}

ShortcutPress shortcut_press(const KeyEvent& event, const char* (*key_name)(int key)) {
  ShortcutPress press;
  press.ctrl = (event.mods & (GLFW_MOD_CONTROL | GLFW_MOD_SUPER)) != 0;
  press.alt = (event.mods & GLFW_MOD_ALT) != 0;
  press.shift = (event.mods & GLFW_MOD_SHIFT) != 0;
  switch (event.key) {
    case GLFW_KEY_SPACE:
      press.key = ShortcutKey::Space;
      return press;
    case GLFW_KEY_LEFT:
      press.key = ShortcutKey::Left;
      return press;
    case GLFW_KEY_RIGHT:
      press.key = ShortcutKey::Right;
      return press;
    case GLFW_KEY_DELETE:
    case GLFW_KEY_BACKSPACE:
      press.key = ShortcutKey::Delete;
      return press;
    case GLFW_KEY_ESCAPE:
      press.key = ShortcutKey::Escape;
      return press;
    case GLFW_KEY_ENTER:
    case GLFW_KEY_KP_ENTER:
      press.key = ShortcutKey::Enter;
      return press;
    default:
      break;
  }
  const char* name = key_name ? key_name(event.key) : nullptr;
  if (name && name[0] != '\0' && name[1] == '\0' &&
      std::isalpha(static_cast<unsigned char>(name[0]))) {
    press.key = ShortcutKey::Letter;
    press.letter = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
  } else if (!name && event.key >= GLFW_KEY_A && event.key <= GLFW_KEY_Z) {
    // Without a layout to ask, the key's own letter.
    press.key = ShortcutKey::Letter;
    press.letter = static_cast<char>('a' + (event.key - GLFW_KEY_A));
  }
  return press;
}

namespace {

const char* layout_key_name(int key) {
  if (glfwGetCurrentContext() == nullptr) return nullptr;
  return glfwGetKeyName(key, 0);
}

}  // namespace

void KestrovaApp::handle_shortcuts() {
  std::vector<ShortcutPress> presses;
  for (const KeyEvent& event : std::exchange(frame_keys, {})) {
    presses.push_back(shortcut_press(event, layout_key_name));
  }
  ShortcutContext context;
  // A field given the focus by an earlier event counts as focused while it takes it.
  context.text_focus = (ImGui::GetCurrentContext() != nullptr && ImGui::GetIO().WantTextInput) ||
                       text_focus_pending();
  context.sheet_open = youtube_sheet.open || export_sheet.open;
  context.drag_running = drag_edit.has_value();
  if (presses.empty()) return;
  if (const auto state = explain_state(playhead_source); state && state->enabled) {
    context.explain = ExplainFacts{state->dim, state->team_rings};
  }
  context.explain_enabled = explain_enabled();
  apply_shortcuts(route_shortcuts(presses, context));
}

void KestrovaApp::apply_shortcuts(const std::vector<ShortcutAction>& actions) {
  for (const ShortcutAction& action : actions) {
    switch (action.kind) {
      case Kind::TogglePlay:
        set_playing(!playing);
        break;
      case Kind::StepBack:
        step_frame(-1);
        break;
      case Kind::StepForward:
        step_frame(1);
        break;
      case Kind::ToggleDiagnostics:
        show_diagnostics = !show_diagnostics;
        break;
      case Kind::Undo:
        undo();
        break;
      case Kind::Redo:
        redo();
        break;
      case Kind::Split:
        split_timeline_at_playhead();
        break;
      case Kind::DeleteSelected:
        delete_selected();
        break;
      case Kind::ExplainDim:
        explain_gestures(playhead_source,
                         {project::ExplainKind{project::ExplainKind::Dim{action.on}}});
        break;
      case Kind::ExplainTeamRings:
        explain_gestures(playhead_source,
                         {project::ExplainKind{project::ExplainKind::TeamRings{action.rings}}});
        break;
      case Kind::ExplainOff:
        switch_explain(false);
        break;
      case Kind::ExplainEscape:
        reset_explain_interaction();
        explain_gestures(playhead_source, {project::ExplainKind{project::ExplainKind::Clear{}}});
        break;
      case Kind::SwitchExplain:
        switch_explain(action.on);
        request_repaint_after(std::chrono::nanoseconds(0));
        break;
      case Kind::SetTool:
        tool = {action.tool, std::nullopt};
        break;
      case Kind::Freeze:
        add_freeze_frame();
        break;
      case Kind::MarkIn:
        mark_in = playhead_source;
        break;
      case Kind::MarkOut:
        mark_out = playhead_source;
        break;
      case Kind::MarkMoment:
        mark_moment();
        break;
      case Kind::RecordingNotice:
        show_recording_notice = true;
        break;
      case Kind::ManualKeyframe:
        add_manual_keyframe_selected();
        break;
      case Kind::Escape:
        if (!zone_points.empty()) {
          zone_points.clear();
        } else if (pending_drawing) {
          pending_drawing.reset();
        } else {
          tool = {DrawingToolKind::Select, std::nullopt};
          selected_drawing.reset();
        }
        break;
      case Kind::Enter:
        if (tool.kind == DrawingToolKind::Zone) finish_zone_polygon();
        break;
    }
  }
}

}  // namespace kestrova::app
