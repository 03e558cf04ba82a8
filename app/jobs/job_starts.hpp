// What the background job starts need beside the application state: the export sheet's answer,
// the placeholder clip of a local import, and how tracked paths are written into a drawing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "export/export.hpp"
#include "project/model.hpp"
#include "project/time.hpp"
#include "project/vec2_norm.hpp"

namespace kestrova::app {

// The settings of one export as the export sheet hands them over. Preset, codec and quality are
// the values of the exporter's ExportPreset, ExportCodec and ExportQuality.
struct ExportChoice {
  std::filesystem::path output;
  project::TimeRange range;  // source times
  std::optional<project::FrameRate> fps;
  bool match_source_resolution = false;
  exporter::ExportCodec codec = exporter::ExportCodec::H264;
  exporter::ExportQuality quality = exporter::ExportQuality::High;
  exporter::ExportPreset preset = exporter::ExportPreset::YouTube;

  bool operator==(const ExportChoice&) const = default;
};
// The sheet asks to cancel the running export.
struct ExportCancel {
  bool operator==(const ExportCancel&) const = default;
};
using ExportAnswer = std::variant<ExportChoice, ExportCancel>;

// The placeholder clip of a local file: none unless the path names a regular file. Its kind is the
// import's decision: a still for a picture named .png, .jpg, .jpeg or .webp (in any case), except a
// PNG that holds an animation; a video for everything else.
std::optional<project::MediaAsset> local_placeholder(const std::filesystem::path& path);

// Which end of an arrow a tracked point belongs to: 0 the start, 1 the end.
using EndpointIndices = std::vector<std::uint8_t>;

// Writes tracked paths into the drawing: with endpoint indices onto those arrow ends, else the
// first track's keyframes, moved so that the path continues from the drawing's offset.
void apply_tracking(project::Drawing& drawing, const std::optional<EndpointIndices>& indices,
                    std::span<const project::Vec2Norm> points,
                    std::span<const project::PointTrack> tracks);

}  // namespace kestrova::app
