// The inspector's Explain section (picks with their tags, links, toggles, the people preparation's
// progress or failure, and the kit and repair corrections), the name-tag editor and the player
// menu of the stage.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "app/explain/explain_mode.hpp"
#include "app/kestrova_app.hpp"
#include "app/panels/arrow_controls.hpp"

namespace kestrova::app {

using project::ExplainKind;
using project::TeamFilter;
using project::Ticks;
using project::Uuid;

namespace {

constexpr Rgba kTrack{42, 48, 58};
constexpr Rgba kBar{61, 220, 132};

// A text that reads as a link; true when clicked.
bool link_text(const std::string& label) {
  ImGui::PushStyleColor(ImGuiCol_Text, colors::kAccent.vec());
  ImGui::TextUnformatted(label.c_str());
  ImGui::PopStyleColor();
  const bool clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left);
  if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  return clicked;
}

void weak(const std::string& label) {
  ImGui::PushStyleColor(ImGuiCol_Text, colors::kHint.vec());
  ImGui::TextWrapped("%s", label.c_str());
  ImGui::PopStyleColor();
}

bool small_button(const char* label, bool enabled = true) {
  ImGui::BeginDisabled(!enabled);
  const bool clicked = button(label, {.small = true});
  ImGui::EndDisabled();
  return clicked && enabled;
}

constexpr std::array<PlayerMenuItem, 4> kPlayerMenu = {{
    {"Team A", project::PlayerFix::A},
    {"Team B", project::PlayerFix::B},
    {"Referee or keeper", project::PlayerFix::Official},
    {"Not a player", project::PlayerFix::NotPlayer},
}};

// The animated progress row of the people preparation.
void preparing_players(KestrovaApp& app, std::uint64_t frames) {
  const std::string label = preparing_text(frames);
  ImGui::InvisibleButton("preparing-players", ImVec2(54.0f, 4.0f));
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  list->AddRectFilled(min, max, kTrack.packed(), 2.0f);
  const float bar = 0.32f * 54.0f;
  const float left = min.x + (54.0f - bar) * progress_bar_phase(ImGui::GetTime());
  list->AddRectFilled(ImVec2(left, min.y), ImVec2(left + bar, max.y), kBar.packed(), 2.0f);
  ImGui::SameLine();
  weak(label);
  app.request_repaint_after(std::chrono::milliseconds(50));
}

}  // namespace

std::vector<Uuid> swapped_picks(std::vector<Uuid> picks, std::size_t i, std::size_t j) {
  if (i < picks.size() && j < picks.size()) std::swap(picks[i], picks[j]);
  return picks;
}

std::string preparing_text(std::uint64_t frames) {
  if (frames == 0) return "Preparing players";
  return fmt::format("Preparing players · {} frames", frames);
}

float progress_bar_phase(double seconds) {
  double m = std::fmod(seconds * 1.2, 2.0);
  if (m < 0.0) m += 2.0;
  return static_cast<float>(1.0 - std::fabs(m - 1.0));
}

std::string link_row_text(std::size_t members) {
  if (members == 1) return "Shift-click another player";
  return fmt::format("{} linked players", members);
}

std::string team_rings_text(TeamFilter show) {
  switch (show) {
    case TeamFilter::A:
      return "Team rings · Team A";
    case TeamFilter::B:
      return "Team rings · Team B";
    default:
      return "Team rings";
  }
}

bool team_rings_ticked(TeamFilter show) {
  return show != TeamFilter::Off;
}

ExplainKind team_rings_change(bool ticked) {
  return {ExplainKind::TeamRings{ticked ? TeamFilter::Both : TeamFilter::Off}};
}

std::optional<ExplainKind> tag_commit(const ExplainTagEditor& editor,
                                      const std::optional<std::string>& current, bool escape) {
  if (escape || editor.text == current.value_or("")) return std::nullopt;
  return ExplainKind{ExplainKind::Name{editor.player, editor.text}};
}

std::span<const PlayerMenuItem> player_menu_items() {
  return kPlayerMenu;
}

