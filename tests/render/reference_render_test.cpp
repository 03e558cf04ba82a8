// Composed frames of a set of scenes against reference renders kept beside this file. The scenes
// cover every pass: video in both byte orders, letterboxing, zoom, portrait, the soft shadow and
// glow, pitch shapes cut by people or keyed to the grass, Explain dimming with tags, text labels
// and the timecode, and a frame with nothing drawn over the video. Further scenes place a few
// small drawings so that the overlays cover only parts of the frame: in one corner, far apart,
// labels cut by the frame's edges, over letterboxed, zoomed, dimmed, translucent and BGRA video.
//
// Tolerance: multisampled edges and the 8-bit rounding of blends may differ between equivalent
// ways of composing a frame, so each channel may be off by up to kLooseDifference on at most
// kLooseShare of the pixels, and by at most kTightDifference everywhere else.
//
// KESTROVA_WRITE_REFERENCE_RENDERS=DIR writes the renders into DIR as PNG files instead of
// comparing them.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/busy_frame.hpp"
#include "media/image.hpp"
#include "render/compositor.hpp"

namespace kestrova::render {
namespace {

namespace fs = std::filesystem;
using project::ColorRgba;
using project::Drawing;
using project::DrawingKind;
using project::Vec2Norm;

constexpr int kTightDifference = 2;
constexpr int kLooseDifference = 96;
constexpr double kLooseShare = 0.004;

fs::path reference_dir() {
  return KESTROVA_REFERENCE_RENDERS_DIR;
}

// A mown pitch: two greens in vertical stripes, white lines, and red and blue shirts, in RGBA.
std::vector<std::uint8_t> pitch_picture(std::uint32_t w, std::uint32_t h, bool bgra,
                                        bool translucent) {
  std::vector<std::uint8_t> bytes(4ull * w * h);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const float u = static_cast<float>(x) / static_cast<float>(w);
      const float v = static_cast<float>(y) / static_cast<float>(h);
      const bool stripe = static_cast<int>(u * 12.0f) % 2 == 0;
      std::array<std::uint8_t, 3> c = stripe ? std::array<std::uint8_t, 3>{40, 130, 50}
                                             : std::array<std::uint8_t, 3>{52, 150, 60};
      if (std::abs(u - 0.5f) < 0.003f || std::abs(v - 0.15f) < 0.004f) c = {235, 240, 235};
      for (int p = 0; p < 6; ++p) {
        const float px = 0.15f + 0.13f * static_cast<float>(p);
        const float py = 0.45f + 0.05f * static_cast<float>(p % 3);
        if (std::abs(u - px) < 0.012f && v > py - 0.1f && v < py) {
          c = p % 2 == 0 ? std::array<std::uint8_t, 3>{210, 40, 40}
                         : std::array<std::uint8_t, 3>{40, 60, 210};
        }
      }
      std::uint8_t* out = &bytes[4ull * (y * w + x)];
      out[0] = bgra ? c[2] : c[0];
      out[1] = c[1];
      out[2] = bgra ? c[0] : c[2];
      // Translucent: a band of half-transparent pixels down the left third.
      out[3] = translucent && u > 0.1f && u < 0.3f ? 128 : 255;
    }
  }
  return bytes;
}

Drawing label(std::string text, Vec2Norm pos) {
  Drawing d;
  d.kind.value = DrawingKind::TextLabel{pos, std::move(text), 0.04f};
  d.style.color = ColorRgba{250, 210, 20, 255};
  return d;
}

Drawing arrow(Vec2Norm from, Vec2Norm to, bool glow, bool under_players) {
  Drawing d;
  d.kind.value = DrawingKind::PassArrow{from, to, Vec2Norm{(from.x + to.x) / 2.0f, from.y - 0.1f}};
  d.style.color = ColorRgba{255, 197, 61, 255};
  d.style.stroke_width = 6.0f;
  d.style.glow = glow;
  d.style.under_players = under_players;
  return d;
}

struct SceneCase {
  std::string name;
  std::uint32_t width = 640;
  std::uint32_t height = 360;
  std::uint32_t video_width = 640;
  std::uint32_t video_height = 360;
  bool bgra = false;
  bool video = true;
  bool busy = false;
  bool few = false;
  bool people = false;
  bool explain = false;
  bool timecode = false;
  bool translucent = false;
  project::RenderList extra;  // drawn after the others
  std::optional<SceneZoom> zoom;
  project::OutputAspect aspect = project::OutputAspect::Landscape16x9;
};

