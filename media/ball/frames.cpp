#include "media/ball/frames.hpp"

#include <limits>

#include <fmt/format.h>
#include <opencv2/imgproc.hpp>

#include "media/ball/backend_error.hpp"

namespace kestrova::media::ball {

std::expected<VideoFrames, MediaError> VideoFrames::open_format(const std::string& ffmpeg,
                                                                const std::filesystem::path& video,
                                                                const ScanKey& key,
                                                                RawPixelFormat format) {
  // The reader counts frames from 0; a window before the clip's first frame does not exist.
  if (key.first_frame < 0) {
    return std::unexpected(MediaError::process("Ball analysis requires sequential video frames"));
  }
  auto reader = SequentialFrameReader::open_with_format(
      ffmpeg, video, key.fps, static_cast<std::uint64_t>(key.first_frame), key.count, key.dims[0],
      key.dims[1], format);
  if (!reader) return std::unexpected(std::move(reader.error()));
  return VideoFrames(std::move(*reader), key.first_frame, format == RawPixelFormat::Bgr24);
}

std::expected<VideoFrames, MediaError> VideoFrames::open(const std::string& ffmpeg,
                                                         const std::filesystem::path& video,
                                                         const ScanKey& key) {
  return open_format(ffmpeg, video, key, RawPixelFormat::Rgba);
}

std::expected<VideoFrames, MediaError> VideoFrames::for_mode(const std::string& ffmpeg,
                                                             const std::filesystem::path& video,
                                                             const ScanKey& key, ScanMode mode) {
  return open_format(ffmpeg, video, key,
                     reads_fast_io(mode) ? RawPixelFormat::Bgr24 : RawPixelFormat::Rgba);
}

VideoFrames& VideoFrames::timed(std::shared_ptr<StageTimings> timings) & {
  timings_ = std::move(timings);
  return *this;
}

VideoFrames&& VideoFrames::timed(std::shared_ptr<StageTimings> timings) && {
  timings_ = std::move(timings);
  return std::move(*this);
}

std::expected<cv::Mat, MediaError> VideoFrames::frame(std::int64_t index) {
  const auto start = StageTimings::Clock::now();
  if (index < next_) {
    return std::unexpected(MediaError::process("Ball analysis requires sequential video frames"));
  }
  auto failed = [&] {
    return std::unexpected(
        MediaError::process(fmt::format("Could not decode ball-analysis frame {}", next_)));
  };
  // Frames before the requested one are read into the reused buffer and dropped.
  while (next_ < index) {
    if (!reader_.next_frame(buffer_)) return failed();
    ++next_;
  }

  auto image = catch_backend([&]() -> std::expected<cv::Mat, MediaError> {
    constexpr std::uint32_t kMaxSide = std::numeric_limits<int>::max();
    if (reader_.width() > kMaxSide || reader_.height() > kMaxSide) {
      return std::unexpected(backend_error(std::string_view("Ball-analysis frame is too large")));
    }
    const int rows = static_cast<int>(reader_.height());
    const int cols = static_cast<int>(reader_.width());
    if (bgr_) {
      // BGR bytes go straight into the caller's matrix.
      cv::Mat out(rows, cols, CV_8UC3);
      CV_Assert(out.isContinuous() && out.total() * out.elemSize() == reader_.frame_size());
      if (!reader_.next_frame(std::span<std::uint8_t>(out.data, out.total() * out.elemSize()))) {
        return failed();
      }
      ++next_;
      return out;
    }
    if (!reader_.next_frame(buffer_)) return failed();
    ++next_;
    cv::Mat out;
    cv::cvtColor(cv::Mat(rows, cols, CV_8UC4, buffer_.data()), out, cv::COLOR_RGBA2BGR);
    return out;
  });
  if (image && timings_) timings_->record(Stage::Decode, start);
  return image;
}

std::expected<void, MediaError> check_cancel(const std::atomic<bool>& cancel) {
  if (cancel.load(std::memory_order_relaxed)) return std::unexpected(MediaError::cancelled());
  return {};
}

}  // namespace kestrova::media::ball
