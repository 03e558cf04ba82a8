#include "media/probe.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <iterator>
#include <ranges>
#include <span>
#include <system_error>
#include <utility>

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

json::Status from_json(const json::Value& v, FfprobeSideData& out) {
  json::Fields f(v, "FfprobeSideData", {"side_data_type", "rotation"});
  f.opt("side_data_type", out.side_data_type).opt("rotation", out.rotation);
  return f.status();
}

json::Status from_json(const json::Value& v, FfprobeStream& out) {
  json::Fields f(v, "FfprobeStream",
                 {"codec_type", "codec_name", "width", "height", "r_frame_rate", "avg_frame_rate",
                  "duration", "nb_frames", "side_data_list", "nb_read_packets"});
  f.opt("codec_type", out.codec_type)
      .opt("codec_name", out.codec_name)
      .opt("width", out.width)
      .opt("height", out.height)
      .opt("r_frame_rate", out.r_frame_rate)
      .opt("avg_frame_rate", out.avg_frame_rate)
      .opt("duration", out.duration)
      .opt("nb_frames", out.nb_frames)
      .opt("side_data_list", out.side_data_list)
      .opt("nb_read_packets", out.nb_read_packets);
  return f.status();
}

json::Status from_json(const json::Value& v, FfprobeOutput& out) {
  json::Fields f(v, "FfprobeOutput", {"streams", "format"});
  f.opt("streams", out.streams).opt("format", out.format);
  return f.status();
}

void limit_input_formats(Command& command) {
  command.arg("-format_whitelist").arg(std::string(kVideoFormats));
  command.args({"-protocol_whitelist", "file"});
}

void limit_frame_pixels(Command& command) {
  command.arg("-max_pixels").arg(fmt::format("{}", kMaxVideoPixels));
}

bool fits_video_bounds(std::uint32_t width, std::uint32_t height) {
  const std::uint64_t blocks =
      (std::uint64_t{width} + 15) / 16 * ((std::uint64_t{height} + 15) / 16);
  return width <= kMaxVideoSide && height <= kMaxVideoSide && blocks <= kMaxVideoBlocks;
}

