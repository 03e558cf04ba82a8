// kestrova-devtool render-speed: composes 1080p scenes headless (a busy one with and without the
// soft effects, and two arrows), frame after frame with a new video frame each time (as the export
// does), and prints the time of a frame and of each pass; the two arrows once more multisampled
// whole, as every frame was before the compositor multisampled only the overlays' boxes.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/busy_frame.hpp"
#include "render/compositor.hpp"
#include "tools/devtool/cancel.hpp"
#include "tools/devtool/commands.hpp"
#include "tools/devtool/parse.hpp"

namespace kestrova::devtool {

namespace {

struct Options {
  std::uint32_t frames = 20;
  std::uint32_t width = 1920;
  std::uint32_t height = 1080;
};

std::optional<Options> parse_options(Args args, std::ostream& err) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    const bool has_value = i + 1 < args.size();
    if (a == "--frames" && has_value) {
      const auto n = parse_number<std::uint32_t>(args[++i]);
      if (!n || *n == 0) {
        err << "render-speed: --frames needs a positive count\n";
        return std::nullopt;
      }
      o.frames = *n;
    } else if (a == "--size" && has_value) {
      const auto size = parse_pair<std::uint32_t>(args[++i], 'x');
      if (!size || size->first == 0 || size->second == 0) {
        err << "render-speed: --size needs WIDTHxHEIGHT\n";
        return std::nullopt;
      }
      o.width = size->first;
      o.height = size->second;
    } else {
      err << "render-speed: unknown option " << a << '\n';
      return std::nullopt;
    }
  }
  return o;
}

enum class Scene { BusyEffects, Busy, Few };

project::RenderList scene_drawings(Scene kind) {
  project::RenderList list = bench::busy_drawings(kind != Scene::Busy);
  // Two arrows: a pass and a run arrow, both glowing, under the labels.
  if (kind == Scene::Few) list.erase(list.begin() + 2, list.end() - 3);
  return list;
}

struct Measured {
  double frame_ms = 0.0;
  render::PassTimes passes;
};

std::optional<Measured> measure(render::Compositor& compositor, const Options& o, Scene kind,
                                std::ostream& err) {
  bench::BusyScene scene(scene_drawings(kind), kind != Scene::Few, media::PixelFormat::Rgba8);
  const auto frame = [&]() -> bool {
    if (cancel_flag().load()) {
      err << "render-speed: cancelled\n";
      return false;
    }
    const auto rgba = compositor.render_to_rgba(scene.frame(), o.width, o.height);
    if (!rgba) err << "render-speed: " << rgba.error().display() << '\n';
    return rgba.has_value();
  };

  Measured m;
  compositor.set_pass_timing(false);
  for (int i = 0; i < 2; ++i) {
    if (!frame()) return std::nullopt;
  }
  const auto start = std::chrono::steady_clock::now();
  for (std::uint32_t i = 0; i < o.frames; ++i) {
    if (!frame()) return std::nullopt;
  }
  m.frame_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
      o.frames;
  compositor.set_pass_timing(true);
  for (std::uint32_t i = 0; i < o.frames; ++i) {
    if (!frame()) return std::nullopt;
    m.passes += compositor.last_pass_times();
  }
  compositor.set_pass_timing(false);
  return m;
}

}  // namespace

int run_render_speed(Args args, std::ostream& out, std::ostream& err) {
  const auto o = parse_options(args, err);
  if (!o) return 2;
  auto compositor = render::Compositor::new_headless();
  if (!compositor) {
    err << "render-speed: " << compositor.error().display() << '\n';
    return 1;
  }
  std::vector<Measured> m;
  for (const Scene kind : {Scene::BusyEffects, Scene::Busy, Scene::Few, Scene::Few}) {
    compositor->set_whole_frame_multisampling(m.size() == 3);
    auto measured = measure(*compositor, *o, kind, err);
    if (!measured) return 1;
    m.push_back(*measured);
  }

  out << fmt::format("composed {}x{} frame, a new video frame each time, {} frames; busy: {}\n",
                     o->width, o->height, o->frames,
                     "20 drawings, 3 labels, 20 people, 3 Explain tags, timecode");
  out << fmt::format("  {:<24}{:>14}{:>14}{:>14}{:>14}\n", "", "busy+effects", "busy", "two arrows",
                     "arrows, whole");
  const auto line = [&](std::string_view name, auto value) {
    out << fmt::format("  {:<24}{:>14.2f}{:>14.2f}{:>14.2f}{:>14.2f}\n", name, value(m[0]),
                       value(m[1]), value(m[2]), value(m[3]));
  };
  line("frame, untimed (ms)", [](const Measured& x) { return x.frame_ms; });
  line("frames a second", [](const Measured& x) { return 1000.0 / x.frame_ms; });
  const double n = o->frames;
  const auto row = [&](std::string_view name, double render::PassTimes::*pass) {
    line(name, [&](const Measured& x) { return x.passes.*pass / n; });
  };
  out << "  pass (ms, waiting for the GPU after each):\n";
  row("upload", &render::PassTimes::upload);
  row("prepare (CPU)", &render::PassTimes::prepare);
  row("effect mask + resolve", &render::PassTimes::effect_mask);
  row("blur", &render::PassTimes::blur);
  row("clear + video quad", &render::PassTimes::video);
  row("shadow", &render::PassTimes::shadow);
  row("vector meshes", &render::PassTimes::vectors);
  row("glow", &render::PassTimes::glow);
  row("labels", &render::PassTimes::labels);
  row("resolve", &render::PassTimes::resolve);
  row("readback", &render::PassTimes::readback);
  row("sum of passes", &render::PassTimes::total);
  return 0;
}

}  // namespace kestrova::devtool
