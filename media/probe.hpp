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
#include "media/process.hpp"
#include "project/json.hpp"
#include "project/time.hpp"

namespace kestrova::media {

struct VideoProbe {
  // The first video stream's frames as ffmpeg gives them, turned a quarter when the stream says it
  // is shown turned; 1920 × 1080 when ffprobe gives no size.
  std::uint32_t width = 1920;
  std::uint32_t height = 1080;
  project::FrameRate fps{30, 1};
  project::Ticks duration{};                        // the file's; 0 when none can be read
  std::optional<project::Ticks> stream_duration{};  // the video stream's, when positive and finite
  bool has_audio = false;

  bool operator==(const VideoProbe&) const = default;
};

// The parts of ffprobe's JSON that are read; every key may be absent or null.
struct FfprobeFormat {
  std::optional<std::string> format_name;  // the demuxer's names, comma-separated
  std::optional<std::string> duration;
};
struct FfprobeSideData {
  std::optional<std::string> side_data_type;
  std::optional<double> rotation;  // degrees, of a "Display Matrix"
};
struct FfprobeStream {
  std::optional<std::string> codec_type;
  std::optional<std::string> codec_name;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::string> r_frame_rate;
  std::optional<std::string> avg_frame_rate;
  std::optional<std::string> duration;
  std::optional<std::string> nb_frames;        // from the file's index, where it has one
  std::optional<std::string> nb_read_packets;  // counted by ffprobe, when asked to count
  std::optional<std::vector<FfprobeSideData>> side_data_list;
};
struct FfprobeOutput {
  std::optional<std::vector<FfprobeStream>> streams;
  std::optional<FfprobeFormat> format;
};

project::json::Status from_json(const project::json::Value& v, FfprobeFormat& out);
project::json::Status from_json(const project::json::Value& v, FfprobeSideData& out);
project::json::Status from_json(const project::json::Value& v, FfprobeStream& out);
project::json::Status from_json(const project::json::Value& v, FfprobeOutput& out);

// The demuxers a video is read with, as FFmpeg's format whitelist takes them: containers that
// hold their media themselves. Playlists, lists of files, picture sequences and single pictures
// are not among them, so a file that names other files never gets them opened.
inline constexpr std::string_view kVideoFormats =
    "mov,mp4,matroska,webm,avi,mpegts,mpeg,mpegvideo,flv,asf,mxf,ogg,dv,nut,h264,hevc,m4v,gif,"
    "apng";
// The demuxer named by FFmpeg's refusal of a format outside kVideoFormats ("[hls @ 0x…] Format
// not on whitelist '…'"), when a tool's error output holds one.
std::optional<std::string> refused_format(std::string_view err);
// "{file} is not a video file ({format} format)".
std::string not_a_video_text(const std::filesystem::path& file, std::string_view format);
// Puts the input options that keep ffmpeg or ffprobe to those demuxers and to local files on
// `command`; they go before the input they apply to.
void limit_input_formats(Command& command);

// The largest frames a video may have: those an H.264 analysis copy holds at its largest level
// (139,264 macroblocks of 16 × 16 a frame) within the compositor's 8192 pixels a side.
inline constexpr std::uint32_t kMaxVideoSide = 8192;
inline constexpr std::uint64_t kMaxVideoBlocks = 139'264;
inline constexpr std::uint64_t kMaxVideoPixels = kMaxVideoBlocks * 16 * 16;
// Whether frames of `width` × `height` are within those bounds.
bool fits_video_bounds(std::uint32_t width, std::uint32_t height);
// Puts the input option that stops the decoders of `command`'s next input at a frame of more than
// kMaxVideoPixels on it, whatever size the file's headers give: such a frame is not decoded, and
// the tool reports it (see refused_frame_size).
void limit_frame_pixels(Command& command);
// "{file} has frames of {width} × {height} pixels, …": the refusal of larger frames.
std::string too_large_text(const std::filesystem::path& file, std::uint32_t width,
                           std::uint32_t height);
// The frame size a decoder refused for being over kMaxVideoPixels, as ffprobe's runs limit it
// ("Picture size {w}x{h} exceeds specified max pixel count"), when a tool's error output holds one.
std::optional<std::pair<std::uint32_t, std::uint32_t>> refused_frame_size(std::string_view err);
// The first video stream's size, when the headers give one.
std::optional<std::pair<std::uint32_t, std::uint32_t>> frame_size(const FfprobeOutput& headers);

// How long a step of reading a video may go without progress before its tool is stopped: a probe
// (which prints only at its end), the thumbnail, and the analysis copy between progress lines.
inline constexpr std::chrono::seconds kProbeIdle{30};
inline constexpr std::chrono::seconds kThumbnailIdle{60};
inline constexpr std::chrono::seconds kTranscodeIdle{60};

// A VideoProbe from ffprobe's standard output (what probe_video does after running ffprobe).
std::expected<VideoProbe, MediaError> parse_probe_output(std::string_view json_text);

// Seconds of ffprobe's duration text as Ticks: absent when the text is not a number; negative and
// NaN become 0, huge values the largest Ticks.
std::optional<project::Ticks> duration_text_to_ticks(std::string_view text);

// Fails with Cancelled when `limits` cancel it; a run that makes no progress within them fails
// naming the file and the step.
std::expected<VideoProbe, MediaError> probe_video(const std::string& ffprobe,
                                                  const std::filesystem::path& video,
                                                  const RunLimits& limits = {nullptr, kProbeIdle});

// ffprobe's JSON read into its records (what probe_headers does after running ffprobe).
std::expected<FfprobeOutput, MediaError> parse_ffprobe_output(std::string_view json_text);

// What the file's headers say, with ffprobe's stream search turned off: nothing is decoded, so a
// picture that declares a huge size costs no pixel memory. A file whose format is not among
// kVideoFormats is read no further: its headers are then that format's name alone, with no
// streams. Fails as probe_video does.
std::expected<FfprobeOutput, MediaError> probe_headers(const std::string& ffprobe,
                                                       const std::filesystem::path& file,
                                                       const RunLimits& limits = {nullptr,
                                                                                  kProbeIdle});

// How many bytes of a file a frame count is given each millisecond (10 MB/s) beyond the idle bound
// of its limits: ffprobe prints the count only at its end.
inline constexpr std::uintmax_t kCountBytesPerMs = 10'000;

// How many frames the file's first video stream holds, counting no further than `most`: its
// first packets are read and counted by ffprobe, nothing is decoded, and the memory the count
// takes does not grow with the number of frames. The run may last the longer of the idle bound of
// `limits` and the file's size at kCountBytesPerMs.
std::expected<int, MediaError> count_video_frames(const std::string& ffprobe,
                                                  const std::filesystem::path& file, int most,
                                                  const RunLimits& limits = {nullptr, kProbeIdle});

// Whether headers name a format among kVideoFormats.
bool is_video_format(const FfprobeOutput& headers);
// Whether headers name a format whose files list other files (a playlist, a list to join).
bool lists_other_files(const FfprobeOutput& headers);

// Whether headers read as one picture rather than a video: an image demuxer, or a picture codec
// in a file that declares no duration.
bool is_single_picture(const FfprobeOutput& headers);

// The thumbnail's seek time: 10 % of the clip, at most five seconds, with three decimals.
std::string thumbnail_seek_text(project::Ticks duration);

// Writes a 320-pixel-wide image of an early frame to `output` (which is replaced). A run that is
// cancelled or stopped for want of progress is not retried.
std::expected<void, MediaError> generate_thumbnail(
    const std::string& ffmpeg, const std::filesystem::path& video,
    const std::filesystem::path& output, project::Ticks duration,
    const RunLimits& limits = {nullptr, kThumbnailIdle});

// Whether a tool run's error is one of the bounds of RunLimits.
bool limits_ended(std::error_code e);
// The error of a tool run that `limits` ended (`bound` is std::errc::operation_canceled or
// std::errc::timed_out): Cancelled, or a Process error naming the tool, the step and the file.
MediaError limit_error(std::error_code bound, std::string_view tool, std::string_view step,
                       const std::filesystem::path& file, const RunLimits& limits);

}  // namespace kestrova::media
