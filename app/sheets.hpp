// The state of the two sheet windows ("Add from YouTube", "Export Video") as far as the frame loop
// and the top bar write it; the sheets themselves are drawn elsewhere.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kestrova::app {

struct YouTubeSheetState {
  bool open = false;
};

struct ExportSheetState {
  bool open = false;
  std::string status;
  float progress = 0.0f;
  bool exporting = false;
  std::optional<std::filesystem::path> last_exported;
  std::optional<std::string> error;
};

}  // namespace kestrova::app
