// The playback engine: plays the active clip for the stage. A decoder thread per video demuxes and
// decodes it in process (libavformat, libavcodec), converts pictures to BGRA (libswscale) into a
// short queue and plays its sound through SDL2; the engine keeps a playback clock and, on each
// poll, copies the newest queued frame that is due. The decoder reads the clock itself, so it never
// waits for a slow consumer: pictures that are already late are dropped before conversion, and
// when it falls well behind it skips ahead to a key frame. A still image is shown through the same
// engine. Every member function is called from the main thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "media/error.hpp"
#include "media/image.hpp"
#include "media/pixel_format.hpp"
#include "project/time.hpp"
#include "project/timeline.hpp"
#include "project/uuid.hpp"

namespace kestrova::media {

using SteadyTime = std::chrono::steady_clock::time_point;

struct PlaybackStats {
  std::string decoder;  // "FFmpeg (libavcodec)"
  float frames_last_second = 0.0f;
  float target_fps = 0.0f;  // effective rate × the clip's frame rate; 0 without a video
  std::uint64_t dropped_frames = 0;
  std::uint64_t buffer_bytes = 0;  // room reserved by the frame buffer
  // Converted frames the decoder holds (queued, spare or being filled): now, and the most since
  // the video was loaded.
  std::uint64_t queued_bytes = 0;
  std::uint64_t queued_bytes_peak = 0;
  float drift_ms = 0.0f;
  std::optional<float> seek_ms;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool operator==(const PlaybackStats&) const = default;
};

// factor(speed) × factor(segment speed).
float effective_rate(project::PlaybackSpeed speed, project::PlaybackSpeed segment_speed);
// Whether the sound is muted at a rate.
bool muted_at(bool mute_below_1x, float rate);
// The atempo stages that play sound at `rate`, each within 0.5..100 (none for rate 1).
std::vector<double> atempo_stages(double rate);
// Frames skipped between two shown frames dt seconds apart at a frame period of p seconds:
// round(dt ÷ p) − 1 (at least 0) when 1.65 × p < dt < 2 seconds, else 0.
std::uint64_t dropped_between(double dt, double p);

// How much a video may hold while it plays, from the size of its pictures (`picture_bytes` for
// one decoded picture) on a machine of `cores` processors:
// - queue_frames: the converted frames the decoder queues ahead, four while they fit; the queued
//   frames, a spare and the one being filled stay within kQueueBytes, or two frames when one
//   frame is more than half of it;
// - decoder_threads: libavcodec's thread count, 0 for its own choice (one more than the
//   processors, at most 16) while that many pictures fit kDecoderBytes, else as many as fit
//   there, at least one.
struct PlayerBudget {
  std::size_t queue_frames = 0;
  int decoder_threads = 0;

  bool operator==(const PlayerBudget&) const = default;
};
inline constexpr std::uint64_t kQueueBytes = std::uint64_t{128} << 20;
inline constexpr std::uint64_t kDecoderBytes = std::uint64_t{128} << 20;
PlayerBudget player_budget(std::uint32_t width, std::uint32_t height, std::uint64_t picture_bytes,
                           unsigned cores);

// The media time of playback: anchored at a time, moving at the rate while running, never past
// the end.
class PlaybackClock {
 public:
  void anchor(double media_seconds, SteadyTime now);
  void set_rate(double rate, SteadyTime now);
  void set_running(bool running, SteadyTime now);
  void set_end(double end_seconds) { end_ = end_seconds; }
  double at(SteadyTime now) const;
  bool running() const { return running_; }
  double rate() const { return rate_; }

 private:
  double anchor_media_ = 0.0;
  SteadyTime anchor_wall_{};
  double rate_ = 1.0;
  bool running_ = false;
  double end_ = 0.0;
};

struct PlayerOptions {
  // The clock of the engine's instants; steady_clock::now when empty. The decoder thread calls it
  // too, so it must be safe to call from any thread.
  std::function<SteadyTime()> now;
  // Called on the decoder thread before it performs each seek.
  std::function<void()> before_seek;
};

class AvPlayerEngine {
 public:
  AvPlayerEngine();
  explicit AvPlayerEngine(PlayerOptions options);
  ~AvPlayerEngine();
  AvPlayerEngine(const AvPlayerEngine&) = delete;
  AvPlayerEngine& operator=(const AvPlayerEngine&) = delete;

