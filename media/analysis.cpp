#include "media/analysis.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ranges>
#include <system_error>

#include <fmt/format.h>

#include "media/cores.hpp"
#include "media/encoder_budget.hpp"
#include "media/probe.hpp"
#include "media/process.hpp"
#include "media/text.hpp"

namespace kestrova::media {

namespace fs = std::filesystem;

std::string rate_text(project::FrameRate fps) {
  return fmt::format("{}/{}", fps.num, fps.den);
}

std::uint32_t keyframe_interval(project::FrameRate fps) {
  return std::max<std::uint32_t>(fps.rounded_u32() / 2, 1);
}

double total_micros(project::Ticks duration) {
  return std::max(
      static_cast<double>(duration.value) / static_cast<double>(project::Ticks::kPerSecond) * 1e6,
      1.0);
}

std::optional<float> transcode_progress(std::string_view line, double total_us) {
  constexpr std::string_view kKey = "out_time_us=";
  if (!line.starts_with(kKey)) return std::nullopt;
  const auto micros = parse_f64(trim(line.substr(kKey.size())));
  if (!micros) return std::nullopt;
  const double fraction = *micros / total_us;
  if (std::isnan(fraction)) return std::nullopt;
  return static_cast<float>(std::clamp(fraction, 0.0, 0.99));
}

std::optional<std::string> copy_length_text(project::Ticks duration, project::FrameRate fps) {
  if (duration <= project::Ticks(0)) return std::nullopt;
  const project::Ticks length = duration + project::Ticks::from_frame(1, fps);
  return fmt::format("{:.6f}", static_cast<double>(length.value) /
                                   static_cast<double>(project::Ticks::kPerSecond));
}

std::pair<std::uint32_t, std::uint32_t> analysis_copy_size(std::uint32_t width,
                                                           std::uint32_t height) {
  const auto even = [](std::uint32_t side) { return side + (side & 1u); };
  return {even(width), even(height)};
}

std::vector<std::string> analysis_copy_size_options(std::uint32_t width, std::uint32_t height,
                                                    std::string_view rate) {
  const auto [copy_width, copy_height] = analysis_copy_size(width, height);
  if (copy_width == width && copy_height == height) {
    return {"-s", fmt::format("{}x{}", width, height)};
  }
  // In a format of whole chroma: pad rounds a subsampled picture's odd side down.
  return {"-vf", fmt::format("fps={},scale={}:{},format=yuv444p,pad={}:{}:0:0,"
                             "fillborders=right={}:bottom={}:mode=smear",
                             rate, width, height, copy_width, copy_height, copy_width - width,
                             copy_height - height)};
}

std::expected<void, MediaError> make_analysis_copy(const std::string& ffmpeg, const fs::path& input,
                                                   const fs::path& output, const VideoProbe& clip,
                                                   const std::atomic<bool>& cancel,
                                                   const ProgressFn& progress,
                                                   std::chrono::milliseconds idle) {
  const TranscodePlan plan{total_micros(clip.duration),
                           rate_text(clip.fps),
                           keyframe_interval(clip.fps),
                           clip.width,
                           clip.height,
                           copy_length_text(clip.duration, clip.fps)};
  return run_transcode(ffmpeg, input, output, plan, cancel, progress, idle);
}

std::expected<std::int64_t, MediaError> analysis_copy_frames(const std::string& ffprobe,
                                                             const fs::path& copy,
                                                             project::FrameRate fps,
                                                             const RunLimits& limits) {
  auto headers = probe_headers(ffprobe, copy, limits);
  if (!headers) return std::unexpected(std::move(headers.error()));
  if (!headers->streams) return 0;
  const auto video = std::ranges::find_if(
      *headers->streams, [](const FfprobeStream& s) { return s.codec_type == "video"; });
  if (video == headers->streams->end()) return 0;
  if (video->nb_frames) {
    std::int64_t frames = 0;
    const std::string& text = *video->nb_frames;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), frames);
    if (ec == std::errc() && end == text.data() + text.size() && frames >= 0) return frames;
  }
  // An index without a frame count: the stream's length in whole frames.
  const std::optional<project::Ticks> length =
      video->duration ? duration_text_to_ticks(*video->duration) : std::nullopt;
  if (!length) {
    return std::unexpected(
        MediaError::parse(fmt::format("{}: no frame count or duration", copy.string())));
  }
  return length->to_frame(fps);
}

