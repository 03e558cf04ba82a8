// The state of the two sheet windows ("Add from YouTube", "Export Video") as far as the frame loop
// and the top bar write it; the sheets themselves are drawn elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "export/export.hpp"
#include "media/channel.hpp"
#include "media/image.hpp"
#include "media/youtube.hpp"

namespace kestrova::app {

// What a preview worker finds: the link's metadata or the failure's text.
using PreviewResult = std::expected<media::YouTubeMetadata, std::string>;
// What a preview worker sends once: its result and the thumbnail it decoded, when the metadata
// named a thumbnail file that could be read.
struct PreviewMsg {
  PreviewResult result;
  std::optional<media::DecodedImage> thumbnail;
};
// What the yt-dlp update worker sends once: its output as success or as the failure's text.
using UpdateResult = std::expected<std::string, std::string>;

struct YouTubeSheetState {
  bool open = false;
  std::string url;  // as typed or pasted
  media::YouTubeQuality quality = media::YouTubeQuality::Hd1080H264;
  bool download_part = false;
  std::string part_start = "00:00";  // as typed
  std::string part_end = "00:30";
  bool analysis_copy = true;
  std::optional<media::YouTubeMetadata> preview;
  std::optional<std::string> preview_error;
  std::optional<std::uintptr_t> preview_texture;  // the GUI's texture of the preview thumbnail
  bool previewing = false;
  std::optional<media::Receiver<PreviewMsg>> preview_rx;
  bool updating = false;
  std::optional<media::Receiver<UpdateResult>> update_rx;
  std::optional<std::string> update_status;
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
