// YouTube videos through yt-dlp: the preview of a pasted link (title, channel, duration and a PNG
// thumbnail) and the download of the video, or a section of it, at a chosen quality.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "media/deps.hpp"
#include "media/error.hpp"
#include "media/process.hpp"
#include "project/json.hpp"

namespace kestrova::media {

enum class YouTubeQuality : std::uint8_t { Hd1080H264, Hd720H264, Best };

// The yt-dlp format selector the quality passes.
std::string_view format_selector(YouTubeQuality quality);
// The label under which the YouTube sheet offers it.
std::string_view quality_label(YouTubeQuality quality);

struct YouTubeDownloadRequest {
  std::string url;  // as the user entered it
  std::optional<std::pair<std::string, std::string>>
      section;                 // start and end texts; absent: whole video
  bool analysis_copy = false;  // read by the import job, not by the download
  YouTubeQuality quality = YouTubeQuality::Hd1080H264;

  bool operator==(const YouTubeDownloadRequest&) const = default;
};

struct YouTubeMetadata {
  std::string title;
  std::string channel;
  std::optional<std::filesystem::path> thumbnail_path;
  double duration_seconds = 0.0;

  bool operator==(const YouTubeMetadata&) const = default;
};

// The reading form of yt-dlp's JSON line.
struct YtDlpJson {
  std::optional<std::string> title;
  std::optional<std::string> channel;
  std::optional<std::string> uploader;
  std::optional<double> duration;
};
project::json::Status from_json(const project::json::Value& v, YtDlpJson& out);

// Appends the script runtime arguments: "--js-runtimes" and "deno:{path}", or "deno" when deno was
// not found.
void add_deno_arg(Command& command, const DepsStatus& deps);

// Only web links reach yt-dlp: the text must begin with "http://" or "https://" (any letter case).
bool is_web_link(std::string_view url);

// The metadata in yt-dlp's standard output of a preview: its first line that begins with "{".
std::expected<YouTubeMetadata, MediaError> parse_preview_output(std::string_view stdout_text);

// The fraction a download output line reports, or absent for lines that report none.
std::optional<float> download_progress(std::string_view line);

std::expected<YouTubeMetadata, MediaError> fetch_youtube_metadata(
    const DepsStatus& deps, const std::string& url, const std::filesystem::path& preview_folder);

// Downloads into `output_folder` as "{stem}.{ext}" and returns the file's path.
std::expected<std::filesystem::path, MediaError> download_youtube(
    const DepsStatus& deps, const YouTubeDownloadRequest& request,
    const std::filesystem::path& output_folder, const std::string& stem,
    const std::atomic<bool>& cancel, const ProgressFn& progress);

}  // namespace kestrova::media
