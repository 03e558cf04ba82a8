// Overlay geometry and label text on a busy frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "bench/busy_frame.hpp"
#include "project/ball_look.hpp"
#include "project/model.hpp"
#include "render/text.hpp"
#include "render/vectors.hpp"

namespace {

using namespace kestrova;
using project::ColorRgba;
using project::Drawing;
using project::DrawingKind;
using project::Vec2Norm;

void BM_TessellateBusyFrame(benchmark::State& state) {
  const auto list = bench::busy_frame();
  const auto t =
      render::StageTransform::for_video(1920, 1080, render::VideoSize{1920, 1080},
                                        project::OutputAspect::Landscape16x9, std::nullopt);
  std::size_t triangles = 0;
  for (auto _ : state) {
    auto main = render::tessellate_drawings(list, list.front().first.id, t);
    auto layers = render::overlay_layers(list, t);
    triangles =
        (main.indices.size() + layers.effect.indices.size() + layers.top.indices.size()) / 3;
    benchmark::DoNotOptimize(main);
    benchmark::DoNotOptimize(layers);
  }
  state.counters["triangles"] = static_cast<double>(triangles);
}
BENCHMARK(BM_TessellateBusyFrame)->Unit(benchmark::kMillisecond);

void BM_RasterizeLabelMiss(benchmark::State& state) {
  render::TextRasterizer raster;
  int n = 0;
  for (auto _ : state) {
    // A new text each time, so every call lays out and draws.
    auto label = raster.rasterize_label("Pass " + std::to_string(n++),
                                        ColorRgba{255, 255, 255, 255}, true, 40.0f);
    benchmark::DoNotOptimize(label);
  }
}
BENCHMARK(BM_RasterizeLabelMiss)->Unit(benchmark::kMicrosecond);

void BM_RasterizeLabelHit(benchmark::State& state) {
  render::TextRasterizer raster;
  raster.rasterize_label("Pass 12", ColorRgba{255, 255, 255, 255}, true, 40.0f);
  for (auto _ : state) {
    auto label = raster.rasterize_label("Pass 12", ColorRgba{255, 255, 255, 255}, true, 40.0f);
    benchmark::DoNotOptimize(label);
  }
}
BENCHMARK(BM_RasterizeLabelHit)->Unit(benchmark::kMicrosecond);

}  // namespace
