#include "media/decoder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "media/cores.hpp"
#include "media/encoder_budget.hpp"
#include "media/probe.hpp"
#include "project/numeric.hpp"

namespace kestrova::media {

namespace {

// Raw frames are large; a 1 MiB pipe lets ffmpeg run ahead by more than the default 64 KiB.
constexpr int kPipeBytes = 1 << 20;

std::error_code errno_code(int e = errno) {
  return {e, std::generic_category()};
}

}  // namespace

std::string_view ffmpeg_pixel_format(RawPixelFormat format) {
  switch (format) {
    case RawPixelFormat::Rgba:
      return "rgba";
    case RawPixelFormat::Rgb24:
      return "rgb24";
    case RawPixelFormat::Bgr24:
      return "bgr24";
  }
  return "rgba";
}

std::uint32_t bytes_per_pixel(RawPixelFormat format) {
  return format == RawPixelFormat::Rgba ? 4 : 3;
}

std::string frame_start_text(std::uint64_t first_frame, project::FrameRate fps) {
  const auto frame = static_cast<std::int64_t>(std::min<std::uint64_t>(
      first_frame, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  const project::Ticks start = project::Ticks::from_frame(frame, fps);
  return fmt::format(
      "{:.6f}", static_cast<double>(start.value) / static_cast<double>(project::Ticks::kPerSecond));
}

SequentialFrameReader::SequentialFrameReader(Child child, UniqueFd out, std::uint64_t frame_size,
                                             std::uint32_t width, std::uint32_t height)
    : child_(std::move(child)),
      stdout_(std::move(out)),
      frame_size_(frame_size),
      width_(width),
      height_(height) {}

std::expected<SequentialFrameReader, MediaError> SequentialFrameReader::open(
    const std::string& ffmpeg, const std::filesystem::path& video, project::FrameRate fps,
    std::uint64_t first_frame, std::uint64_t frame_count, std::uint32_t width,
    std::uint32_t height) {
  return open_with_format(ffmpeg, video, fps, first_frame, frame_count, width, height,
                          RawPixelFormat::Rgba);
}

std::expected<SequentialFrameReader, MediaError> SequentialFrameReader::open_with_format(
    const std::string& ffmpeg, const std::filesystem::path& video, project::FrameRate fps,
    std::uint64_t first_frame, std::uint64_t frame_count, std::uint32_t width, std::uint32_t height,
    RawPixelFormat format, std::uint32_t decoder_threads) {
  if (auto input = check_input_file(video); !input) {
    return std::unexpected(MediaError::io(std::move(input.error())));
  }
  // Above 1920 × 1080 the run's threads are bounded, each holding whole frames.
  const EncoderBudget budget = frame_reader_budget(width, height, usable_cores());
  Command command(ffmpeg);
  command.args({"-nostdin", "-v", "error"});
  if (decoder_threads != 0) {
    command.arg("-threads").arg(fmt::format("{}", decoder_threads));
  } else {
    command.arguments.insert(command.arguments.end(), budget.decoder.begin(), budget.decoder.end());
  }
  command.arg("-ss").arg(frame_start_text(first_frame, fps));
  limit_input_formats(command);
  command.arg("-i").arg(path_arg(video));
  command.arg("-frames:v").arg(fmt::format("{}", frame_count));
  command.arg("-vf").arg(fmt::format("scale={}:{}", width, height));
  command.arguments.insert(command.arguments.end(), budget.encoder.begin(), budget.encoder.end());
  command.args({"-f", "rawvideo", "-pix_fmt"})
      .arg(std::string(ffmpeg_pixel_format(format)))
      .arg("pipe:1");
  command.out = Stdio::Pipe;

  auto child = Child::spawn(command);
  if (!child)
    return std::unexpected(MediaError::process(
        fmt::format("Failed to open export reader: could not start ffmpeg ({}): {}", ffmpeg,
                    child.error().message())));
  UniqueFd out = std::move(child->stdout_pipe());
  if (!out.valid()) return std::unexpected(MediaError::process("Export reader missing stdout"));
  ::fcntl(out.get(), F_SETPIPE_SZ, kPipeBytes);  // a smaller pipe still works, only slower

  const std::uint64_t frame_size =
      static_cast<std::uint64_t>(width) * height * bytes_per_pixel(format);
  return SequentialFrameReader(std::move(*child), std::move(out), frame_size, width, height);
}

bool SequentialFrameReader::size_buffer(std::vector<std::uint8_t>& buffer) const {
  try {
    buffer.resize(static_cast<std::size_t>(frame_size_));
    return true;
  } catch (...) {
    return false;
  }
}

bool SequentialFrameReader::next_frame(std::vector<std::uint8_t>& buffer) {
  if (!size_buffer(buffer)) return false;
  return next_frame(std::span<std::uint8_t>(buffer));
}

bool SequentialFrameReader::next_frame(std::span<std::uint8_t> frame) {
  if (frame.size() != frame_size_) return false;
  std::size_t filled = 0;
  while (filled < frame.size()) {
    const ssize_t n = ::read(stdout_.get(), frame.data() + filled, frame.size() - filled);
    if (n > 0) {
      filled += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

std::expected<bool, MediaError> SequentialFrameReader::read_frame_or_eof(
    std::vector<std::uint8_t>& buffer) {
  if (!size_buffer(buffer))
    return std::unexpected(MediaError::io(std::make_error_code(std::errc::not_enough_memory)));
  if (buffer.empty())
    return std::unexpected(MediaError::io(std::make_error_code(std::errc::invalid_argument)));

  // One byte first: nothing at all means the decoder closed its output at a frame boundary. An
  // interrupted first read is reported, not retried.
  const ssize_t first = ::read(stdout_.get(), buffer.data(), 1);
  if (first < 0) return std::unexpected(MediaError::io(errno_code(), "read video frame"));
  if (first == 0) {
    const auto status = child_.wait();
    if (!status)
      return std::unexpected(MediaError::io(status.error(), "wait for video frame decoder"));
    if (!status->success()) {
      return std::unexpected(
          MediaError::process("Video frame decoder exited with " + status->text()));
    }
    return false;
  }
  std::size_t filled = 1;
  while (filled < buffer.size()) {
    const ssize_t n = ::read(stdout_.get(), buffer.data() + filled, buffer.size() - filled);
    if (n > 0) {
      filled += static_cast<std::size_t>(n);
    } else if (n == 0) {
      return std::unexpected(
          MediaError::io(make_error_code(IoKind::UnexpectedEof), "read video frame"));
    } else if (errno != EINTR) {
      return std::unexpected(MediaError::io(errno_code(), "read video frame"));
    }
  }
  return true;
}

}  // namespace kestrova::media
