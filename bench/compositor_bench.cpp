// Composed 1080p frames read back headless, as the export renders them: a new video frame each
// time, a busy set of drawings (with and without the soft shadow and glow effects), 20 people,
// text labels, Explain tags with dimming, and the timecode.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "bench/busy_frame.hpp"
#include "render/compositor.hpp"

namespace {

using namespace kestrova;

render::Compositor& compositor() {
  static render::Compositor c = [] {
    auto made = render::Compositor::new_headless();
    if (!made) std::abort();
    return std::move(*made);
  }();
  return c;
}

project::RenderList frame_drawings(bool effects) {
  project::RenderList list = bench::busy_frame();
  if (!effects) {
    std::erase_if(list, [](const auto& d) {
      return std::holds_alternative<project::DrawingKind::Overlay>(d.first.kind.value);
    });
  }
  for (int i = 0; i < 3; ++i) {
    project::Drawing label;
    label.kind.value = project::DrawingKind::TextLabel{
        {0.1f + 0.3f * static_cast<float>(i), 0.1f}, "Press " + std::to_string(i + 1), 0.04f};
    label.style.color = project::ColorRgba{250, 210, 20, 255};
    list.emplace_back(std::move(label), 1.0f);
  }
  return list;
}

void BM_RenderToRgba1080p(benchmark::State& state) {
  const bool effects = state.range(0) != 0;
  const auto drawings = frame_drawings(effects);
  const std::vector<project::PersonBox> people = bench::busy_people();
  const render::ExplainFrame explain = bench::busy_explain();
  std::vector<std::uint8_t> video = bench::opaque_video_1080p();

  render::RenderScene scene;
  scene.drawings = drawings;
  scene.people = people;
  scene.explain = &explain;
  scene.timecode = "00:41:17";
  std::uint64_t id = 0;
  for (auto _ : state) {
    // A new frame with a new id: uploaded every time.
    video[id % video.size() & ~std::size_t{3}] ^= 0x55;
    scene.video = render::VideoFrameRef{video, ++id, 1920, 1080, media::PixelFormat::Bgra8};
    auto rgba = compositor().render_to_rgba(scene, 1920, 1080);
    if (!rgba) state.SkipWithError(rgba.error().display().c_str());
    benchmark::DoNotOptimize(rgba);
  }
}
BENCHMARK(BM_RenderToRgba1080p)
    ->ArgName("effects")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);

}  // namespace
