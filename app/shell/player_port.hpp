// What the application asks of the playback engine, so that the frame loop and the transport can
// be driven by a stand-in in tests. make_engine_player wraps the real engine.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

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
  virtual std::expected<void, media::MediaError> load_image(const project::Uuid& clip_id,
                                                            const std::filesystem::path& path) = 0;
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

std::unique_ptr<Player> make_engine_player(media::PlayerOptions options = {});

}  // namespace kestrova::app