std::vector<SceneCase> scene_cases() {
  std::vector<SceneCase> cases;
  const auto add = [&](std::string name, auto&& set) {
    SceneCase c;
    c.name = std::move(name);
    set(c);
    cases.push_back(std::move(c));
  };
  add("video_only", [](SceneCase&) {});
  add("busy_effects_bgra", [](SceneCase& c) {
    c.busy = true;
    c.bgra = true;
    c.timecode = true;
  });
  add("busy_people_explain", [](SceneCase& c) {
    c.busy = true;
    c.people = true;
    c.explain = true;
    c.timecode = true;
  });
  add("few_drawings", [](SceneCase& c) { c.few = true; });
  add("few_drawings_keyed_letterboxed", [](SceneCase& c) {
    c.few = true;
    c.width = 641;
    c.height = 361;
    c.video_width = 480;
    c.video_height = 360;
  });
  add("explain_dimmed_only", [](SceneCase& c) { c.explain = true; });
  add("portrait_zoomed", [](SceneCase& c) {
    c.width = 360;
    c.height = 640;
    c.few = true;
    c.people = true;
    c.zoom = SceneZoom{{0.4f, 0.5f}, 2.0f};
    c.aspect = project::OutputAspect::Portrait9x16;
  });
  add("no_video", [](SceneCase& c) {
    c.video = false;
    c.busy = true;
    c.timecode = true;
  });
  const auto corner_arrow = std::pair(arrow({0.04f, 0.15f}, {0.16f, 0.08f}, true, false), 1.0f);
  const auto far_apart = [corner_arrow](SceneCase& c) {
    c.extra.push_back(corner_arrow);
    c.extra.emplace_back(arrow({0.8f, 0.95f}, {0.97f, 0.88f}, false, true), 1.0f);
    c.extra.emplace_back(label("Cover", {0.05f, 0.6f}), 1.0f);
  };
  add("one_arrow_in_a_corner", [&](SceneCase& c) { c.extra.push_back(corner_arrow); });
  add("far_apart_drawings", far_apart);
  add("labels_at_the_edges", [](SceneCase& c) {
    c.extra.emplace_back(label("Right edge", {0.93f, 0.5f}), 1.0f);
    c.extra.emplace_back(label("Top", {0.4f, 0.005f}), 0.8f);
    c.extra.emplace_back(label("Left", {-0.02f, 0.99f}), 1.0f);
    c.timecode = true;
  });
  add("letterboxed_far_apart", [&](SceneCase& c) {
    far_apart(c);
    c.video_width = 600;
    c.video_height = 360;
  });
  add("odd_letterboxed_far_apart", [&](SceneCase& c) {
    far_apart(c);
    c.width = 643;
    c.height = 363;
    c.video_width = 480;
    c.video_height = 360;
  });
  add("zoomed_far_apart", [&](SceneCase& c) {
    far_apart(c);
    c.zoom = SceneZoom{{0.6f, 0.4f}, 1.5f};
  });
  add("explain_dimmed_far_apart", [&](SceneCase& c) {
    far_apart(c);
    c.explain = true;
  });
  add("translucent_video_far_apart", [&](SceneCase& c) {
    far_apart(c);
    c.translucent = true;
  });
  add("bgra_far_apart_with_people", [&](SceneCase& c) {
    far_apart(c);
    c.bgra = true;
    c.people = true;
  });
  return cases;
}

struct Rendered {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

Rendered render_case(Compositor& compositor, const SceneCase& c) {
  project::RenderList drawings;
  if (c.busy) drawings = bench::busy_frame();
  if (c.few) {
    drawings.emplace_back(arrow({0.2f, 0.6f}, {0.45f, 0.5f}, true, false), 1.0f);
    drawings.emplace_back(arrow({0.55f, 0.7f}, {0.7f, 0.55f}, false, true), 0.6f);
    drawings.emplace_back(label("Press", {0.3f, 0.3f}), 0.5f);
  }
  if (c.busy) drawings.emplace_back(label("Overload 3v2", {0.6f, 0.2f}), 1.0f);
  drawings.insert(drawings.end(), c.extra.begin(), c.extra.end());

  std::vector<project::PersonBox> people;
  if (c.people) {
    for (int p = 0; p < 6; ++p) {
      const float x = (0.15f + 0.13f * static_cast<float>(p)) * static_cast<float>(c.video_width);
      const float y =
          (0.45f + 0.05f * static_cast<float>(p % 3)) * static_cast<float>(c.video_height);
      people.push_back({{x, y},
                        0.03f * static_cast<float>(c.video_width),
                        0.1f * static_cast<float>(c.video_height),
                        0.9f});
    }
  }
  ExplainFrame explain;
  if (c.explain) {
    explain.dim = 0.8f;
    for (int i = 0; i < 3; ++i) {
      const float x = 0.15f + 0.26f * static_cast<float>(i);
      explain.tags.push_back({"Player " + std::to_string(i + 1), {x, 0.4f}, i == 2 ? 0.5f : 1.0f});
      explain.boxes.push_back({{x - 0.015f, 0.4f}, {x + 0.015f, 0.5f}});
      explain.holes.push_back({x, 0.45f, 0.03f, 0.07f});
    }
    explain.shapes.push_back(
        {{{0.15f, 0.5f}, {0.41f, 0.5f}}, 3.0f, ColorRgba{61, 214, 245, 255}, std::nullopt, false});
  }

  const auto video = pitch_picture(c.video_width, c.video_height, c.bgra, c.translucent);
  RenderScene scene;
  scene.drawings = drawings;
  if (c.video) {
    // Each case's picture has its own identity, so that no case shows the previous one's texture.
    const std::uint64_t id = std::hash<std::string>{}(c.name) | 1;
    scene.video = VideoFrameRef{video, id, c.video_width, c.video_height,
                                c.bgra ? media::PixelFormat::Bgra8 : media::PixelFormat::Rgba8};
  }
  scene.people = people;
  scene.explain = c.explain ? &explain : nullptr;
  if (c.timecode) scene.timecode = "00:41:17";
  scene.zoom = c.zoom;
  scene.output_aspect = c.aspect;
  auto rgba = compositor.render_to_rgba(scene, c.width, c.height);
  EXPECT_TRUE(rgba.has_value()) << c.name << ": " << (rgba ? "" : rgba.error().display());
  if (!rgba) return {};
  return {std::move(*rgba), c.width, c.height};
}

class ReferenceRenders : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto made = Compositor::new_headless();
    ASSERT_TRUE(made.has_value()) << made.error().display();
    compositor_ = new Compositor(std::move(*made));
  }
  static void TearDownTestSuite() {
    delete compositor_;
    compositor_ = nullptr;
  }
  static inline Compositor* compositor_ = nullptr;
};

