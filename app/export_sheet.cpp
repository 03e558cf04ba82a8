// The export sheet's rules: range, output file and the choice handed to the export start.
#include "app/export_sheet.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "app/kestrova_app.hpp"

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

}  // namespace kestrova::app
