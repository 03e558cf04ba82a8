// What an imported video is (ffprobe) and a small picture of it for the media panel (ffmpeg).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "media/error.hpp"
#include "project/json.hpp"
#include "project/time.hpp"

namespace kestrova::media {

struct VideoProbe {
  std::uint32_t width = 1920;  // of the first video stream; 1920 when ffprobe gives none
  std::uint32_t height = 1080;
  project::FrameRate fps{30, 1};
  project::Ticks duration;                        // the file's; 0 when none can be read
  std::optional<project::Ticks> stream_duration;  // the video stream's, when positive and finite
  bool has_audio = false;

  bool operator==(const VideoProbe&) const = default;
};

// The parts of ffprobe's JSON that are read; every key may be absent or null.
struct FfprobeFormat {
  std::optional<std::string> format_name;  // the demuxer's names, comma-separated
  std::optional<std::string> duration;
};
struct FfprobeStream {
  std::optional<std::string> codec_type;
  std::optional<std::string> codec_name;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::string> r_frame_rate;
  std::optional<std::string> avg_frame_rate;
  std::optional<std::string> duration;
  std::optional<std::string> nb_frames;  // from the file's index, where it has one
};
struct FfprobeOutput {
  std::optional<std::vector<FfprobeStream>> streams;
  std::optional<FfprobeFormat> format;
};

project::json::Status from_json(const project::json::Value& v, FfprobeFormat& out);
project::json::Status from_json(const project::json::Value& v, FfprobeStream& out);
project::json::Status from_json(const project::json::Value& v, FfprobeOutput& out);

// A VideoProbe from ffprobe's standard output (what probe_video does after running ffprobe).
std::expected<VideoProbe, MediaError> parse_probe_output(std::string_view json_text);

// Seconds of ffprobe's duration text as Ticks: absent when the text is not a number; negative and
// NaN become 0, huge values the largest Ticks.
std::optional<project::Ticks> duration_text_to_ticks(std::string_view text);

std::expected<VideoProbe, MediaError> probe_video(const std::string& ffprobe,
                                                  const std::filesystem::path& video);

// ffprobe's JSON read into its records (what probe_headers does after running ffprobe).
std::expected<FfprobeOutput, MediaError> parse_ffprobe_output(std::string_view json_text);

// What the file's headers say, with ffprobe's stream search turned off: nothing is decoded, so a
// picture that declares a huge size costs no pixel memory. Fails as probe_video does.
std::expected<FfprobeOutput, MediaError> probe_headers(const std::string& ffprobe,
                                                       const std::filesystem::path& file);

// Whether headers read as one picture rather than a video: an image demuxer, or a picture codec
// in a file that declares no duration.
bool is_single_picture(const FfprobeOutput& headers);
// Whether a full probe found nothing that lasts: no duration of the file or its video stream.
bool is_single_picture(const VideoProbe& probe);

// The thumbnail's seek time: 10 % of the clip, at most five seconds, with three decimals.
std::string thumbnail_seek_text(project::Ticks duration);

// Writes a 320-pixel-wide image of an early frame to `output` (which is replaced).
std::expected<void, MediaError> generate_thumbnail(const std::string& ffmpeg,
                                                   const std::filesystem::path& video,
                                                   const std::filesystem::path& output,
                                                   project::Ticks duration);

}  // namespace kestrova::media
