// The state of the two sheet windows ("Add from YouTube", "Export Video") as far as the frame loop
// and the top bar write it; the sheets themselves are drawn elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "export/export.hpp"

namespace kestrova::app {

struct YouTubeSheetState {
  bool open = false;
};

struct ExportSheetState {
  bool open = false;
  // Absent: the marked range, else the whole clip; an index: that moment among the clip's.
  std::optional<std::size_t> range_choice;
  exporter::ExportPreset preset = exporter::ExportPreset::YouTube;
  bool match_source_resolution = true;
  bool match_source_fps = true;
  std::uint32_t fps = 50;  // used when match_source_fps is off, 24 to 60
  exporter::ExportCodec codec = exporter::ExportCodec::H264;
  exporter::ExportQuality quality = exporter::ExportQuality::High;
  std::string file_name = "analysis_export";
  std::filesystem::path folder = ".";
  std::string status;
  float progress = 0.0f;
  bool exporting = false;
  std::optional<std::filesystem::path> last_exported;
  std::optional<std::string> error;
};

}  // namespace kestrova::app
