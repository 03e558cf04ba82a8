#include "app/shell/player_port.hpp"

namespace kestrova::app {

namespace {

class EnginePlayer final : public Player {
 public:
  explicit EnginePlayer(media::PlayerOptions options) : engine_(std::move(options)) {}

  std::expected<void, media::MediaError> load_video(const project::Uuid& clip_id,
                                                    const std::filesystem::path& path,
                                                    project::FrameRate fps,
                                                    project::Ticks duration) override {
    auto loaded = engine_.load_video(clip_id, path, fps, duration);
    loaded_ = loaded.has_value();
    return loaded;
  }
  std::expected<void, media::MediaError> load_image(const project::Uuid& clip_id,
                                                    const std::filesystem::path& path) override {
    auto loaded = engine_.load_image(clip_id, path);
    loaded_ = loaded.has_value();
    return loaded;
  }
  void stop_and_clear() override {
    engine_.stop_and_clear();
    loaded_ = false;
  }
  bool has_media() const override { return loaded_; }

  void set_playing(bool playing) override { engine_.set_playing(playing); }
  void set_speed(project::PlaybackSpeed speed) override { engine_.set_speed(speed); }
  void set_segment_speed(project::PlaybackSpeed speed) override {
    engine_.set_segment_speed(speed);
  }
  void set_mute_below_1x(bool mute) override { engine_.set_mute_below_1x(mute); }
  bool mute_below_1x() const override { return engine_.mute_below_1x(); }
  void seek(project::Ticks target, bool exact) override { engine_.seek(target, exact); }
  bool poll() override { return engine_.poll(); }

  bool needs_poll() const override { return engine_.needs_poll(); }
  bool is_seeking() const override { return engine_.is_seeking(); }
  std::optional<std::string> error() const override { return engine_.error(); }
  media::PlaybackStats stats() const override { return engine_.stats(); }

  project::Ticks position() const override { return engine_.position(); }
  std::span<const std::uint8_t> frame() const override { return engine_.frame(); }
  std::uint32_t frame_width() const override { return engine_.frame_width(); }
  std::uint32_t frame_height() const override { return engine_.frame_height(); }
  media::PixelFormat frame_format() const override { return engine_.frame_format(); }
  std::uint64_t frame_id() const override { return engine_.frame_id(); }
  std::optional<project::Ticks> frame_time() const override { return engine_.frame_time(); }

 private:
  media::AvPlayerEngine engine_;
  bool loaded_ = false;
};

}  // namespace

std::unique_ptr<Player> make_engine_player(media::PlayerOptions options) {
  return std::make_unique<EnginePlayer>(std::move(options));
}

}  // namespace kestrova::app
