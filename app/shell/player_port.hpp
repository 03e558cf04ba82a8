// What the application asks of the playback engine, so that the frame loop and the transport can
// be driven by a stand-in in tests. make_engine_player wraps the real engine.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "app/jobs/job_thread.hpp"
#include "media/error.hpp"
#include "media/pixel_format.hpp"
#include "media/player.hpp"
#include "project/time.hpp"
#include "project/timeline.hpp"
#include "project/uuid.hpp"

namespace kestrova::app {

class Player {
 public:
  virtual ~Player() = default;

  virtual std::expected<void, media::MediaError> load_video(const project::Uuid& clip_id,
                                                            const std::filesystem::path& path,
                                                            project::FrameRate fps,
                                                            project::Ticks duration) = 0;
  // Starts loading a still: the picture is decoded off the calling thread and shows from the
  // poll after it is ready. A failure that shows only then is given by take_load_failure.
  virtual std::expected<void, media::MediaError> load_image(const project::Uuid& clip_id,
                                                            const std::filesystem::path& path) = 0;
  // The failure of the last load that ended since the previous call, once.
  virtual std::optional<media::MediaError> take_load_failure() { return std::nullopt; }
  virtual void stop_and_clear() = 0;
  // A video or a still image is loaded.
  virtual bool has_media() const = 0;

  virtual void set_playing(bool playing) = 0;
  virtual void set_speed(project::PlaybackSpeed speed) = 0;
  virtual void set_segment_speed(project::PlaybackSpeed speed) = 0;
  virtual void set_mute_below_1x(bool mute) = 0;
  virtual bool mute_below_1x() const = 0;
  virtual void seek(project::Ticks target, bool exact) = 0;
  virtual bool poll() = 0;

  virtual bool needs_poll() const = 0;
  virtual bool is_seeking() const = 0;
  virtual std::optional<std::string> error() const = 0;
  virtual media::PlaybackStats stats() const = 0;

  // The current source time of playback.
  virtual project::Ticks position() const = 0;
  // The frame shown: its pixels (empty without one), size, format, id and time.
  virtual std::span<const std::uint8_t> frame() const = 0;
  virtual std::uint32_t frame_width() const = 0;
  virtual std::uint32_t frame_height() const = 0;
  virtual media::PixelFormat frame_format() const = 0;
  virtual std::uint64_t frame_id() const = 0;
  virtual std::optional<project::Ticks> frame_time() const = 0;
};

// Stills are decoded on job threads started by `start_job`; `wake` is called when one is ready.
std::unique_ptr<Player> make_engine_player(media::PlayerOptions options = {},
                                           JobStarter start_job = start_job_thread,
                                           std::function<void()> wake = {});

}  // namespace kestrova::app
