// Composed 1080p frames read back headless, as the export renders them: a new video frame each
// time, a busy set of drawings (with and without the soft shadow and glow effects), 20 people,
// text labels, Explain tags with dimming, and the timecode.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <utility>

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

void BM_RenderToRgba1080p(benchmark::State& state) {
  bench::BusyScene scene(bench::busy_drawings(state.range(0) != 0), true,
                         media::PixelFormat::Bgra8);
  for (auto _ : state) {
    auto rgba = compositor().render_to_rgba(scene.frame(), 1920, 1080);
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