void KestrovaApp::open_explain_tag(const Uuid& player, const project::ExplainState& state) {
  const auto name = state.names.find(player);
  explain_tag_editor =
      ExplainTagEditor{player, name == state.names.end() ? std::string() : name->second, true};
  // The field asks for the focus when it is drawn next, and takes it the frame after.
  text_focus_settle = std::max(text_focus_settle, kTextFocusSettleFrames + 1);
}

void KestrovaApp::show_explain_tag(Ticks t, const Uuid& player,
                                   const project::ExplainState& state) {
  if (!explain_tag_editor || explain_tag_editor->player != player) return;
  ImGui::SetNextItemWidth(95.0f);
  if (std::exchange(explain_tag_editor->focus, false)) {
    ImGui::SetKeyboardFocusHere();
    text_focus_settle = std::max(text_focus_settle, kTextFocusSettleFrames);
  }
  // The editor's text lives in the application state, so that it survives between frames.
  std::string& text = explain_tag_editor->text;
  ImGui::InputTextWithHint(
      "##explain-tag", "Type a label", text.data(), text.capacity() + 1,
      ImGuiInputTextFlags_CallbackResize,
      [](ImGuiInputTextCallbackData* data) {
        if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
          auto* s = static_cast<std::string*>(data->UserData);
          s->resize(static_cast<std::size_t>(data->BufTextLen));
          data->Buf = s->data();
        }
        return 0;
      },
      &text);
  // Escape reverts and deactivates the field: it closes the editor without recording.
  const bool escape = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
  if (escape && (ImGui::IsItemActive() || ImGui::IsItemDeactivated())) {
    explain_tag_editor.reset();
    return;
  }
  if (ImGui::IsItemDeactivated()) {
    const ExplainTagEditor editor = *std::exchange(explain_tag_editor, std::nullopt);
    const auto name = state.names.find(player);
    const std::optional<std::string> current =
        name == state.names.end() ? std::nullopt : std::optional<std::string>(name->second);
    if (auto kind = tag_commit(editor, current, false)) explain_gestures(t, {std::move(*kind)});
  }
}

void KestrovaApp::show_player_menu(const Uuid& player, Ticks t) {
  for (const PlayerMenuItem& item : player_menu_items()) {
    if (button(std::string(item.label).c_str(), {}, ImVec2(150.0f, 0.0f))) {
      explain_gestures(t, {ExplainKind{ExplainKind::Fix{player, item.team}}});
      explain_menu_player.reset();
      ImGui::CloseCurrentPopup();
    }
  }
}

void KestrovaApp::explain_correction_controls() {
  const auto cancel_row = [&](const char* label) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(label);
    ImGui::SameLine();
    if (small_button("Cancel")) {
      explain_kit_step = {};
      explain_repair_from.reset();
    }
  };
  if (explain_repair_from) {
    cancel_row("Click the correct player for this spotlight.");
  } else if (explain_kit_step.stage == KitPickStep::Stage::Idle) {
    if (link_text("Set kit colours")) explain_kit_step.stage = KitPickStep::Stage::PickTeamA;
    arrow_controls::hover_text("Choose one shirt from each team for this clip");
  } else {
    cancel_row(explain_kit_step.stage == KitPickStep::Stage::PickTeamA
                   ? "Click a player from Team A."
                   : "Click a player from Team B.");
  }
}

