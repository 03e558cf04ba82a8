// The top bar (title, project name, save state, Open Project, undo and redo, Export and Record)
// and the banner shown while the video tools are missing.
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <fmt/format.h>

#include "app/kestrova_app.hpp"

namespace kestrova::app {

SaveState save_state(const KestrovaApp& app) {
  if (app.project_ok && !app.access.writable()) return {"Read-only", colors::kMuted};
  if (app.save_error) return {fmt::format("Save err: {}", *app.save_error), colors::kRed};
  if (app.history.dirty) return {"Unsaved…", colors::kMuted};
  return {"Saved", colors::kMuted};
}

namespace {

float button_width(const char* label, bool small) {
  const float padding = small ? 6.0f : ImGui::GetStyle().FramePadding.x;
  return ImGui::CalcTextSize(label).x + padding * 2.0f;
}

}  // namespace

void KestrovaApp::show_top_bar() {
  ImGui::AlignTextToFramePadding();
  ImGui::PushFont(font(Family::Barlow, 20.0f));
  ImGui::PushStyleColor(ImGuiCol_Text, colors::kAccent.vec());
  ImGui::TextUnformatted("KESTROVA");
  ImGui::PopStyleColor();
  ImGui::PopFont();
  vertical_separator();

  ImGui::BeginDisabled(!project_ok);
  ImGui::SetNextItemWidth(180.0f);
  if (ImGui::InputText("##project_name", &project.name)) mark_changed();
  ImGui::EndDisabled();

  ImGui::SameLine();
  const SaveState state = save_state(*this);
  ImGui::AlignTextToFramePadding();
  text(state.text, Family::Proportional, 11.5f, state.color);

  ImGui::SameLine(0.0f, ImGui::GetStyle().ItemSpacing.x + 8.0f);
  if (button("Open Project", {.small = true})) folder_picker.start("Open Project", repaint);

  ImGui::SameLine();
  ImGui::BeginDisabled(history.undo_list.empty());
  if (button("Undo")) undo();
  ImGui::EndDisabled();
  ImGui::SameLine();
  ImGui::BeginDisabled(history.redo_list.empty());
  if (button("Redo")) redo();
  ImGui::EndDisabled();

  const char* kExport = "Export";
  const char* kRecord = "● Record (R)";
  const float right = ImGui::GetWindowContentRegionMax().x;
  const float total = button_width(kRecord, false) + 6.0f + button_width(kExport, false);
  ImGui::SameLine(std::max(ImGui::GetCursorPosX(), right - total));
  if (button(kRecord, {.fill = colors::kRed, .text = colors::kText})) show_recording_notice = true;
  ImGui::SameLine(0.0f, 6.0f);
  if (button(kExport, {.accent = true})) export_sheet.open = true;
}

void KestrovaApp::show_deps_warning() {
  ImGui::AlignTextToFramePadding();
  ImGui::PushStyleColor(ImGuiCol_Text, colors::kRed.vec());
  ImGui::TextUnformatted(
      "Kestrova couldn't start its video tools. Reinstall Kestrova or install FFmpeg.");
  ImGui::PopStyleColor();
  ImGui::SameLine();
  if (button("Re-check", {.small = true})) recheck_deps(media::DepsStatus::detect());
  ImGui::SameLine();
  if (button("Dismiss", {.small = true})) show_deps_banner = false;
}

void KestrovaApp::show_read_only_banner() {
  ImGui::AlignTextToFramePadding();
  ImGui::PushStyleColor(ImGuiCol_Text, colors::kRed.vec());
  ImGui::TextUnformatted(access.read_only.value_or("").c_str());
  ImGui::PopStyleColor();
}

void KestrovaApp::recheck_deps(const media::DepsStatus& found) {
  deps = found;
  show_deps_banner = !(deps.ffmpeg.available && deps.ffprobe.available);
}

void KestrovaApp::undo() {
  if (!history.undo(project)) return;
  last_edit = now();
  refresh_timeline();
}

void KestrovaApp::redo() {
  if (!history.redo(project)) return;
  last_edit = now();
  refresh_timeline();
}

void KestrovaApp::open_project(const std::filesystem::path& root) {
  if (!import_cancels.empty()) {
    set_toast("Finish or cancel the current imports before switching projects");
    return;
  }
  if (!save_project()) return;
  auto loaded = project::ProjectFolder::load(root);
  if (!loaded) {
    set_toast(open_failure_text(project::ProjectFolder{root}, loaded.error()));
    return;
  }
  if (track_cancel) {
    track_cancel->store(true);
    // Whatever the old job still sends goes to a channel nobody reads.
    std::tie(track_tx, track_rx) = job_channel<TrackMsg>(repaint);
  }
  end_track_job();
  // The old folder's lock goes first: opening the same folder again must find it free.
  access = {};
  folder = std::move(loaded->folder);
  project = std::move(loaded->project);
  project_ok = true;
  access = claim_project(folder, project);
  save_error.reset();
  close_refused = false;
  history = {};
  mark_interrupted_imports();
  clear_thumbnails();
  load_active_clip();
  start_legacy_ball_migration();
  set_toast("Loaded project");
}

}  // namespace kestrova::app