void write_png(const fs::path& path, const Rendered& r) {
  cv::Mat rgba(static_cast<int>(r.height), static_cast<int>(r.width), CV_8UC4,
               const_cast<std::uint8_t*>(r.rgba.data()));
  cv::Mat bgra;
  cv::cvtColor(rgba, bgra, cv::COLOR_RGBA2BGRA);
  ASSERT_TRUE(cv::imwrite(path.string(), bgra)) << path;
}

TEST_F(ReferenceRenders, EveryFixtureSceneMatchesItsReferenceWithinTheTolerance) {
  const char* write_dir = std::getenv("KESTROVA_WRITE_REFERENCE_RENDERS");
  for (const auto& c : scene_cases()) {
    SCOPED_TRACE(c.name);
    // The same scene twice: the second frame reuses the compositor's caches.
    for (int pass = 0; pass < 2; ++pass) {
      const Rendered r = render_case(*compositor_, c);
      ASSERT_EQ(r.rgba.size(), 4ull * r.width * r.height);
      if (write_dir != nullptr) {
        if (pass == 0) write_png(fs::path(write_dir) / (c.name + ".png"), r);
        continue;
      }
      const auto reference = media::decode_image_file(reference_dir() / (c.name + ".png"));
      ASSERT_TRUE(reference.has_value()) << reference.error();
      ASSERT_EQ(reference->width, r.width);
      ASSERT_EQ(reference->height, r.height);
      std::size_t loose = 0;
      int worst = 0;
      for (std::size_t i = 0; i < r.rgba.size(); i += 4) {
        int pixel = 0;
        for (std::size_t k = 0; k < 4; ++k) {
          pixel = std::max(pixel, std::abs(int{r.rgba[i + k]} - int{reference->rgba[i + k]}));
        }
        worst = std::max(worst, pixel);
        if (pixel > kTightDifference) ++loose;
      }
      const std::size_t pixels = r.rgba.size() / 4;
      EXPECT_LE(worst, kLooseDifference) << "pass " << pass;
      EXPECT_LE(static_cast<double>(loose), kLooseShare * static_cast<double>(pixels))
          << "pass " << pass << ": " << loose << " of " << pixels << " pixels beyond "
          << kTightDifference;
    }
  }
}

// Composing by the overlays' boxes against multisampling the whole frame: the same pixels in
// every scene, whether the frame outside the boxes comes from the video's own bytes (the first
// frame of a picture, where the video fills the output texel for texel) or from the GPU (the
// same picture again, its bytes no longer what the texture shows).
int count_differing(const Rendered& a, const Rendered& b, int& worst) {
  int differing = 0;
  for (std::size_t i = 0; i < a.rgba.size(); i += 4) {
    int pixel = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      pixel = std::max(pixel, std::abs(int{a.rgba[i + k]} - int{b.rgba[i + k]}));
    }
    worst = std::max(worst, pixel);
    if (pixel > 0) ++differing;
  }
  return differing;
}

TEST_F(ReferenceRenders, ComposingByOverlayBoxesGivesTheWholeFrameMultisampled) {
  for (const auto& c : scene_cases()) {
    SCOPED_TRACE(c.name);
    const Rendered first = render_case(*compositor_, c);
    compositor_->set_whole_frame_multisampling(true);
    const Rendered whole = render_case(*compositor_, c);
    compositor_->set_whole_frame_multisampling(false);
    const Rendered again = render_case(*compositor_, c);
    ASSERT_EQ(whole.rgba.size(), first.rgba.size());
    ASSERT_EQ(whole.rgba.size(), again.rgba.size());
    int worst = 0;
    EXPECT_EQ(count_differing(whole, first, worst), 0) << "first frame, worst " << worst;
    EXPECT_EQ(count_differing(whole, again, worst), 0) << "same frame again, worst " << worst;
  }
}

}  // namespace
}  // namespace kestrova::render
