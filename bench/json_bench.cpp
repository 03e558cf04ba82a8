#include <benchmark/benchmark.h>

#include <string>

#include "project/json.hpp"

namespace {

using namespace kestrova::project;

std::string detections_text(int frames) {
  json::Value frames_v = json::Value::array();
  for (int i = 0; i < frames; ++i) {
    json::Value dets = json::Value::array();
    for (int d = 0; d < 8; ++d) {
      dets.push(json::ObjectBuilder()
                    .field("x", 100.25f + static_cast<float>(i))
                    .field("y", 540.5f - static_cast<float>(d))
                    .field("w", 12.0f)
                    .field("score", 0.875f)
                    .build());
    }
    frames_v.push(std::move(dets));
  }
  return json::write(frames_v);
}

void BM_ParseCacheLikeDocument(benchmark::State& state) {
  const auto text = detections_text(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto doc = json::parse(text);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseCacheLikeDocument)->Arg(250)->Arg(2500);

void BM_WriteCacheLikeDocument(benchmark::State& state) {
  auto doc = json::parse(detections_text(static_cast<int>(state.range(0)))).value();
  for (auto _ : state) {
    auto text = json::write(doc);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_WriteCacheLikeDocument)->Arg(250)->Arg(2500);

void BM_FormatFloat(benchmark::State& state) {
  float v = 0.123456f;
  for (auto _ : state) {
    auto s = json::format_float(v);
    benchmark::DoNotOptimize(s);
    v += 1.0f;
  }
}
BENCHMARK(BM_FormatFloat);

}  // namespace
