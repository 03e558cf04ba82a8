// An application state on a temporary project folder, with a stand-in player, a clock the test
// moves and an ImGui context without a window, and frames drawn on that context.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/kestrova_app.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrova::app::test {

using project::Ticks;

struct PlayerLog {
  std::vector<std::pair<Ticks, bool>> seeks;
  std::vector<bool> playing;
  std::vector<project::PlaybackSpeed> speeds;
  std::vector<project::PlaybackSpeed> segment_speeds;
  std::vector<std::filesystem::path> loads;
  int clears = 0;
};

class FakePlayer final : public Player {
 public:
  explicit FakePlayer(std::shared_ptr<PlayerLog> log) : log_(std::move(log)) {}

  std::expected<void, media::MediaError> load_video(const project::Uuid&,
                                                    const std::filesystem::path& path,
                                                    project::FrameRate, Ticks) override {
    log_->loads.push_back(path);
    loaded_ = true;
    return {};
  }
  std::expected<void, media::MediaError> load_image(const project::Uuid&,
                                                    const std::filesystem::path& path) override {
    log_->loads.push_back(path);
    loaded_ = true;
    return {};
  }
  void stop_and_clear() override {
    ++log_->clears;
    loaded_ = false;
  }
  bool has_media() const override { return loaded_; }
  void set_playing(bool on) override { log_->playing.push_back(on); }
  void set_speed(project::PlaybackSpeed s) override { log_->speeds.push_back(s); }
  void set_segment_speed(project::PlaybackSpeed s) override { log_->segment_speeds.push_back(s); }
  void set_mute_below_1x(bool) override {}
  bool mute_below_1x() const override { return false; }
  void seek(Ticks target, bool exact) override { log_->seeks.emplace_back(target, exact); }
  bool poll() override { return false; }
  bool needs_poll() const override { return false; }
  bool is_seeking() const override { return seeking; }
  std::optional<std::string> error() const override { return failure; }
  media::PlaybackStats stats() const override { return {}; }
  Ticks position() const override { return source_time; }
  std::span<const std::uint8_t> frame() const override { return pixels; }
  std::uint32_t frame_width() const override { return pixels.empty() ? 0 : 1; }
  std::uint32_t frame_height() const override { return pixels.empty() ? 0 : 1; }
  media::PixelFormat frame_format() const override { return media::PixelFormat::Bgra8; }
  std::uint64_t frame_id() const override { return 0; }
  std::optional<Ticks> frame_time() const override { return shown_time; }

  Ticks source_time;
  bool seeking = false;
  std::optional<std::string> failure;
  std::vector<std::uint8_t> pixels;
  std::optional<Ticks> shown_time;

 private:
  std::shared_ptr<PlayerLog> log_;
  bool loaded_ = false;
};

// The ImGui context of a test: no window, no GL.
struct GuiContext {
  GuiContext() : context(ImGui::CreateContext()) {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(context);
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::SetCurrentContext(previous);
  }
  ~GuiContext() { ImGui::DestroyContext(context); }
  GuiContext(const GuiContext&) = delete;
  GuiContext& operator=(const GuiContext&) = delete;
  ImGuiContext* context;
};

inline media::DepsStatus tools_found() {
  media::DepsStatus deps;
  deps.ffmpeg = {"/usr/bin/ffmpeg", "ffmpeg version 5", true};
  deps.ffprobe = {"/usr/bin/ffprobe", "ffprobe version 5", true};
  return deps;
}

// A ready clip of 25 fps.
inline project::MediaAsset ready_clip(project::MediaKind kind, Ticks duration) {
  project::MediaAsset clip;
  clip.id = project::Uuid::new_v4();
  clip.name = "clip";
  clip.kind = kind;
  clip.original_path = "media/clip.mp4";
  clip.fps = {25, 1};
  clip.duration = duration;
  clip.status = {project::MediaStatus::Ready{}};
  return clip;
}

class AppFixture {
 public:
  explicit AppFixture(std::optional<std::filesystem::path> path = std::nullopt,
                      media::DepsStatus deps = tools_found()) {
    CreationContext context;
    context.gui = gui.context;
    context.now = [this] { return clock; };
    auto fake = std::make_unique<FakePlayer>(log);
    player = fake.get();
    context.player = std::move(fake);
    context.repaint = RepaintHandle([wakes = wakes] { ++*wakes; });
    app = new_at(std::move(context), path.value_or(dir / "project"), std::move(deps));
  }

  void advance(std::chrono::nanoseconds d) {
    clock += std::chrono::duration_cast<Instant::duration>(d);
  }

  // Adds a ready clip of 10 s at 25 fps and makes it the active clip.
  project::MediaAsset& add_clip(project::MediaKind kind = project::MediaKind::Video,
                                Ticks duration = Ticks(900'000)) {
    const project::MediaAsset clip = ready_clip(kind, duration);
    app->project.media.push_back(clip);
    app->project.active_clip_id = clip.id;
    app->load_active_clip();
    log->seeks.clear();
    return app->project.media.back();
  }

  project::TimelineSegment segment(Ticks from, Ticks to, Ticks at, bool freeze = false,
                                   project::PlaybackSpeed speed = project::PlaybackSpeed::Normal) {
    return {project::Uuid::new_v4(), *app->project.active_clip_id, from, to, at, speed, freeze};
  }

  kestrova::test::TempDir dir;
  GuiContext gui;
  Instant clock = Instant{} + std::chrono::hours(1);
  std::shared_ptr<PlayerLog> log = std::make_shared<PlayerLog>();
  FakePlayer* player = nullptr;
  // How often the window was woken from any thread.
  std::shared_ptr<std::atomic<int>> wakes = std::make_shared<std::atomic<int>>(0);
  std::unique_ptr<KestrovaApp> app;
};

// A job starter that starts nothing and keeps what it was given, and one that cannot start.
struct StarterLog {
  std::vector<std::string> names;
  std::vector<std::function<void()>> bodies;
};

inline JobStarter recording_starter(std::shared_ptr<StarterLog> log) {
  return [log](const std::string& name,
               std::function<void()> body) -> std::expected<void, std::string> {
    log->names.push_back(name);
    log->bodies.push_back(std::move(body));
    return {};
  };
}

inline JobStarter failing_starter() {
  return [](const std::string&, std::function<void()>) -> std::expected<void, std::string> {
    return std::unexpected(std::string("Resource temporarily unavailable"));
  };
}

// Makes the context current and starts a frame of a 1440 × 900 display, building the font atlas
// the first time, as the window does before drawing.
inline void begin_frame(GuiContext& gui) {
  ImGui::SetCurrentContext(gui.context);
  ImGuiIO& io = ImGui::GetIO();
  if (!io.Fonts->IsBuilt()) {
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  }
  io.DisplaySize = ImVec2(1440, 900);
  io.DeltaTime = 1.0f / 60.0f;
  ImGui::NewFrame();
}

// One frame of the whole application.
inline void draw_app(AppFixture& f) {
  begin_frame(f.gui);
  f.app->pointer.begin_frame({});
  f.app->ui();
  ImGui::Render();
}

// The window of that name when the last frame drew it.
inline ImGuiWindow* drawn_window(const char* name) {
  ImGuiWindow* w = ImGui::FindWindowByName(name);
  return w && w->Active ? w : nullptr;
}

}  // namespace kestrova::app::test
