// A frame's Explain upkeep on the application state: whether Explain mode is on, the replayed
// state of the stop and the overlay of the frame, over 1,000 events and 20 players.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <filesystem>
#include <memory>

#include "app/kestrova_app.hpp"

namespace {

using kestrova::project::ExplainKind;
using kestrova::project::Ticks;
using kestrova::project::Uuid;
namespace app = kestrova::app;
namespace project = kestrova::project;

// Holds still on one frame; never decodes.
class StillPlayer final : public app::Player {
 public:
  std::expected<void, kestrova::media::MediaError> load_video(const Uuid&,
                                                              const std::filesystem::path&,
                                                              project::FrameRate, Ticks) override {
    return {};
  }
  std::expected<void, kestrova::media::MediaError> load_image(
      const Uuid&, const std::filesystem::path&) override {
    return {};
  }
  void stop_and_clear() override {}
  bool has_media() const override { return true; }
  void set_playing(bool) override {}
  void set_speed(project::PlaybackSpeed) override {}
  void set_segment_speed(project::PlaybackSpeed) override {}
  void set_mute_below_1x(bool) override {}
  bool mute_below_1x() const override { return false; }
  void seek(Ticks, bool) override {}
  bool poll() override { return false; }
  bool needs_poll() const override { return false; }
  bool is_seeking() const override { return false; }
  std::optional<std::string> error() const override { return std::nullopt; }
  kestrova::media::PlaybackStats stats() const override { return {}; }
  Ticks position() const override { return Ticks(0); }
  std::span<const std::uint8_t> frame() const override { return {}; }
  std::uint32_t frame_width() const override { return 0; }
  std::uint32_t frame_height() const override { return 0; }
  kestrova::media::PixelFormat frame_format() const override {
    return kestrova::media::PixelFormat::Rgba8;
  }
  std::uint64_t frame_id() const override { return 0; }
  std::optional<Ticks> frame_time() const override { return std::nullopt; }
};

constexpr project::FrameRate k25{25, 1};

project::ExplainShot twenty_players() {
  project::ExplainShot shot;
  shot.fps = k25;
  shot.scale = {0.1216f, 33.9f, 0.4f};
  shot.frame_count = 250;
  shot.camera.assign(250, {1, 0, 0, 0, 1, 0});
  shot.wide_frames.assign(250, false);
  for (std::uint8_t n = 0; n < 20; ++n) {
    project::ExplainPlayer p;
    p.id.bytes[0] = 0xF0;
    p.id.bytes[15] = n;
    p.path.id = p.id;
    p.path.fps = k25;
    const float x = 100.0f + 70.0f * n;
    for (std::uint64_t f = 0; f < 250; ++f) {
      project::ExplainObservation o;
      o.frame = f;
      o.bounds = {{x + 0.2f * static_cast<float>(f), 500.0f}, 20.0f, 60.0f, 0.9f};
      o.shirt = project::ShirtSample{n % 2 ? 100.0f : 200.0f, 128.0f, 128.0f};
      p.observations.push_back(o);
      project::FootSample sample;
      sample.raw = o.bounds.feet;
      sample.reference = o.bounds.feet;
      sample.label_reference = o.bounds.feet;
      p.path.feet.push_back(sample);
    }
    shot.tracks.push_back(std::move(p));
  }
  return shot;
}

void BM_ExplainFrameUpkeep(benchmark::State& state) {
  char pattern[] = "/tmp/kestrova-bench-XXXXXX";
  const char* made = ::mkdtemp(pattern);
  if (!made) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::filesystem::path root(made);
  app::CreationContext context;
  context.player = std::make_unique<StillPlayer>();
  auto application = app::new_at(std::move(context), root / "project", {});
  app::KestrovaApp& a = *application;

  project::MediaAsset clip;
  clip.id = Uuid::new_v4();
  clip.kind = project::MediaKind::Video;
  clip.width = 1600;
  clip.height = 900;
  clip.fps = k25;
  clip.duration = Ticks(900'000);
  clip.status = {project::MediaStatus::Ready{}};
  a.project.media.push_back(clip);
  a.project.active_clip_id = clip.id;
  a.load_active_clip();
  const project::ExplainShot shot = twenty_players();
  a.explain_data.reset_for_project(a.project.id);
  a.explain_data.merge_final(clip.id, project::ExplainAnalysis{{}, {shot}});

  // 1,000 events of one stop: switch on, then picks, tags, links and toggles.
  const Ticks t = Ticks::from_frame(100, k25);
  a.seek_output(t, true);
  a.project.explain_events.push_back(
      project::ExplainEvent::make(clip.id, Ticks(0), t, t, {ExplainKind::Enabled{true}}));
  for (int i = 1; i < 1000; ++i) {
    const Uuid player = shot.tracks[static_cast<std::size_t>(i % 20)].id;
    ExplainKind kind;
    switch (i % 5) {
      case 0:
        kind = {ExplainKind::Pick{player}};
        break;
      case 1:
        kind = {ExplainKind::Name{player, "Player"}};
        break;
      case 2:
        kind = {ExplainKind::Unpick{player}};
        break;
      case 3:
        kind = {ExplainKind::Link{{player}}};
        break;
      default:
        kind = {ExplainKind::Dim{i % 2 == 0}};
        break;
    }
    a.project.explain_events.push_back(
        project::ExplainEvent::make(clip.id, Ticks(0), t, t, std::move(kind)));
  }

  for (auto _ : state) {
    benchmark::DoNotOptimize(a.explain_enabled());
    benchmark::DoNotOptimize(a.explain_state(a.playhead_source));
    benchmark::DoNotOptimize(a.explain_preview(a.playhead_source));
  }
  application.reset();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}
BENCHMARK(BM_ExplainFrameUpkeep)->Unit(benchmark::kMicrosecond);

}  // namespace
