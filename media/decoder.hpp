// Decoded frames as pixels outside the player: one ffmpeg child decodes a contiguous run of frames
// of a clip, scaled to the requested size, into raw frames that are read strictly in order.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "media/error.hpp"
#include "media/process.hpp"
#include "project/time.hpp"

namespace kestrova::media {

enum class RawPixelFormat : std::uint8_t { Rgba, Rgb24, Bgr24 };

std::string_view ffmpeg_pixel_format(RawPixelFormat format);
std::uint32_t bytes_per_pixel(RawPixelFormat format);

// The "-ss" text of a run's first frame: its start time in seconds with six decimals.
std::string frame_start_text(std::uint64_t first_frame, project::FrameRate fps);

class SequentialFrameReader {
 public:
  // Starts ffmpeg on frames [first_frame, first_frame + frame_count) of `video`, as RGBA.
  static std::expected<SequentialFrameReader, MediaError> open(
      const std::string& ffmpeg, const std::filesystem::path& video, project::FrameRate fps,
      std::uint64_t first_frame, std::uint64_t frame_count, std::uint32_t width,
      std::uint32_t height);
  // In `format`; `decoder_threads` other than 0 limits ffmpeg's decoding threads (fewer start
  // faster and keep cores free beside other work; the frames are the same). Above 1920 × 1080 the
  // run's threads are bounded by frame_reader_budget (its decoder's when `decoder_threads` is 0).
  static std::expected<SequentialFrameReader, MediaError> open_with_format(
      const std::string& ffmpeg, const std::filesystem::path& video, project::FrameRate fps,
      std::uint64_t first_frame, std::uint64_t frame_count, std::uint32_t width,
      std::uint32_t height, RawPixelFormat format, std::uint32_t decoder_threads = 0);

  SequentialFrameReader(SequentialFrameReader&&) noexcept = default;
  SequentialFrameReader& operator=(SequentialFrameReader&&) noexcept = default;
  // Dropping the reader kills and reaps the decoder, whether or not the run was read to its end.
  ~SequentialFrameReader() = default;

  // Reads the next whole frame into `buffer` (resized to frame_size). False when no whole frame
  // could be read, for whatever reason.
  bool next_frame(std::vector<std::uint8_t>& buffer);
  // The same into memory of the caller's, exactly frame_size bytes long.
  bool next_frame(std::span<std::uint8_t> frame);
  // True for a whole frame, false at a clean end of the run (the decoder exited with success), or
  // the error: the decoder's failing exit status, a frame cut short ("failed to fill whole
  // buffer"), or another read error.
  std::expected<bool, MediaError> read_frame_or_eof(std::vector<std::uint8_t>& buffer);

  // Kills the decoder, so that a read waiting for it (on another thread, with next_frame) ends.
  void stop() { child_.kill(); }

  std::uint64_t frame_size() const { return frame_size_; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  pid_t child_pid() const { return child_.pid(); }

 private:
  SequentialFrameReader(Child child, UniqueFd out, std::uint64_t frame_size, std::uint32_t width,
                        std::uint32_t height);
  // Makes `buffer` exactly frame_size bytes; false when that much memory cannot be had.
  bool size_buffer(std::vector<std::uint8_t>& buffer) const;

  Child child_;
  UniqueFd stdout_;
  std::uint64_t frame_size_;
  std::uint32_t width_;
  std::uint32_t height_;
};

}  // namespace kestrova::media
