// The "Export Video" sheet: what it exports (range, file, settings) decided without a window,
// and the window itself.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "app/jobs/job_starts.hpp"
#include "app/panels/sheets.hpp"
#include "project/model.hpp"
#include "project/time.hpp"

struct ImGuiContext;

namespace kestrova::app {

// The range box's text and the source range an export of it covers.
struct ExportRange {
  std::string text;
  project::TimeRange range;
};

// The chosen moment of the clip when the index still names one, else the marked range, else the
// whole clip (at least one second).
ExportRange export_range(const project::MediaAsset& clip, std::span<const project::Moment> moments,
                         const std::optional<project::TimeRange>& marked,
                         std::optional<std::size_t> range_choice);

// The moments that belong to the clip, in project order.
std::vector<project::Moment> clip_moments(const project::MediaAsset& clip,
                                          std::span<const project::Moment> moments);

// The file name without extension: trimmed, "analysis_export" when blank.
std::string export_base_name(const std::string& typed);
// Why the typed name cannot be exported (it would leave the folder or is not a name), or none.
std::optional<std::string> export_name_problem(const std::string& typed);

// The folder exports go to unless the user picks one: the user's videos folder when it exists,
// else HOME, else ".".
std::filesystem::path default_export_folder(const std::optional<std::string>& home);

// The choice "Export Video" hands over; none when the name is refused.
std::optional<ExportChoice> export_choice(const ExportSheetState& sheet,
                                          const project::MediaAsset& clip,
                                          std::span<const project::Moment> moments,
                                          const std::optional<project::TimeRange>& marked);

// When the clip's own size is more than the export can encode with these settings (the source
// resolution matched, or Master): the note beside the setting, naming the size it encodes.
std::optional<std::string> reduced_size_note(const ExportSheetState& sheet,
                                             const project::MediaAsset& clip);

// The preset's outline in the preview box (points) and the text inside it.
struct PresetShape {
  float width = 0.0f;
  float height = 0.0f;
  const char* label = "";
};
PresetShape preset_shape(exporter::ExportPreset preset);

// The program and arguments that show the saved file's folder (made absolute, so that it never
// reads as an option) in the file manager.
std::vector<std::string> reveal_command(const std::filesystem::path& saved);
// Starts the file manager on the saved file's folder without waiting for it; a detached thread
// reaps it. A failure to start is only logged.
void reveal_in_file_manager(const std::filesystem::path& saved);

// What the window asks of the application beside its answer.
struct ExportSheetHooks {
  bool choosing_folder = false;                                     // the folder picker is open
  std::function<void(const std::filesystem::path&)> choose_folder;  // opens it at a folder
  std::function<void(const std::filesystem::path&)> reveal;         // "Reveal in file manager"
};

// Draws the sheet while it is open: nothing, a cancel request ("Cancel Export") or a choice
// ("Export Video", enabled only for a name that stays in the folder).
std::optional<ExportAnswer> show_export_sheet(ExportSheetState& sheet,
                                              const project::MediaAsset* clip,
                                              std::span<const project::Moment> moments,
                                              const std::optional<project::TimeRange>& marked,
                                              const ExportSheetHooks& hooks);

}  // namespace kestrova::app