namespace {

// A line of ffmpeg's about the copy it writes, told without the copy's internal path: the file the
// user chose is the one a message names.
std::string about_copy(std::string_view line, const fs::path& output) {
  const std::size_t at = line.rfind(output.native());
  if (at == std::string_view::npos) return std::string(line);
  std::string_view rest = line.substr(at + output.native().size());
  while (!rest.empty() && (rest.front() == ':' || rest.front() == ' ')) rest.remove_prefix(1);
  if (rest.empty()) return "could not write its analysis copy";
  return fmt::format("could not write its analysis copy: {}", rest);
}

// Why a finished run of ffmpeg left no usable copy, if it did not: a failing exit, or an error
// about the output itself (a full disk met while the index is written lets ffmpeg still exit with
// success). Names the input and gives ffmpeg's last error line.
std::optional<MediaError> transcode_failure(const ExitStatus& status, std::string_view err,
                                            const fs::path& input, const fs::path& output) {
  // A frame over the decoder's limit is left out, and ffmpeg may still exit with success.
  if (const auto size = refused_frame_size(err)) {
    return MediaError::process(too_large_text(input, size->first, size->second));
  }
  if (!status.success()) {
    const std::string ended = status.code() ? fmt::format("exited with status {}", *status.code())
                                            : "was ended by " + status.text();
    const auto refused = refused_format(err);
    std::string reason =
        refused ? not_a_video_text(input, *refused) : about_copy(last_error_line(err), output);
    if (reason.empty()) reason = "ffmpeg gave no reason";
    return MediaError::process(
        fmt::format("ffmpeg analysis copy {}: {}", ended, naming_file(input, std::move(reason))));
  }
  std::string_view about_output;
  for (const auto part : std::views::split(err, '\n')) {
    const std::string_view line(part.begin(), part.end());
    if (line.find(output.native()) != std::string_view::npos) about_output = line;
  }
  if (about_output.empty()) return std::nullopt;
  return MediaError::process(fmt::format("ffmpeg analysis copy of {} failed: {}",
                                         utf8_lossy(input.native()),
                                         about_copy(last_error_line(about_output), output)));
}

}  // namespace

std::expected<void, MediaError> run_transcode(const std::string& ffmpeg, const fs::path& input,
                                              const fs::path& output, const TranscodePlan& plan,
                                              const std::atomic<bool>& cancel,
                                              const ProgressFn& progress,
                                              std::chrono::milliseconds idle) {
  if (auto readable = check_input_file(input); !readable) {
    return std::unexpected(MediaError::io(std::move(readable.error())));
  }
  Command command(ffmpeg);
  command.args({"-nostdin", "-y", "-v", "error", "-progress", "pipe:1", "-nostats"});
  limit_input_formats(command);
  const EncoderBudget budget =
      encoder_budget(VideoEncoder::H264, plan.width, plan.height, usable_cores());
  limit_frame_pixels(command);
  command.arguments.insert(command.arguments.end(), budget.decoder.begin(), budget.decoder.end());
  command.arg("-i").arg(path_arg(input));
  command.args({"-map", "0:v:0", "-map", "0:a:0?"});
  const auto size = analysis_copy_size_options(plan.width, plan.height, plan.rate);
  command.arguments.insert(command.arguments.end(), size.begin(), size.end());
  command.args({"-fps_mode", "cfr", "-r"})
      .arg(plan.rate)
      .arg("-g")
      .arg(fmt::format("{}", plan.gop));
  command.args({"-bf", "0", "-pix_fmt", "yuv420p"});
  command.args({"-c:v", "libx264", "-crf", "16", "-preset", "veryfast"});
  command.arguments.insert(command.arguments.end(), budget.encoder.begin(), budget.encoder.end());
  command.args({"-c:a", "aac", "-b:a", "192k"});
  if (plan.length) command.arg("-t").arg(*plan.length);
  command.args({"-movflags", "+faststart"}).arg(path_arg(output));
  command.out = Stdio::Pipe;
  command.err = Stdio::Pipe;

  auto child = Child::spawn(command);
  if (!child)
    return std::unexpected(
        MediaError::process("Failed to spawn ffmpeg: " + child.error().message()));

  const auto remove_output = [&] {
    std::error_code ignored;
    fs::remove(output, ignored);
  };
  const auto stopped = [&](std::errc bound) {
    child->kill();
    (void)child->wait();
    remove_output();
    return std::unexpected(limit_error(std::make_error_code(bound), "ffmpeg", "analysis copy",
                                       input, RunLimits{&cancel, idle}));
  };
  auto last_line = std::chrono::steady_clock::now();
  const auto should_stop = [&] {
    return cancel.load() ||
           (idle.count() > 0 && std::chrono::steady_clock::now() - last_line >= idle);
  };

  LineReader reader(child->stdout_pipe().get());
  std::string line;
  for (;;) {
    const auto got = reader.next(line, should_stop);
    if (got == LineReader::Result::End) break;
    if (cancel.load()) return stopped(std::errc::operation_canceled);
    if (got == LineReader::Result::Stopped) return stopped(std::errc::timed_out);
    last_line = std::chrono::steady_clock::now();
    if (!is_utf8(line)) continue;
    if (const auto fraction = transcode_progress(line, plan.total_us); fraction && progress)
      progress(*fraction);
  }
  child->stdout_pipe().reset();
  const auto status = child->wait(RunLimits{&cancel, idle});
  if (!status && limits_ended(status.error())) {
    remove_output();
    return std::unexpected(
        limit_error(status.error(), "ffmpeg", "analysis copy", input, RunLimits{&cancel, idle}));
  }
  if (!status)
    return std::unexpected(MediaError::process("ffmpeg wait error: " + status.error().message()));
  if (cancel.load()) {
    remove_output();
    return std::unexpected(MediaError::cancelled());
  }
  if (auto failure = transcode_failure(*status, child->take_stderr(), input, output)) {
    return std::unexpected(std::move(*failure));
  }
  if (progress) progress(1.0f);
  return {};
}

}  // namespace kestrova::media
