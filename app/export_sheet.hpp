// The "Export Video" sheet: what it exports (range, file, settings) decided without a window,
// and the window itself.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "app/job_starts.hpp"
#include "app/sheets.hpp"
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

}  // namespace kestrova::app
