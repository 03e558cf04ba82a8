#include "app/shell/player_port.hpp"

#include <new>
#include <utility>

#include "media/channel.hpp"
#include "media/image.hpp"

namespace kestrova::app {

namespace {

// A still decoded on its job thread, for the load that asked for it.
struct DecodedStill {
  std::uint64_t load = 0;
  project::Uuid clip_id;
  std::expected<media::DecodedImage, std::string> picture;
};

class EnginePlayer final : public Player {
 public:
  EnginePlayer(media::PlayerOptions options, JobStarter start_job, std::function<void()> wake)
      : engine_(std::move(options)), start_job_(std::move(start_job)), wake_(std::move(wake)) {
    std::tie(stills_tx_, stills_rx_) = media::unbounded_channel<DecodedStill>();
  }

  std::expected<void, media::MediaError> load_video(const project::Uuid& clip_id,
                                                    const std::filesystem::path& path,
                                                    project::FrameRate fps,
                                                    project::Ticks duration) override {
    forget_still();
    auto loaded = engine_.load_video(clip_id, path, fps, duration);
    loaded_ = loaded.has_value();
    return loaded;
  }
  // The decoder may take seconds, or refuse only after reading the whole file: never on the
  // window's thread.
  std::expected<void, media::MediaError> load_image(const project::Uuid& clip_id,
                                                    const std::filesystem::path& path) override {
    forget_still();
    engine_.stop_and_clear();
    const std::uint64_t load = ++loads_;
    auto body = [load, clip_id, path, tx = stills_tx_, wake = wake_]() mutable {
      try {
        (void)tx.send(DecodedStill{load, clip_id, media::decode_image_file(path)});
      } catch (const std::bad_alloc&) {
        (void)tx.send(DecodedStill{load, clip_id, std::unexpected(std::string("out of memory"))});
      }
      if (wake) wake();
    };
    if (auto started = start_job_("kestrova-still", std::move(body)); !started) {
      loaded_ = false;
      return std::unexpected(media::MediaError::process(
          "Failed to open image: the picture could not be read: " + started.error()));
    }
    loading_ = load;
    loaded_ = true;
    return {};
  }
  std::optional<media::MediaError> take_load_failure() override {
    return std::exchange(failure_, std::nullopt);
  }
  void stop_and_clear() override {
    forget_still();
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
  bool poll() override {
    bool shown = false;
    while (std::optional<DecodedStill> done = stills_rx_.try_recv()) {
      if (!loading_ || done->load != *loading_) continue;  // a load given up since
      loading_.reset();
      if (done->picture) {
        engine_.show_image(done->clip_id, std::move(*done->picture));
        shown = true;
      } else {
        loaded_ = false;
        failure_ = media::MediaError::process("Failed to open image: " + done->picture.error());
      }
    }
    return engine_.poll() || shown;
  }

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
  void forget_still() {
    loading_.reset();
    failure_.reset();
  }

  media::AvPlayerEngine engine_;
  JobStarter start_job_;
  std::function<void()> wake_;
  media::Sender<DecodedStill> stills_tx_;
  media::Receiver<DecodedStill> stills_rx_;
  std::uint64_t loads_ = 0;
  std::optional<std::uint64_t> loading_;  // the still being decoded
  std::optional<media::MediaError> failure_;
  bool loaded_ = false;
};

}  // namespace

std::unique_ptr<Player> make_engine_player(media::PlayerOptions options, JobStarter start_job,
                                           std::function<void()> wake) {
  return std::make_unique<EnginePlayer>(std::move(options), std::move(start_job), std::move(wake));
}

}  // namespace kestrova::app
