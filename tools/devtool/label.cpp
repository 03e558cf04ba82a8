// kestrova-devtool label: one label through the text rasteriser, written as an RGBA PNG.
#include <charconv>
#include <optional>
#include <string>
#include <system_error>

#include "project/model.hpp"
#include "render/text.hpp"
#include "tools/devtool/commands.hpp"
#include "tools/devtool/png.hpp"

namespace kestrova::devtool {

namespace {

std::optional<float> parse_float(std::string_view s) {
  float v = 0.0f;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// "R,G,B,A", four integers 0..255.
std::optional<project::ColorRgba> parse_color(std::string_view s) {
  std::array<std::uint8_t, 4> c{};
  const char* p = s.data();
  const char* end = s.data() + s.size();
  for (std::size_t i = 0; i < 4; ++i) {
    const auto [next, ec] = std::from_chars(p, end, c[i]);
    if (ec != std::errc()) return std::nullopt;
    p = next;
    if (i < 3) {
      if (p == end || *p != ',') return std::nullopt;
      ++p;
    }
  }
  if (p != end) return std::nullopt;
  return project::ColorRgba{c[0], c[1], c[2], c[3]};
}

}  // namespace

int run_label(Args args, std::ostream& out, std::ostream& err) {
  std::optional<std::string_view> text;
  std::optional<float> size;
  std::optional<project::ColorRgba> color;
  std::optional<std::string_view> out_path;
  bool boxed = true;
  bool runs = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    const bool has_value = i + 1 < args.size();
    if (a == "--size" && has_value) {
      size = parse_float(args[++i]);
      if (!size) {
        err << "label: --size needs a number\n";
        return 1;
      }
    } else if (a == "--color" && has_value) {
      color = parse_color(args[++i]);
      if (!color) {
        err << "label: --color needs R,G,B,A with each 0..255\n";
        return 1;
      }
    } else if (a == "--out" && has_value) {
      out_path = args[++i];
    } else if (a == "--unboxed") {
      boxed = false;
    } else if (a == "--runs") {
      runs = true;
    } else if (!text && !a.starts_with("--")) {
      text = a;
    } else {
      err << "label: unexpected argument " << a << '\n';
      return 1;
    }
  }
  if (!text || !size || !color || !out_path) {
    err << "usage: kestrova-devtool label TEXT --size PX --color R,G,B,A [--unboxed] --out F.png "
           "[--runs]\n";
    return 1;
  }

  render::TextRasterizer raster;
  if (runs) {
    for (const auto& run : raster.label_runs(*text, *size)) {
      out << run.family << ':';
      for (std::uint32_t g : run.glyphs) out << ' ' << g;
      out << '\n';
    }
  }
  const auto bitmap = raster.rasterize_label(*text, *color, boxed, *size);
  if (!bitmap) {
    out << "no bitmap\n";
    return 0;
  }
  if (auto written =
          write_png(std::string(*out_path), bitmap->pixels, bitmap->width, bitmap->height);
      !written) {
    err << "label: " << written.error() << '\n';
    return 1;
  }
  out << bitmap->width << " x " << bitmap->height << " -> " << *out_path << '\n';
  return 0;
}

}  // namespace kestrova::devtool