void KestrovaApp::explain_inspector() {
  const project::MediaAsset* clip = project.active_clip();
  if (!clip || clip->kind != project::MediaKind::Video) return;
  const Ticks t = playhead_source;
  std::optional<project::ExplainState> state = explain_state(t);
  if (state && !state->enabled) state.reset();
  const ExplainData::Job* job = explain_data.job();
  const bool preparing = job && job->clip == clip->id;
  const std::optional<std::string> error = explain_data.error(clip->id);
  if (!state && !preparing && !error) return;

  text("Explain", Family::Barlow, 15.0f, colors::kText);
  if (error) {
    ImGui::PushStyleColor(ImGuiCol_Text, colors::kRed.vec());
    ImGui::TextWrapped("%s", error->c_str());
    ImGui::PopStyleColor();
    if (small_button("Retry")) {
      explain_data.clear_error(clip->id);
      request_repaint_after(std::chrono::nanoseconds(0));
    }
  } else if (preparing) {
    preparing_players(*this, job->progress);
  }
  if (!state) {
    ImGui::Separator();
    return;
  }

  if (explain_repair_from) {
    const Uuid from = *explain_repair_from;
    const bool picked =
        std::find(state->picks.begin(), state->picks.end(), from) != state->picks.end();
    const bool linked = std::any_of(state->links.begin(), state->links.end(), [&](const auto& g) {
      return std::find(g.members.begin(), g.members.end(), from) != g.members.end();
    });
    if (!picked && !linked) explain_repair_from.reset();
  }

  const project::ExplainShot* shot = explain_shot(t);
  if (state->picks.empty() && state->links.empty()) {
    weak("Click to spotlight. Shift-click to link players.");
  }
  for (std::size_t i = 0; i < state->picks.size(); ++i) {
    const Uuid player = state->picks[i];
    ImGui::PushID(player.to_string().c_str());
    if (explain_tag_editor && explain_tag_editor->player == player) {
      show_explain_tag(t, player, *state);
    } else {
      const auto name = state->names.find(player);
      if (link_text(name == state->names.end() ? std::string("Add tag") : name->second)) {
        open_explain_tag(player, *state);
      }
      arrow_controls::hover_text("Edit the label");
    }
    ImGui::SameLine();
    if (small_button("↑", i > 0)) {
      explain_gestures(t, {ExplainKind{ExplainKind::Order{swapped_picks(state->picks, i - 1, i)}}});
    }
    arrow_controls::hover_text("Move up");
    ImGui::SameLine();
    if (small_button("↓", i + 1 < state->picks.size())) {
      explain_gestures(t, {ExplainKind{ExplainKind::Order{swapped_picks(state->picks, i, i + 1)}}});
    }
    arrow_controls::hover_text("Move down");
    ImGui::SameLine();
    if (small_button("×")) explain_gestures(t, {ExplainKind{ExplainKind::Unpick{player}}});
    arrow_controls::hover_text("Remove spotlight");
    if (shot && state->check_at(*shot, player, t)) {
      if (small_button("Check")) {
        pause();
        explain_repair_from = player;
      }
      arrow_controls::hover_text("These players crossed. Choose which one to follow.");
    }
    ImGui::PopID();
  }
  for (const project::LinkGroup& group : state->links) {
    ImGui::PushID(group.id.to_string().c_str());
    ImGui::AlignTextToFramePadding();
    ImGui::PushStyleColor(ImGuiCol_Text, colors::kHint.vec());
    ImGui::TextUnformatted(link_row_text(group.members.size()).c_str());
    ImGui::PopStyleColor();
    ImGui::SameLine();
    if (small_button("×")) explain_gestures(t, {ExplainKind{ExplainKind::Unlink{group.id}}});
    arrow_controls::hover_text("Remove link");
    ImGui::PopID();
  }

  bool rings = team_rings_ticked(state->team_rings);
  const std::string rings_label = team_rings_text(state->team_rings) + "###explain-rings";
  if (ImGui::Checkbox(rings_label.c_str(), &rings)) {
    explain_gestures(t, {team_rings_change(rings)});
  }
  arrow_controls::hover_text("T cycles between Team A, Team B and both");
  bool dim = state->dim;
  if (ImGui::Checkbox("Dim others", &dim)) {
    explain_gestures(t, {ExplainKind{ExplainKind::Dim{dim}}});
  }
  arrow_controls::hover_text("D");
  bool keep = state->keep;
  if (ImGui::Checkbox("Keep picks while playing", &keep)) {
    explain_gestures(t, {ExplainKind{ExplainKind::Keep{keep}}});
  }
  explain_correction_controls();
  ImGui::Separator();
}

}  // namespace kestrova::app
