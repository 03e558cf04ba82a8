#include "media/probe.hpp"

#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <ranges>
#include <system_error>

#include <fmt/format.h>

#include "media/process.hpp"
#include "media/text.hpp"
#include "project/numeric.hpp"

namespace kestrova::media {

namespace fs = std::filesystem;
namespace json = project::json;
using project::Ticks;

json::Status from_json(const json::Value& v, FfprobeFormat& out) {
  json::Fields f(v, "FfprobeFormat", {"format_name", "duration"});
  f.opt("format_name", out.format_name).opt("duration", out.duration);
  return f.status();
}

json::Status from_json(const json::Value& v, FfprobeStream& out) {
  json::Fields f(v, "FfprobeStream",
                 {"codec_type", "codec_name", "width", "height", "r_frame_rate", "avg_frame_rate",
                  "duration", "nb_frames"});
  f.opt("codec_type", out.codec_type)
      .opt("codec_name", out.codec_name)
      .opt("width", out.width)
      .opt("height", out.height)
      .opt("r_frame_rate", out.r_frame_rate)
      .opt("avg_frame_rate", out.avg_frame_rate)
      .opt("duration", out.duration)
      .opt("nb_frames", out.nb_frames);
  return f.status();
}

json::Status from_json(const json::Value& v, FfprobeOutput& out) {
  json::Fields f(v, "FfprobeOutput", {"streams", "format"});
  f.opt("streams", out.streams).opt("format", out.format);
  return f.status();
}

std::optional<Ticks> duration_text_to_ticks(std::string_view text) {
  const auto seconds = parse_f64(text);
  if (!seconds) return std::nullopt;
  const double clamped = project::nan_max(*seconds, 0.0);
  return Ticks(
      project::round_saturating<std::int64_t>(clamped * static_cast<double>(Ticks::kPerSecond)));
}

std::expected<FfprobeOutput, MediaError> parse_ffprobe_output(std::string_view json_text) {
  auto parsed = json::read_text<FfprobeOutput>(json_text);
  if (!parsed)
    return std::unexpected(MediaError::parse("Invalid ffprobe JSON: " + parsed.error().text()));
  return std::move(*parsed);
}

std::expected<VideoProbe, MediaError> parse_probe_output(std::string_view json_text) {
  auto parsed = parse_ffprobe_output(json_text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  static const std::vector<FfprobeStream> kNone;
  const auto& streams = parsed->streams ? *parsed->streams : kNone;

  const auto is = [](const FfprobeStream& s, std::string_view type) {
    return s.codec_type && *s.codec_type == type;
  };
  const auto video = std::ranges::find_if(streams, [&](const auto& s) { return is(s, "video"); });
  if (video == streams.end()) return std::unexpected(MediaError::parse("No video stream found"));

  VideoProbe probe;
  probe.has_audio = std::ranges::any_of(streams, [&](const auto& s) { return is(s, "audio"); });
  probe.width = video->width.value_or(1920);
  probe.height = video->height.value_or(1080);

  std::optional<project::FrameRate> rate;
  if (video->avg_frame_rate && *video->avg_frame_rate != "0/0") {
    rate = project::FrameRate::parse_rational(*video->avg_frame_rate);
  }
  if (!rate && video->r_frame_rate) rate = project::FrameRate::parse_rational(*video->r_frame_rate);
  probe.fps = rate.value_or(project::FrameRate{30, 1});

  // A format duration that is present but unreadable does not fall back to the stream's.
  const std::optional<std::string>& duration_text =
      parsed->format && parsed->format->duration ? parsed->format->duration : video->duration;
  if (duration_text) probe.duration = duration_text_to_ticks(*duration_text).value_or(Ticks(0));

  if (video->duration) {
    const auto seconds = parse_f64(*video->duration);
    if (seconds && *seconds > 0 && std::isfinite(*seconds))
      probe.stream_duration = duration_text_to_ticks(*video->duration);
  }
  return probe;
}

namespace {

// ffprobe's JSON of the file's format and streams, after `options`.
std::expected<std::string, MediaError> run_ffprobe(const std::string& ffprobe,
                                                   std::initializer_list<const char*> options,
                                                   const fs::path& file) {
  if (auto input = check_input_file(file); !input) {
    return std::unexpected(MediaError::process("ffprobe failed: " + input.error().describe()));
  }
  Command command(ffprobe);
  // Errors only: ffprobe's own reason for a file it cannot read reaches the message.
  command.args({"-v", "error"});
  for (const char* option : options) command.arg(option);
  command.args({"-print_format", "json", "-show_format", "-show_streams"}).arg(path_arg(file));
  auto output = run_output(std::move(command));
  if (!output)
    return std::unexpected(
        MediaError::process("Failed to launch ffprobe: " + output.error().message()));
  if (!output->status.success()) {
    // ffprobe may still say nothing about why it failed.
    std::string why = without_log_addresses(utf8_lossy(output->err));
    if (why.find_first_not_of(" \t\r\n") == std::string::npos) {
      why = file.string() + ": " + output->status.text();
    }
    return std::unexpected(MediaError::process("ffprobe failed: " + why));
  }
  return std::move(output->out);
}

// Demuxers that read one picture file (ffmpeg names its image pipes "{format}_pipe").
bool is_picture_demuxer(std::string_view name) {
  return name == "image2" || name == "image2pipe" || name == "alias_pix" || name == "brender_pix" ||
         name.ends_with("_pipe");
}

// Codecs of still pictures. A video may hold them frame after frame (PNG in QuickTime), so a
// stream of one of them is a picture only when nothing says how long it lasts.
bool is_picture_codec(std::string_view name) {
  static constexpr std::string_view kPictureCodecs[] = {
      "alias_pix", "bmp",    "brender_pix", "dds",          "dpx",    "exr",     "gem", "jpeg2000",
      "jpegls",    "libjxl", "jpegxl",      "pam",          "pbm",    "pcx",     "pfm", "pgm",
      "pgmyuv",    "pgx",    "phm",         "photocd",      "pictor", "png",     "ppm", "psd",
      "ptx",       "qdraw",  "qoi",         "radiance_hdr", "sgi",    "sunrast", "svg", "targa",
      "tiff",      "vbn",    "webp",        "xbm",          "xpm",    "xwd"};
  return std::ranges::find(kPictureCodecs, name) != std::end(kPictureCodecs);
}

bool positive_duration(const std::optional<std::string>& text) {
  if (!text) return false;
  const auto ticks = duration_text_to_ticks(*text);
  return ticks && *ticks > Ticks(0);
}

}  // namespace

std::expected<VideoProbe, MediaError> probe_video(const std::string& ffprobe,
                                                  const fs::path& video) {
  auto output = run_ffprobe(ffprobe, {}, video);
  if (!output) return std::unexpected(std::move(output.error()));
  return parse_probe_output(*output);
}

std::expected<FfprobeOutput, MediaError> probe_headers(const std::string& ffprobe,
                                                       const fs::path& file) {
  // Without the stream search ffprobe opens no decoder: an image demuxer reads its header only.
  auto output = run_ffprobe(ffprobe, {"-nofind_stream_info"}, file);
  if (!output) return std::unexpected(std::move(output.error()));
  return parse_ffprobe_output(*output);
}

bool is_single_picture(const FfprobeOutput& headers) {
  if (headers.format && headers.format->format_name) {
    for (const auto name : std::views::split(*headers.format->format_name, ',')) {
      if (is_picture_demuxer(std::string_view(name.begin(), name.end()))) return true;
    }
  }
  if (!headers.streams) return false;
  const auto video = std::ranges::find_if(
      *headers.streams, [](const FfprobeStream& s) { return s.codec_type == "video"; });
  if (video == headers.streams->end() || !video->codec_name ||
      !is_picture_codec(*video->codec_name)) {
    return false;
  }
  return !positive_duration(video->duration) &&
         !(headers.format && positive_duration(headers.format->duration));
}

bool is_single_picture(const VideoProbe& probe) {
  return probe.duration <= Ticks(0) && !probe.stream_duration;
}

std::string thumbnail_seek_text(Ticks duration) {
  const double seconds =
      static_cast<double>(duration.value) / static_cast<double>(Ticks::kPerSecond) * 0.1;
  return fmt::format("{:.3f}", std::clamp(seconds, 0.0, 5.0));
}

namespace {

bool non_empty_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && fs::file_size(p, ec) > 0 && !ec;
}

Command thumbnail_command(const std::string& ffmpeg, const fs::path& video, const fs::path& output,
                          const std::optional<std::string>& seek) {
  Command command(ffmpeg);
  command.args({"-nostdin", "-y", "-v", "error"});
  if (seek) command.arg("-ss").arg(*seek);
  command.arg("-i").arg(path_arg(video));
  command.args({"-frames:v", "1", "-vf", "scale=320:-2"}).arg(path_arg(output));
  command.err = Stdio::Inherit;
  return command;
}

}  // namespace

std::expected<void, MediaError> generate_thumbnail(const std::string& ffmpeg, const fs::path& video,
                                                   const fs::path& output, Ticks duration) {
  // ffmpeg exits with success and writes nothing when the seek lands past the last frame, so an
  // old image must not be taken for a new one.
  std::error_code ignored;
  fs::remove(output, ignored);

  auto first =
      Child::spawn(thumbnail_command(ffmpeg, video, output, thumbnail_seek_text(duration)));
  if (!first) {
    return std::unexpected(
        MediaError::process("Failed to launch ffmpeg for thumbnail: " + first.error().message()));
  }
  const auto status = first->wait();
  if (status && status->success() && non_empty_file(output)) return {};

  auto retry = Child::spawn(thumbnail_command(ffmpeg, video, output, std::nullopt));
  if (!retry)
    return std::unexpected(
        MediaError::process("Thumbnail retry failed: " + retry.error().message()));
  const auto retry_status = retry->wait();
  if (retry_status && retry_status->success() && non_empty_file(output)) return {};
  return std::unexpected(MediaError::process("Could not generate video thumbnail"));
}

}  // namespace kestrova::media
