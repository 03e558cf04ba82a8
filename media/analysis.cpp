#include "media/analysis.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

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

std::expected<void, MediaError> make_analysis_copy(const std::string& ffmpeg, const fs::path& input,
                                                   const fs::path& output, project::FrameRate fps,
                                                   project::Ticks duration,
                                                   const std::atomic<bool>& cancel,
                                                   const ProgressFn& progress) {
  return run_transcode(ffmpeg, input, output, total_micros(duration), rate_text(fps),
                       keyframe_interval(fps), cancel, progress);
}

std::expected<std::int64_t, MediaError> analysis_copy_frames(const std::string& ffprobe,
                                                             const fs::path& copy,
                                                             project::FrameRate fps) {
  auto headers = probe_headers(ffprobe, copy);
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

std::expected<void, MediaError> run_transcode(const std::string& ffmpeg, const fs::path& input,
                                              const fs::path& output, double total_us,
                                              const std::string& rate, std::uint32_t gop,
                                              const std::atomic<bool>& cancel,
                                              const ProgressFn& progress) {
  if (auto readable = check_input_file(input); !readable) {
    return std::unexpected(MediaError::io(std::move(readable.error())));
  }
  Command command(ffmpeg);
  command.args({"-nostdin", "-y", "-v", "error", "-progress", "pipe:1", "-nostats", "-i"})
      .arg(path_arg(input));
  command.args({"-map", "0:v:0", "-map", "0:a:0?"});
  command.args({"-fps_mode", "cfr", "-r"}).arg(rate).arg("-g").arg(fmt::format("{}", gop));
  command.args({"-bf", "0", "-pix_fmt", "yuv420p"});
  command.args({"-c:v", "libx264", "-crf", "16", "-preset", "veryfast"});
  command.args({"-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart"}).arg(path_arg(output));
  command.out = Stdio::Pipe;

  auto child = Child::spawn(command);
  if (!child)
    return std::unexpected(
        MediaError::process("Failed to spawn ffmpeg: " + child.error().message()));

  const auto cancelled = [&] {
    child->kill();
    (void)child->wait();
    std::error_code ignored;
    fs::remove(output, ignored);
    return std::unexpected(MediaError::cancelled());
  };
  const auto is_cancelled = [&] { return cancel.load(); };

  LineReader reader(child->stdout_pipe().get());
  std::string line;
  for (;;) {
    const auto got = reader.next(line, is_cancelled);
    if (got == LineReader::Result::End) break;
    if (got == LineReader::Result::Stopped || cancel.load()) return cancelled();
    if (!is_utf8(line)) continue;
    if (const auto fraction = transcode_progress(line, total_us); fraction && progress)
      progress(*fraction);
  }
  child->stdout_pipe().reset();
  const auto status = child->wait();
  if (!status)
    return std::unexpected(MediaError::process("ffmpeg wait error: " + status.error().message()));
  if (cancel.load()) {
    std::error_code ignored;
    fs::remove(output, ignored);
    return std::unexpected(MediaError::cancelled());
  }
  if (!status->success()) {
    return std::unexpected(
        MediaError::process("ffmpeg analysis copy exited with status " + status->text()));
  }
  if (progress) progress(1.0f);
  return {};
}

}  // namespace kestrova::media
