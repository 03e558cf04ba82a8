// The frames of a ball-analysis pass: a forward-only source that hands out requested frames of one
// range of a clip as BGR matrices, skipping the frames between two requests, over the ffmpeg
// raw-frame reader; and the turn of a job's cancel flag into the cancelled media error.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "media/ball/scan.hpp"
#include "media/ball/scan_mode.hpp"
#include "media/ball/stage_timings.hpp"
#include "media/decoder.hpp"
#include "media/error.hpp"

namespace kestrova::media::ball {

// Frames requested by clip frame number, in increasing order.
class Frames {
 public:
  virtual ~Frames() = default;
  // A new 8-bit 3-channel BGR matrix owned by the caller.
  virtual std::expected<cv::Mat, MediaError> frame(std::int64_t index) = 0;
};

class VideoFrames final : public Frames {
 public:
  // The key's range (first_frame, count frames, scaled to dims, at fps) read as RGBA and converted.
  static std::expected<VideoFrames, MediaError> open(const std::string& ffmpeg,
                                                     const std::filesystem::path& video,
                                                     const ScanKey& key);
  // As open, but the fast-I/O modes read BGR directly.
  static std::expected<VideoFrames, MediaError> for_mode(const std::string& ffmpeg,
                                                         const std::filesystem::path& video,
                                                         const ScanKey& key, ScanMode mode);

  VideoFrames(VideoFrames&&) noexcept = default;
  VideoFrames& operator=(VideoFrames&&) noexcept = default;

  // Books the decode time of later calls (stage 0) on `timings`, replacing an earlier handle.
  VideoFrames& timed(std::shared_ptr<StageTimings> timings) &;
  VideoFrames&& timed(std::shared_ptr<StageTimings> timings) &&;

  // Fails with "Ball analysis requires sequential video frames" for a frame before the next one
  // (nothing is read) and "Could not decode ball-analysis frame {n}" when frame n cannot be read
  // whole (a frame beyond the range included); the source is then out of step and must be dropped.
  std::expected<cv::Mat, MediaError> frame(std::int64_t index) override;

  bool bgr() const { return bgr_; }
  std::int64_t next_frame() const { return next_; }
  pid_t child_pid() const { return reader_.child_pid(); }

 private:
  VideoFrames(SequentialFrameReader reader, std::int64_t next, bool bgr)
      : reader_(std::move(reader)), next_(next), bgr_(bgr) {}
  static std::expected<VideoFrames, MediaError> open_format(const std::string& ffmpeg,
                                                            const std::filesystem::path& video,
                                                            const ScanKey& key,
                                                            RawPixelFormat format);

  std::vector<std::uint8_t> buffer_;
  SequentialFrameReader reader_;
  std::int64_t next_ = 0;
  std::shared_ptr<StageTimings> timings_;
  bool bgr_ = false;
};

// Cancelled when the flag is set; only reads it.
std::expected<void, MediaError> check_cancel(const std::atomic<bool>& cancel);

}  // namespace kestrova::media::ball
