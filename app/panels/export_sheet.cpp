// The export sheet's rules: range, output file and the choice handed to the export start.
#include "app/panels/export_sheet.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "app/kestrova_app.hpp"
#include "app/shell/theme.hpp"
#include "media/process.hpp"
#include "media/text.hpp"

namespace kestrova::app {

namespace fs = std::filesystem;
using project::Ticks;

namespace {

constexpr Ticks kShortestExport{90'000};

std::string trimmed(const std::string& text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  auto first = std::find_if_not(text.begin(), text.end(), blank);
  auto last = std::find_if_not(text.rbegin(), text.rend(), blank).base();
  return first < last ? std::string(first, last) : std::string();
}

}  // namespace

std::vector<project::Moment> clip_moments(const project::MediaAsset& clip,
                                          std::span<const project::Moment> moments) {
  std::vector<project::Moment> out;
  for (const project::Moment& moment : moments) {
    if (moment.clip_id == clip.id) out.push_back(moment);
  }
  return out;
}

ExportRange export_range(const project::MediaAsset& clip, std::span<const project::Moment> moments,
                         const std::optional<project::TimeRange>& marked,
                         std::optional<std::size_t> range_choice) {
  const std::vector<project::Moment> own = clip_moments(clip, moments);
  if (range_choice && *range_choice < own.size()) {
    const project::Moment& moment = own[*range_choice];
    return {fmt::format("Moment: {} ({} - {})", moment.name, moment.range.start.format_mm_ss(),
                        moment.range.end.format_mm_ss()),
            moment.range};
  }
  if (marked) {
    return {fmt::format("Marked In/Out ({} - {})", marked->start.format_mm_ss(),
                        marked->end.format_mm_ss()),
            *marked};
  }
  return {fmt::format("Full clip (00:00 - {})", clip.duration.format_mm_ss()),
          {Ticks(0), std::max(clip.duration, kShortestExport)}};
}

std::string export_base_name(const std::string& typed) {
  std::string name = trimmed(typed);
  return name.empty() ? std::string("analysis_export") : name;
}

std::optional<std::string> export_name_problem(const std::string& typed) {
  const std::string name = export_base_name(typed);
  if (name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    return std::string("The file name must not contain \"/\" or be \".\" or \"..\".");
  }
  return std::nullopt;
}

fs::path default_export_folder(const std::optional<std::string>& home) {
  const fs::path videos = videos_folder(home);
  std::error_code ec;
  if (fs::is_directory(videos, ec)) return videos;
  return fs::path(home.value_or("."));
}

std::optional<ExportChoice> export_choice(const ExportSheetState& sheet,
                                          const project::MediaAsset& clip,
                                          std::span<const project::Moment> moments,
                                          const std::optional<project::TimeRange>& marked) {
  if (export_name_problem(sheet.file_name)) return std::nullopt;
  const bool master = sheet.preset == exporter::ExportPreset::Master;
  ExportChoice choice;
  choice.output = sheet.folder /
                  fmt::format("{}.{}", export_base_name(sheet.file_name), master ? "mov" : "mp4");
  choice.range = export_range(clip, moments, marked, sheet.range_choice).range;
  if (!sheet.match_source_fps) choice.fps = project::FrameRate{sheet.fps, 1};
  choice.match_source_resolution = sheet.match_source_resolution;
  choice.codec = sheet.codec;
  choice.quality = sheet.quality;
  choice.preset = sheet.preset;
  return choice;
}

std::optional<std::string> reduced_size_note(const ExportSheetState& sheet,
                                             const project::MediaAsset& clip) {
  const bool own_size =
      sheet.preset == exporter::ExportPreset::Master ||
      (sheet.preset == exporter::ExportPreset::YouTube && sheet.match_source_resolution);
  if (!own_size) return std::nullopt;
  const project::FrameRate fps =
      sheet.match_source_fps ? clip.fps : project::FrameRate{sheet.fps, 1};
  const exporter::OutputSize wanted{exporter::make_even(clip.width),
                                    exporter::make_even(clip.height)};
  const exporter::OutputSize size = exporter::output_size(
      sheet.preset, sheet.match_source_resolution, sheet.codec, fps, clip.width, clip.height);
  if (size == wanted) return std::nullopt;
  return fmt::format("Exports at {}x{}, the largest size that renders and plays", size.width,
                     size.height);
}

PresetShape preset_shape(exporter::ExportPreset preset) {
  switch (preset) {
    case exporter::ExportPreset::Vertical:
      return {27.0f, 48.0f, "9:16"};
    case exporter::ExportPreset::Square:
      return {42.0f, 42.0f, "1:1"};
    case exporter::ExportPreset::YouTube:
    case exporter::ExportPreset::Master:
      break;
  }
  return {64.0f, 36.0f, "16:9"};
}

std::vector<std::string> reveal_command(const fs::path& saved) {
  std::error_code ec;
  fs::path folder = fs::absolute(saved, ec).parent_path();
  if (ec || folder.empty()) folder = fs::current_path(ec) / saved.parent_path();
  return {"xdg-open", folder.native()};
}

void reveal_in_file_manager(const fs::path& saved) {
  const std::vector<std::string> argv = reveal_command(saved);
  media::Command command(argv.front());
  for (std::size_t i = 1; i < argv.size(); ++i) command.arg(argv[i]);
  auto child = media::Child::spawn(command);
  if (!child) {
    spdlog::warn("could not start {}: {}", argv.front(), child.error().message());
    return;
  }
  // Dropping the handle would kill the file manager's launcher; a waiter reaps it instead.
  try {
    std::thread([child = std::move(*child)]() mutable { (void)child.wait(); }).detach();
  } catch (const std::system_error& e) {
    spdlog::warn("could not wait for {}: {}", argv.front(), e.what());
  }
}

namespace {

const ImVec2 kSheetSize{540.0f, 490.0f};
// Captions and hints: the small text size the font atlas holds.
constexpr float kSmallText = 11.5f;

void caption(std::string_view label) {
  text(label, Family::Proportional, kSmallText, colors::kHint);
}

constexpr const char* kPresetLabels[] = {"YouTube (1920x1080 · 16:9)",
                                         "Reels / TikTok / Shorts (1080x1920 · 9:16)",
                                         "Square (1080x1080 · 1:1)", "Master ProRes 422 (.mov)"};

void preview_box(exporter::ExportPreset preset) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 size(140.0f, 108.0f);
  ImGui::Dummy(size);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(at, ImVec2(at.x + size.x, at.y + size.y), colors::kDeep.packed(), 6.0f);
  const PresetShape shape = preset_shape(preset);
  const ImVec2 centre(at.x + size.x / 2, at.y + size.y / 2);
  draw->AddRect(ImVec2(centre.x - shape.width / 2, centre.y - shape.height / 2),
                ImVec2(centre.x + shape.width / 2, centre.y + shape.height / 2),
                colors::kAccent.packed(), 6.0f, ImDrawFlags_None, 1.5f);
  ImFont* barlow = font(Family::Barlow, 16.0f);
  const ImVec2 label = barlow->CalcTextSizeA(16.0f, 1e9f, 0.0f, shape.label);
  draw->AddText(barlow, 16.0f, ImVec2(centre.x - label.x / 2, centre.y - label.y / 2),
                colors::kText.packed(), shape.label);
}

template <class E>
void radio(const char* label, E& value, E option) {
  if (ImGui::RadioButton(label, value == option)) value = option;
}

}  // namespace

std::optional<ExportAnswer> show_export_sheet(ExportSheetState& sheet,
                                              const project::MediaAsset* clip,
                                              std::span<const project::Moment> moments,
                                              const std::optional<project::TimeRange>& marked,
                                              const ExportSheetHooks& hooks) {
  if (!sheet.open) return std::nullopt;
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowPos(ImVec2(display.x / 2, display.y / 2), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(kSheetSize, ImGuiCond_Always);
  std::optional<ExportAnswer> answer;
  bool keep_open = true;
  // Tighter rows than the panels', so that the settings and the saved file fit the fixed size.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8.0f, 4.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(8.0f, 3.0f));
  if (ImGui::Begin("Export Video", &keep_open,
                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                       ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings)) {
    if (!clip) {
      ImGui::TextUnformatted("Import and select a clip first before exporting.");
    } else {
      const std::vector<project::Moment> own = clip_moments(*clip, moments);
      caption("Range");
      ImGui::SetNextItemWidth(480.0f);
      const ExportRange range = export_range(*clip, moments, marked, sheet.range_choice);
      if (ImGui::BeginCombo("##export_range_combo", range.text.c_str())) {
        if (ImGui::Selectable("Marked In/Out (or Full Clip)", !sheet.range_choice)) {
          sheet.range_choice.reset();
        }
        for (std::size_t i = 0; i < own.size(); ++i) {
          const std::string label =
              fmt::format("{} ({} - {})##moment{}", own[i].name, own[i].range.start.format_mm_ss(),
                          own[i].range.end.format_mm_ss(), i);
          if (ImGui::Selectable(label.c_str(), sheet.range_choice == i)) sheet.range_choice = i;
        }
        ImGui::EndCombo();
      }

      ImGui::Dummy(ImVec2(0, 8));
      ImGui::BeginGroup();
      caption("Preset");
      for (int i = 0; i < 4; ++i) {
        radio(kPresetLabels[i], sheet.preset, static_cast<exporter::ExportPreset>(i));
      }
      ImGui::EndGroup();
      ImGui::SameLine(0.0f, 16.0f);
      preview_box(sheet.preset);

      const bool master = sheet.preset == exporter::ExportPreset::Master;
      ImGui::Dummy(ImVec2(0, 6));
      if (sheet.preset == exporter::ExportPreset::YouTube) {
        ImGui::Checkbox(
            fmt::format("Match source resolution ({}x{})", clip->width, clip->height).c_str(),
            &sheet.match_source_resolution);
      }
      if (const auto note = reduced_size_note(sheet, *clip)) {
        text(*note, Family::Proportional, kSmallText, colors::kMuted);
      }
      ImGui::Checkbox(fmt::format("Match source FPS ({:.2f} fps)", clip->fps.as_f64()).c_str(),
                      &sheet.match_source_fps);
      if (!sheet.match_source_fps) {
        ImGui::SameLine();
        ImGui::SetNextItemWidth(110.0f);
        int fps = static_cast<int>(sheet.fps);
        if (ImGui::InputInt("##export_fps", &fps)) {
          sheet.fps = static_cast<std::uint32_t>(std::clamp(fps, 24, 60));
        }
        ImGui::SameLine();
        ImGui::TextUnformatted("fps");
      }
      if (!master) {
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted("Codec:");
        ImGui::SameLine();
        radio("H.264", sheet.codec, exporter::ExportCodec::H264);
        ImGui::SameLine();
        radio("HEVC", sheet.codec, exporter::ExportCodec::Hevc);
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted("Quality:");
        ImGui::SameLine();
        radio("Good", sheet.quality, exporter::ExportQuality::Good);
        ImGui::SameLine();
        radio("High", sheet.quality, exporter::ExportQuality::High);
        ImGui::SameLine();
        radio("Best", sheet.quality, exporter::ExportQuality::Best);
      }

      ImGui::Dummy(ImVec2(0, 6));
      ImGui::AlignTextToFramePadding();
      ImGui::TextUnformatted("File name:");
      ImGui::SameLine();
      ImGui::SetNextItemWidth(240.0f);
      ImGui::InputText("##export_file_name", &sheet.file_name);
      ImGui::SameLine();
      ImGui::TextUnformatted(master ? ".mov" : ".mp4");
      const std::optional<std::string> name_problem = export_name_problem(sheet.file_name);
      if (name_problem) text(*name_problem, Family::Proportional, kSmallText, colors::kRed);

      ImGui::AlignTextToFramePadding();
      ImGui::TextUnformatted("Folder:");
      ImGui::SameLine();
      text(media::utf8_lossy(sheet.folder.native()), Family::Proportional, kSmallText,
           colors::kMuted);
      ImGui::SameLine();
      ImGui::BeginDisabled(hooks.choosing_folder);
      if (button("Choose...", {.small = true}) && hooks.choose_folder) {
        hooks.choose_folder(sheet.folder);
      }
      ImGui::EndDisabled();
      ImGui::Separator();

      if (sheet.exporting) {
        ImGui::ProgressBar(std::clamp(sheet.progress, 0.0f, 1.0f), ImVec2(-1.0f, 0.0f));
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(sheet.status.c_str());
        ImGui::SameLine();
        if (button("Cancel Export")) answer = ExportCancel{};
      } else {
        if (sheet.error) {
          ImGui::PushStyleColor(ImGuiCol_Text, colors::kRed.vec());
          ImGui::TextWrapped("%s", sheet.error->c_str());
          ImGui::PopStyleColor();
        }
        if (sheet.last_exported) {
          ImGui::AlignTextToFramePadding();
          ImGui::TextUnformatted("Saved:");
          ImGui::SameLine();
          text(media::utf8_lossy(sheet.last_exported->native()), Family::Proportional, kSmallText,
               colors::kAccent);
          ImGui::SameLine();
          if (button("Reveal in file manager", {.small = true}) && hooks.reveal) {
            hooks.reveal(*sheet.last_exported);
          }
        }
        ImGui::BeginDisabled(name_problem.has_value());
        if (button("Export Video", {.accent = true})) {
          if (auto choice = export_choice(sheet, *clip, moments, marked)) answer = *choice;
        }
        ImGui::EndDisabled();
        ImGui::SameLine();
        if (button("Close")) keep_open = false;
      }
    }
  }
  ImGui::End();
  ImGui::PopStyleVar(2);
  if (!keep_open) sheet.open = false;
  return answer;
}

}  // namespace kestrova::app

namespace kestrova::app {

void KestrovaApp::show_export_sheet_window() {
  if (auto picked = export_folder_picker.poll()) {
    if (auto* chosen = std::get_if<pick::Folder>(&*picked)) {
      export_sheet.folder = chosen->path;
    } else if (auto* unavailable = std::get_if<pick::Unavailable>(&*picked)) {
      set_toast(unavailable->message);
    }
  }
  std::optional<project::TimeRange> marked;
  if (mark_in && mark_out && *mark_in < *mark_out) marked = project::TimeRange{*mark_in, *mark_out};
  ExportSheetHooks hooks;
  hooks.choosing_folder = export_folder_picker.busy();
  hooks.choose_folder = [this](const fs::path& at) {
    export_folder_picker.start("Choose Export Folder", repaint, at);
  };
  hooks.reveal = [](const fs::path& saved) { reveal_in_file_manager(saved); };
  auto answer =
      show_export_sheet(export_sheet, project.active_clip(), project.moments, marked, hooks);
  if (answer) start_export(*answer);
  if (export_sheet.exporting) request_repaint_after(std::chrono::milliseconds(100));
}

}  // namespace kestrova::app