  std::expected<void, MediaError> load_video(const project::Uuid& clip_id,
                                             const std::filesystem::path& path,
                                             project::FrameRate fps, project::Ticks duration);
  std::expected<void, MediaError> load_image(const project::Uuid& clip_id,
                                             const std::filesystem::path& path);
  // What load_image does once the file is decoded, for a picture decoded elsewhere.
  void show_image(const project::Uuid& clip_id, DecodedImage image);
  void stop_and_clear();

  void set_playing(bool playing);
  void set_speed(project::PlaybackSpeed speed);
  void set_segment_speed(project::PlaybackSpeed speed);
  void set_mute_below_1x(bool mute);
  void seek(project::Ticks target, bool exact);
  // True when a new frame was stored.
  bool poll();

  // True while a seek is pending, a frame is expected, or a pause has yet to show the frame at
  // the position.
  bool needs_poll() const;
  bool is_seeking() const;
  // The decoder has nothing to do until the clock moves on: its queue is full of frames that are
  // not yet due, or the clip has ended. False without a video.
  bool decoder_waiting() const;
  std::optional<std::string> error() const;
  PlaybackStats stats() const;

  // Readable state.
  const std::optional<project::Uuid>& image() const { return image_; }
  const std::vector<std::uint8_t>& frame() const { return frame_; }
  std::uint32_t frame_width() const { return frame_width_; }
  std::uint32_t frame_height() const { return frame_height_; }
  PixelFormat frame_format() const { return frame_format_; }
  std::uint64_t frame_id() const { return frame_id_; }
  const std::optional<project::Ticks>& frame_time() const { return frame_time_; }
  project::Ticks position() const { return position_; }

  bool playing() const { return playing_; }
  bool mute_below_1x() const { return mute_below_1x_; }
  project::PlaybackSpeed speed() const { return speed_; }
  project::PlaybackSpeed segment_speed() const { return segment_speed_; }
  float rate() const { return effective_rate(speed_, segment_speed_); }
  // Whether the sound is silenced now (always false without a video).
  bool muted() const;
  // Whether a sound device is open for the loaded video.
  bool audio() const;
  // The flag that is set while a seek runs; replaced by stop_and_clear.
  std::shared_ptr<const std::atomic<bool>> seek_flag() const { return seek_in_flight_; }
  std::optional<std::pair<project::Ticks, bool>> parked_seek() const { return parked_seek_; }

  class Video;  // a loaded video: its decoder thread, queue and sound

 private:
  SteadyTime now() const;
  void apply_rate();
  void dispatch_seek(project::Ticks target, bool exact);
  // Hands the running clock to the decoder, or none while paused or held for a seek.
  void share_clock();
  // Whether the stored frame is the one that holds `t` (starts at or before it, within a period).
  bool shows(project::Ticks t) const;

  PlayerOptions options_;
  std::unique_ptr<Video> video_;
  std::optional<project::Uuid> image_;
  std::vector<std::uint8_t> frame_;
  std::uint32_t frame_width_ = 0;
  std::uint32_t frame_height_ = 0;
  PixelFormat frame_format_ = PixelFormat::Bgra8;
  std::uint64_t frame_id_ = 0;
  std::optional<project::Ticks> frame_time_;
  project::Ticks position_;
  bool playing_ = false;
  bool mute_below_1x_ = false;
  project::PlaybackSpeed speed_ = project::PlaybackSpeed::Normal;
  project::PlaybackSpeed segment_speed_ = project::PlaybackSpeed::Normal;
  std::shared_ptr<std::atomic<bool>> seek_in_flight_;
  std::optional<std::pair<project::Ticks, bool>> parked_seek_;
  std::optional<SteadyTime> poll_until_;
  std::optional<SteadyTime> seek_started_;
  std::deque<SteadyTime> frame_instants_;
  std::optional<double> last_display_time_;
  std::uint64_t dropped_frames_ = 0;
  float drift_ms_ = 0.0f;
  std::optional<float> seek_ms_;
  PlaybackClock clock_;
  // The target of the seek in flight: the clock holds there until the seek lands.
  std::optional<project::Ticks> clock_held_at_;
  // Set by a pause: the next poll makes sure the frame at the position is shown.
  bool settle_ = false;
};

}  // namespace kestrova::media