std::string too_large_text(const fs::path& file, std::uint32_t width, std::uint32_t height) {
  return fmt::format(
      "{} has frames of {} × {} pixels, larger than Kestrova plays: a video imports with frames of "
      "at most {} pixels a side and {} blocks of 16 × 16 pixels (as 7680 × 4320 or 8192 × 4352). "
      "Scale it down to import it.",
      utf8_lossy(file.native()), width, height, kMaxVideoSide, "139,264");
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> refused_frame_size(std::string_view err) {
  constexpr std::string_view kStart = "Picture size ";
  for (std::size_t at = err.find(kStart); at != std::string_view::npos;
       at = err.find(kStart, at + 1)) {
    const std::string_view rest = err.substr(at + kStart.size());
    const std::size_t line_end = rest.find('\n');
    if (rest.substr(0, line_end).find("exceeds specified max pixel count") ==
        std::string_view::npos) {
      continue;
    }
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    const char* end = rest.data() + rest.size();
    const auto [x, wec] = std::from_chars(rest.data(), end, w);
    if (wec != std::errc() || x == end || *x != 'x') continue;
    const auto [after, hec] = std::from_chars(x + 1, end, h);
    if (hec != std::errc() || after == x + 1) continue;
    return std::pair(w, h);
  }
  return std::nullopt;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> frame_size(const FfprobeOutput& headers) {
  if (!headers.streams) return std::nullopt;
  const auto video = std::ranges::find_if(
      *headers.streams, [](const FfprobeStream& s) { return s.codec_type == "video"; });
  if (video == headers.streams->end() || !video->width || !video->height || *video->width == 0 ||
      *video->height == 0) {
    return std::nullopt;
  }
  return std::pair(*video->width, *video->height);
}

bool limits_ended(std::error_code e) {
  return e == std::errc::operation_canceled || e == std::errc::timed_out;
}

MediaError limit_error(std::error_code bound, std::string_view tool, std::string_view step,
                       const fs::path& file, const RunLimits& limits) {
  if (bound == std::errc::operation_canceled) return MediaError::cancelled();
  return MediaError::process(
      fmt::format("{} was stopped: the {} of {} made no progress for {} s", tool, step,
                  utf8_lossy(file.native()),
                  std::chrono::duration_cast<std::chrono::seconds>(limits.idle).count()));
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

namespace {

// Whether ffmpeg turns the stream's frames a quarter before it gives them on (a phone held
// upright): its display matrix turns them by 90° or 270°.
bool shown_turned(const FfprobeStream& stream) {
  if (!stream.side_data_list) return false;
  for (const FfprobeSideData& data : *stream.side_data_list) {
    if (data.side_data_type != "Display Matrix" || !data.rotation ||
        !std::isfinite(*data.rotation)) {
      continue;
    }
    const double degrees = std::fmod(std::fmod(*data.rotation, 360.0) + 360.0, 360.0);
    return std::abs(degrees - 90.0) < 1.0 || std::abs(degrees - 270.0) < 1.0;
  }
  return false;
}

}  // namespace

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
  if (shown_turned(*video)) std::swap(probe.width, probe.height);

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

std::optional<std::string> refused_format(std::string_view err) {
  const std::size_t at = err.find("Format not on whitelist");
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t line = err.rfind('\n', at);
  const std::string_view head = err.substr(line == std::string_view::npos ? 0 : line + 1);
  const std::size_t name_end = head.find(" @ ");
  if (!head.starts_with('[') || name_end == std::string_view::npos) return "unknown";
  return std::string(head.substr(1, name_end - 1));
}

std::string not_a_video_text(const fs::path& file, std::string_view format) {
  return fmt::format("{} is not a video file ({} format)", utf8_lossy(file.native()), format);
}

namespace {

// A Parse error of ffprobe's output for `file`, naming it.
MediaError named_parse_error(const fs::path& file, MediaError error) {
  if (auto* parse = std::get_if<MediaError::Parse>(&error.value)) {
    parse->message = media::naming_file(file, std::move(parse->message));
  }
  return error;
}

// What a run of ffprobe gave: its JSON, or the name of the demuxer it would have read the file
// with when that one is not among kVideoFormats.
struct FfprobeRun {
  std::string json;
  std::optional<std::string> refused_format;
};

// Whether an ISO media file (MP4, QuickTime) begins as a recording does but holds no index: a
// camera or recorder stopped before it wrote the "moov" box at the end. Only the top-level box
// headers are read.
bool is_unfinished_recording(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat info {};
  const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  const auto size = static_cast<std::uint64_t>(regular ? info.st_size : 0);
  bool recording = false;
  std::uint64_t at = 0;
  for (int boxes = 0; boxes < 4096 && at + 8 <= size; ++boxes) {
    unsigned char header[16];
    if (::pread(fd, header, sizeof header, static_cast<off_t>(at)) < 8) break;
    const std::string_view type(reinterpret_cast<const char*>(header + 4), 4);
    std::uint64_t box = 0;
    for (int i = 0; i < 4; ++i) box = box << 8 | header[i];
    if (box == 1) {  // a 64-bit size follows the type
      box = 0;
      for (int i = 8; i < 16; ++i) box = box << 8 | header[i];
    } else if (box == 0) {
      box = size - at;  // to the end of the file
    }
    if (boxes == 0 && type != "ftyp") break;
    if (type == "moov" || box < 8) {
      recording = false;
      break;
    }
    recording = recording || type == "mdat";
    if (box > size - at) break;  // cut off inside this box
    at += box;
  }
  ::close(fd);
  return recording;
}

// ffprobe's JSON of `file` after `options`, read only with the demuxers of kVideoFormats;
// `step` names the run in the error of one that makes no progress.
std::expected<FfprobeRun, MediaError> run_ffprobe(const std::string& ffprobe,
                                                  std::initializer_list<const char*> options,
                                                  const fs::path& file, std::string_view step,
                                                  const RunLimits& limits) {
  if (auto input = check_input_file(file); !input) {
    return std::unexpected(MediaError::process("ffprobe failed: " + input.error().describe()));
  }
  Command command(ffprobe);
  // Errors only: ffprobe's own reason for a file it cannot read reaches the message.
  command.args({"-v", "error"});
  limit_input_formats(command);
  // A decoder that would find the streams' sizes stops at a frame larger than a video may be.
  limit_frame_pixels(command);
  for (const char* option : options) command.arg(option);
  command.args({"-print_format", "json"}).arg(path_arg(file));
  auto output = run_output(std::move(command), limits);
  if (!output) {
    const std::error_code e = output.error();
    if (limits_ended(e)) return std::unexpected(limit_error(e, "ffprobe", step, file, limits));
    return std::unexpected(MediaError::process("Failed to launch ffprobe: " + e.message()));
  }
  // ffprobe exits with success when a frame it decodes is over the limit (it then gives the
  // stream no size), so the decoder's refusal is looked for whatever the exit.
  if (const auto size = refused_frame_size(output->err)) {
    return std::unexpected(MediaError::process(too_large_text(file, size->first, size->second)));
  }
  if (!output->status.success()) {
    if (auto refused = refused_format(output->err)) return FfprobeRun{{}, std::move(refused)};
    const std::string shown = utf8_lossy(file.native());
    if (output->err.find("moov atom not found") != std::string::npos &&
        is_unfinished_recording(file)) {
      return std::unexpected(MediaError::process(
          "ffprobe failed: " + shown +
          " cannot be read because the recording was not finished: the index that a finished "
          "recording ends with (its moov atom) is missing"));
    }
    // ffprobe may still say nothing about why it failed, or give its reason without the file.
    std::string why(trim(without_log_addresses(utf8_lossy(output->err))));
    if (why.empty()) why = output->status.text();
    return std::unexpected(MediaError::process("ffprobe failed: " + naming_file(file, why)));
  }
  return FfprobeRun{std::move(output->out), std::nullopt};
}

// A run of ffprobe that must read the file: a format outside kVideoFormats fails it.
std::expected<std::string, MediaError> ffprobe_json(const std::string& ffprobe,
                                                    std::initializer_list<const char*> options,
                                                    const fs::path& file, std::string_view step,
                                                    const RunLimits& limits) {
  auto run = run_ffprobe(ffprobe, options, file, step, limits);
  if (!run) return std::unexpected(std::move(run.error()));
  if (run->refused_format) {
    return std::unexpected(
        MediaError::process("ffprobe failed: " + not_a_video_text(file, *run->refused_format)));
  }
  return std::move(run->json);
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

std::expected<VideoProbe, MediaError> probe_video(const std::string& ffprobe, const fs::path& video,
                                                  const RunLimits& limits) {
  auto output = ffprobe_json(ffprobe, {"-show_format", "-show_streams"}, video, "probe", limits);
  if (!output) return std::unexpected(std::move(output.error()));
  auto probe = parse_probe_output(*output);
  if (!probe) return std::unexpected(named_parse_error(video, std::move(probe.error())));
  return probe;
}

std::expected<FfprobeOutput, MediaError> probe_headers(const std::string& ffprobe,
                                                       const fs::path& file,
                                                       const RunLimits& limits) {
  // Without the stream search ffprobe opens no decoder: an image demuxer reads its header only.
  auto run = run_ffprobe(ffprobe, {"-nofind_stream_info", "-show_format", "-show_streams"}, file,
                         "header probe", limits);
  if (!run) return std::unexpected(std::move(run.error()));
  if (run->refused_format) {
    FfprobeOutput headers;
    headers.format = FfprobeFormat{std::move(run->refused_format), std::nullopt};
    return headers;
  }
  auto headers = parse_ffprobe_output(run->json);
  if (!headers) return std::unexpected(named_parse_error(file, std::move(headers.error())));
  return headers;
}

std::expected<int, MediaError> count_video_frames(const std::string& ffprobe, const fs::path& file,
                                                  int most, const RunLimits& limits) {
  const std::string interval = fmt::format("%+#{}", std::max(most, 1));
  // ffprobe counts the packets itself and prints one number: nothing is kept per frame, here or
  // in ffprobe. As it prints only at its end, its whole run is bounded: by the idle bound, or by
  // the time the file takes to read at 10 MB/s where that is longer, so that a long stream on a
  // slow disk is counted.
  RunLimits counting = limits;
  std::error_code size_error;
  if (const std::uintmax_t bytes = fs::file_size(file, size_error);
      !size_error && counting.idle.count() > 0) {
    counting.idle = std::max(counting.idle, std::chrono::milliseconds(bytes / kCountBytesPerMs));
  }
  auto output = ffprobe_json(ffprobe,
                             {"-select_streams", "v:0", "-count_packets", "-show_entries",
                              "stream=nb_read_packets", "-read_intervals", interval.c_str()},
                             file, "frame count", counting);
  if (!output) return std::unexpected(std::move(output.error()));
  auto parsed = parse_ffprobe_output(*output);
  if (!parsed) return std::unexpected(named_parse_error(file, std::move(parsed.error())));
  // No stream is listed when the file has no video stream.
  if (!parsed->streams || parsed->streams->empty()) return 0;
  const std::string counted = parsed->streams->front().nb_read_packets.value_or("");
  std::uint64_t packets = 0;
  const char* const end = counted.data() + counted.size();
  if (const auto read = std::from_chars(counted.data(), end, packets);
      counted.empty() || read.ec != std::errc() || read.ptr != end) {
    return std::unexpected(named_parse_error(
        file, MediaError::parse(fmt::format("ffprobe gave no packet count: '{}'", counted))));
  }
  return static_cast<int>(std::min(packets, static_cast<std::uint64_t>(std::max(most, 0))));
}

namespace {

// Demuxers whose files name other files to read: playlists and lists to join.
constexpr std::string_view kListFormats[] = {"hls", "applehttp", "concat", "dash", "imf"};

// Whether any of a comma-separated list of demuxer names is in `names`.
bool names_any(const FfprobeOutput& headers, std::span<const std::string_view> names) {
  if (!headers.format || !headers.format->format_name) return false;
  for (const auto name : std::views::split(*headers.format->format_name, ',')) {
    if (std::ranges::find(names, std::string_view(name.begin(), name.end())) != names.end())
      return true;
  }
  return false;
}

}  // namespace

bool is_video_format(const FfprobeOutput& headers) {
  std::vector<std::string_view> allowed;
  for (const auto name : std::views::split(kVideoFormats, ','))
    allowed.emplace_back(name.begin(), name.end());
  return names_any(headers, allowed);
}

bool lists_other_files(const FfprobeOutput& headers) {
  return names_any(headers, kListFormats);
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
  limit_input_formats(command);
  limit_frame_pixels(command);
  command.arg("-i").arg(path_arg(video));
  command.args({"-frames:v", "1", "-vf", "scale=320:-2"}).arg(path_arg(output));
  command.err = Stdio::Inherit;
  return command;
}

}  // namespace

std::expected<void, MediaError> generate_thumbnail(const std::string& ffmpeg, const fs::path& video,
                                                   const fs::path& output, Ticks duration,
                                                   const RunLimits& limits) {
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
  const auto status = first->wait(limits);
  if (!status && limits_ended(status.error()))
    return std::unexpected(limit_error(status.error(), "ffmpeg", "thumbnail", video, limits));
  if (status && status->success() && non_empty_file(output)) return {};

  auto retry = Child::spawn(thumbnail_command(ffmpeg, video, output, std::nullopt));
  if (!retry)
    return std::unexpected(
        MediaError::process("Thumbnail retry failed: " + retry.error().message()));
  const auto retry_status = retry->wait(limits);
  if (!retry_status && limits_ended(retry_status.error()))
    return std::unexpected(limit_error(retry_status.error(), "ffmpeg", "thumbnail", video, limits));
  if (retry_status && retry_status->success() && non_empty_file(output)) return {};
  return std::unexpected(MediaError::process("Could not generate video thumbnail"));
}

}  // namespace kestrova::media
