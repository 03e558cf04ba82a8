// The compositor on a headless software context: layout, blending, the pitch mask, Explain dimming,
// soft effects, labels, caches, readback and robustness. Pixels are read well inside shapes so that
// multisampled edges do not matter.
#include "render/compositor.hpp"

#include <gtest/gtest.h>

#include "render/compositor_gl.hpp"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kestrova::render {
namespace {

using project::ColorRgba;
using project::Drawing;
using project::DrawingKind;
using project::PersonBox;
using project::Vec2Norm;
using Pixel = std::array<int, 4>;

// A 4 × w × h grey picture, optionally with a red square of `red` pixels at its top-left.
std::vector<std::uint8_t> grey_picture(std::uint32_t w, std::uint32_t h, std::uint8_t grey,
                                       std::uint32_t red = 0) {
  std::vector<std::uint8_t> bytes(4ull * w * h);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &bytes[4ull * (y * w + x)];
      const bool in_red = x < red && y < red;
      p[0] = in_red ? 255 : grey;
      p[1] = in_red ? 0 : grey;
      p[2] = in_red ? 0 : grey;
      p[3] = 255;
    }
  }
  return bytes;
}

struct Frame {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  Pixel at(std::uint32_t x, std::uint32_t y) const {
    const std::uint8_t* p = &rgba.at(4ull * (y * width + x));
    return {p[0], p[1], p[2], p[3]};
  }
};

void expect_near(const Pixel& actual, const Pixel& expected, int tolerance,
                 const std::string& where) {
  for (std::size_t c = 0; c < 4; ++c) {
    EXPECT_NEAR(actual[c], expected[c], tolerance) << where << " channel " << c;
  }
}

Drawing styled(DrawingKind kind, ColorRgba color, bool under_players = false, bool glow = false) {
  Drawing d;
  d.kind = std::move(kind);
  d.style.color = color;
  d.style.glow = glow;
  d.style.under_players = under_players;
  d.style.dashed = false;
  return d;
}

Drawing zone(float x0, float y0, float x1, float y1, ColorRgba color, float fill_opacity) {
  DrawingKind k;
  k.value = DrawingKind::ShadedZone{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}};
  Drawing d = styled(std::move(k), color);
  d.style.fill_opacity = fill_opacity;
  d.style.stroke_width = 2.0f;
  return d;
}

// A horizontal player line across the middle of the frame, 30 wide at 1080 lines.
Drawing player_line(ColorRgba color, bool under_players) {
  DrawingKind k;
  k.value = DrawingKind::PlayerLine{{0.2f, 0.5f}, {0.8f, 0.5f}};
  Drawing d = styled(std::move(k), color, under_players);
  d.style.stroke_width = 30.0f;
  return d;
}

Drawing overlay(std::vector<project::OverlayShape> shapes) {
  DrawingKind k;
  k.value = DrawingKind::Overlay{std::move(shapes)};
  return styled(std::move(k), ColorRgba{255, 255, 255, 255});
}

Drawing text_label(std::string text, Vec2Norm pos, float font_size_norm) {
  DrawingKind k;
  k.value = DrawingKind::TextLabel{pos, std::move(text), font_size_norm};
  return styled(std::move(k), ColorRgba{250, 210, 20, 255});
}

class CompositorTest : public ::testing::Test {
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

  static Frame render(const RenderScene& scene, std::uint32_t w, std::uint32_t h) {
    auto rgba = compositor_->render_to_rgba(scene, w, h);
    EXPECT_TRUE(rgba.has_value()) << (rgba ? "" : rgba.error().display());
    if (!rgba) return {};
    return {std::move(*rgba), std::max(w, 2u), std::max(h, 2u)};
  }

  // A 640 × 360 frame over a grey 640 × 360 video that fills it (output pixels = frame pixels).
  static Frame over_grey(RenderScene scene, std::uint8_t grey = 200) {
    const auto video = grey_picture(640, 360, grey);
    scene.video = VideoFrameRef{video, 0, 640, 360, media::PixelFormat::Rgba8};
    return render(scene, 640, 360);
  }

  static inline Compositor* compositor_ = nullptr;
};

constexpr Pixel kClear{14, 16, 20, 255};

TEST_F(CompositorTest, LetterboxesTheVideoAndReadsBackTopRowFirst) {
  const auto video = grey_picture(480, 360, 200, 20);
  RenderScene scene;
  scene.video = VideoFrameRef{video, 0, 480, 360, media::PixelFormat::Rgba8};
  const Frame frame = render(scene, 640, 360);
  ASSERT_EQ(frame.rgba.size(), 4u * 640 * 360);
  expect_near(frame.at(40, 180), kClear, 0, "left bar");
  expect_near(frame.at(85, 5), {255, 0, 0, 255}, 0, "red square at the video's top left");
  expect_near(frame.at(85, 354), {200, 200, 200, 255}, 0, "bottom left of the video");
  expect_near(frame.at(600, 180), kClear, 0, "right bar");

  // The same picture in BGRA byte order gives the same frame.
  auto bgra = video;
  for (std::size_t i = 0; i < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);
  scene.video = VideoFrameRef{bgra, 0, 480, 360, media::PixelFormat::Bgra8};
  EXPECT_EQ(render(scene, 640, 360).rgba, frame.rgba);
}

TEST_F(CompositorTest, ResultSizesAndRowsHoldForOddAndTinyWidths) {
  struct Case {
    std::uint32_t w, h, expected_w, expected_h;
  };
  for (const Case c : {Case{1, 1, 2, 2}, Case{1, 7, 2, 7}, Case{64, 9, 64, 9}, Case{65, 65, 65, 65},
                       Case{0, 3, 2, 3}}) {
    const auto video = grey_picture(100, 100, 200, 10);
    RenderScene scene;
    scene.video = VideoFrameRef{video, 0, 100, 100, media::PixelFormat::Rgba8};
    const Frame frame = render(scene, c.w, c.h);
    EXPECT_EQ(frame.rgba.size(), 4u * c.expected_w * c.expected_h) << c.w << " x " << c.h;
  }
  // 65 × 65 over a square video: rows are 260 bytes; the red square stays at the top left.
  const auto video = grey_picture(100, 100, 200, 20);
  RenderScene scene;
  scene.video = VideoFrameRef{video, 0, 100, 100, media::PixelFormat::Rgba8};
  const Frame frame = render(scene, 65, 65);
  expect_near(frame.at(3, 3), {255, 0, 0, 255}, 0, "top left");
  expect_near(frame.at(3, 60), {200, 200, 200, 255}, 0, "bottom left");
  expect_near(frame.at(62, 3), {200, 200, 200, 255}, 0, "top right");
}

TEST_F(CompositorTest, PortraitOutputKeepsTheVideoInItsUpperBand) {
  const auto video = grey_picture(160, 90, 200);
  RenderScene scene;
  scene.video = VideoFrameRef{video, 0, 160, 90, media::PixelFormat::Rgba8};
  scene.output_aspect = project::OutputAspect::Portrait9x16;
  // A = 179.2; the 180 × 101.25 video sits at y 38.98 to 140.2.
  const Frame frame = render(scene, 180, 320);
  expect_near(frame.at(90, 30), kClear, 0, "above the video");
  expect_near(frame.at(90, 89), {200, 200, 200, 255}, 0, "band centre");
  expect_near(frame.at(90, 150), kClear, 0, "below the band");
  expect_near(frame.at(90, 300), kClear, 0, "lower part");
}

TEST_F(CompositorTest, TranslucentFillBlendsOverTheVideo) {
  const std::vector<std::pair<Drawing, float>> drawings{
      {zone(0.2f, 0.2f, 0.8f, 0.8f, ColorRgba{255, 0, 0, 255}, 0.5f), 1.0f}};
  RenderScene scene;
  scene.drawings = drawings;
  expect_near(over_grey(scene).at(320, 180), {228, 100, 100, 255}, 2, "zone centre");
}

TEST_F(CompositorTest, PitchShapesAreCutByPeopleOrKeyedToGrass) {
  const ColorRgba green{61, 220, 132, 255};
  const std::vector<std::pair<Drawing, float>> drawings{{player_line(green, true), 1.0f}};
  RenderScene scene;
  scene.drawings = drawings;

  // Without people, over grey (not grass) video: line and shadow keep 0.2 of their alpha.
  expect_near(over_grey(scene).at(320, 180), {156, 188, 171, 255}, 4, "keyed over grey");
  // Over the fallback grass (no video) the key is 1.
  expect_near(render(scene, 640, 360).at(320, 180), {61, 220, 132, 255}, 3, "over grass");

  // A box of score 0.35 counts and cuts the line; 0.34 does not (the grass key applies).
  for (const auto& [score, cut] : {std::pair(0.35f, true), std::pair(0.34f, false)}) {
    const std::vector<PersonBox> people{{{320.0f, 220.0f}, 40.0f, 100.0f, score}};
    scene.people = people;
    const Pixel p = over_grey(scene).at(320, 180);
    if (cut) {
      expect_near(p, {200, 200, 200, 255}, 0, "cut by a person");
    } else {
      expect_near(p, {156, 188, 171, 255}, 4, "box below the score");
    }
    // Outside the box, with people present, the line is drawn at full strength.
    expect_near(over_grey(scene).at(250, 180),
                cut ? Pixel{61, 220, 132, 255} : Pixel{156, 188, 171, 255}, 4, "beside the box");
  }

  // Rectangle edges are inclusive: a zero-width box through column 300's centre cuts that column.
  const std::vector<PersonBox> sliver{{{300.5f, 250.0f}, 0.0f, 150.0f, 1.0f}};
  scene.people = sliver;
  const Frame frame = over_grey(scene);
  expect_near(frame.at(300, 180), {200, 200, 200, 255}, 0, "on the edge");
  expect_near(frame.at(303, 180), {61, 220, 132, 255}, 3, "next to it");

  // The 65th qualifying box is ignored.
  std::vector<PersonBox> many(64, PersonBox{{10.0f, 20.0f}, 4.0f, 4.0f, 0.9f});
  many.push_back({{320.0f, 220.0f}, 40.0f, 100.0f, 0.9f});
  scene.people = many;
  expect_near(over_grey(scene).at(320, 180), {61, 220, 132, 255}, 3, "65th box");
}

TEST_F(CompositorTest, ExplainDimmingKeepsHolesAndFollowsTheFrameOrientation) {
  ExplainFrame explain;
  explain.dim = 1.0f;
  explain.holes = {{0.25f, 0.3f, 0.08f, 0.1f}};
  RenderScene scene;
  scene.explain = &explain;
  const Frame dimmed = over_grey(scene);
  expect_near(dimmed.at(160, 108), {200, 200, 200, 255}, 1, "hole centre");
  expect_near(dimmed.at(160, 252), {90, 90, 90, 255}, 1, "mirror image of the hole");
  expect_near(dimmed.at(500, 300), {90, 90, 90, 255}, 1, "far away");

  explain.dim = 0.0f;
  const Frame plain = over_grey(scene);
  expect_near(plain.at(160, 252), {200, 200, 200, 255}, 0, "dim 0");
  expect_near(plain.at(500, 300), {200, 200, 200, 255}, 0, "dim 0");
}

TEST_F(CompositorTest, GlowLightsPixelsBeyondTheEdgeAndShadowOnlyDarkens) {
  // A horizontal stroke 30 wide at 1080 lines: 10 px at 360, from y 175 to 185.
  const auto shape = [](std::optional<ColorRgba> glow) {
    return project::OverlayShape{
        {{0.2f, 0.5f}, {0.8f, 0.5f}}, 30.0f, ColorRgba{255, 255, 255, 255}, glow, false};
  };
  for (const bool glowing : {true, false}) {
    const std::vector<std::pair<Drawing, float>> drawings{
        {overlay({shape(glowing ? std::optional(ColorRgba{255, 255, 0, 255}) : std::nullopt)}),
         1.0f}};
    RenderScene scene;
    scene.drawings = drawings;
    const Frame frame = over_grey(scene, 100);
    const Pixel inside = frame.at(320, 180);
    expect_near(inside, {255, 255, 255, 255}, 1, "stroke");
    const Pixel below = frame.at(320, 186);
    if (glowing) {
      EXPECT_GT(below[0], 104) << "glow below the stroke";
      EXPECT_GT(below[1], 104);
    } else {
      for (int c = 0; c < 3; ++c) EXPECT_LE(below[c], 100) << "channel " << c;
      EXPECT_LT(below[0], 99) << "shadow below the stroke";
    }
  }
}

TEST_F(CompositorTest, TextLabelsDrawFromJustAboveOnePercentWithTheirProgressAsAlpha) {
  RenderScene scene;
  const Frame empty = over_grey(scene);
  const std::size_t cached = compositor_->text().cache_size();

  const std::vector<std::pair<Drawing, float>> faint{
      {text_label("Pass 12", {0.3f, 0.5f}, 0.1f), 0.01f}};
  scene.drawings = faint;
  EXPECT_EQ(over_grey(scene).rgba, empty.rgba);
  EXPECT_EQ(compositor_->text().cache_size(), cached);

  const std::vector<std::pair<Drawing, float>> half{
      {text_label("Pass 12", {0.3f, 0.5f}, 0.1f), 0.5f}};
  scene.drawings = half;
  EXPECT_NE(over_grey(scene).rgba, empty.rgba);
  // 0.1 × 360 = 36 px, in tenths.
  EXPECT_TRUE(compositor_->text().is_cached(
      TextCacheKey{"Pass 12", 360, ColorRgba{250, 210, 20, 128}, true}));
}

TEST_F(CompositorTest, TimecodePillSitsInTheLowerLeftMargin) {
  RenderScene scene;
  scene.timecode = "01:23:12";
  const Frame frame = render(scene, 640, 360);
  // Size max(14, 0.026 × 360) = 14; margin max(0.02 × 360, 10) = 10.
  TextRasterizer raster;
  const auto bitmap =
      raster.rasterize_label("01:23:12", ColorRgba{236, 239, 243, 255}, true, 14.0f);
  ASSERT_TRUE(bitmap);
  // The bitmap's visible box, and the frame's changed box, which must sit at (10, 350 − height).
  const auto box = [](auto&& visible, std::uint32_t w, std::uint32_t h) {
    std::array<std::uint32_t, 4> b{w, h, 0, 0};
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        if (!visible(x, y)) continue;
        b = {std::min(b[0], x), std::min(b[1], y), std::max(b[2], x), std::max(b[3], y)};
      }
    }
    return b;
  };
  const auto in_bitmap =
      box([&](std::uint32_t x,
              std::uint32_t y) { return bitmap->pixels[4ull * (y * bitmap->width + x) + 3] > 0; },
          bitmap->width, bitmap->height);
  const auto in_frame =
      box([&](std::uint32_t x, std::uint32_t y) { return frame.at(x, y) != kClear; }, 640, 360);
  const std::uint32_t top = 360 - 10 - bitmap->height;
  EXPECT_NEAR(in_frame[0], 10 + in_bitmap[0], 1);
  EXPECT_NEAR(in_frame[1], top + in_bitmap[1], 1);
  EXPECT_NEAR(in_frame[2], 10 + in_bitmap[2], 1);
  EXPECT_NEAR(in_frame[3], top + in_bitmap[3], 1);
}

TEST_F(CompositorTest, TagOpacityScalesTheTagsAlpha) {
  ExplainFrame explain;
  explain.tags = {{"Saka", {0.5f, 0.6f}, 1.0f}};
  RenderScene scene;
  scene.explain = &explain;
  const auto transform = StageTransform::for_video(640, 360, VideoSize{640, 360},
                                                   project::OutputAspect::Landscape16x9, {});
  const auto placed = explain.place_tags(transform, compositor_->text());
  ASSERT_EQ(placed.size(), 1u);
  const Frame full = over_grey(scene, 100);
  explain.tags[0].opacity = 0.5f;
  const Frame half = over_grey(scene, 100);

  // Inside the tag, the change from the video halves (within rounding).
  int checked = 0;
  const PixelRect& r = placed[0].rect;
  for (auto y = static_cast<std::uint32_t>(r.min.y) + 2; y + 2 < r.max.y; ++y) {
    for (auto x = static_cast<std::uint32_t>(r.min.x) + 2; x + 2 < r.max.x; ++x) {
      const int d_full = full.at(x, y)[0] - 100;
      const int d_half = half.at(x, y)[0] - 100;
      if (std::abs(d_full) < 40) continue;
      EXPECT_NEAR(d_half, d_full / 2.0, 3.0 + std::abs(d_full) * 0.03) << x << ", " << y;
      ++checked;
    }
  }
  EXPECT_GT(checked, 10);
}

TEST_F(CompositorTest, VideoCacheFollowsIdsAndSizes) {
  const auto bright = grey_picture(640, 360, 200);
  const auto dark = grey_picture(640, 360, 50);
  RenderScene scene;
  scene.video = VideoFrameRef{bright, 7, 640, 360, media::PixelFormat::Rgba8};
  EXPECT_EQ(render(scene, 640, 360).at(320, 180)[0], 200);
  // The same id with new bytes keeps the uploaded picture.
  scene.video = VideoFrameRef{dark, 7, 640, 360, media::PixelFormat::Rgba8};
  EXPECT_EQ(render(scene, 640, 360).at(320, 180)[0], 200);
  // Id 0 always uploads.
  scene.video = VideoFrameRef{dark, 0, 640, 360, media::PixelFormat::Rgba8};
  EXPECT_EQ(render(scene, 640, 360).at(320, 180)[0], 50);
  scene.video = VideoFrameRef{bright, 0, 640, 360, media::PixelFormat::Rgba8};
  EXPECT_EQ(render(scene, 640, 360).at(320, 180)[0], 200);

  // Two sizes (and ids) in turn, at two output sizes.
  const auto small = grey_picture(320, 180, 80);
  for (int round = 0; round < 3; ++round) {
    scene.video = VideoFrameRef{bright, 11, 640, 360, media::PixelFormat::Rgba8};
    EXPECT_EQ(render(scene, 640, 360).at(320, 180)[0], 200) << round;
    scene.video = VideoFrameRef{small, 12, 320, 180, media::PixelFormat::Rgba8};
    EXPECT_EQ(render(scene, 320, 180).at(160, 90)[0], 80) << round;
  }
}

// Opaque noise, so that any blending of neighbouring texels would show.
std::vector<std::uint8_t> noise_picture(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> bytes(4ull * w * h);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>((i * 7919) % 251);
  }
  return bytes;
}

TEST_F(CompositorTest, AFrameWithNothingOverTheVideoIsTheVideoItself) {
  const auto rgba = noise_picture(320, 180);
  auto bgra = rgba;
  for (std::size_t i = 0; i < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);
  const std::vector<std::pair<Drawing, float>> drawings{
      {zone(0.4f, 0.4f, 0.6f, 0.6f, ColorRgba{255, 0, 0, 255}, 0.5f), 1.0f}};
  ExplainFrame dimmed;
  dimmed.dim = 0.5f;
  ExplainFrame idle;  // present, but shows nothing

  struct Case {
    std::string name;
    std::function<void(RenderScene&, std::uint32_t&, std::uint32_t&)> change;
    bool uncomposed;
  };
  const std::vector<Case> cases{
      {"RGBA", [](RenderScene&, auto&, auto&) {}, true},
      {"BGRA",
       [&](RenderScene& s, auto&, auto&) {
         s.video->bytes = bgra;
         s.video->format = media::PixelFormat::Bgra8;
       },
       true},
      {"idle explain frame", [&](RenderScene& s, auto&, auto&) { s.explain = &idle; }, true},
      {"square layout of a square frame",
       [](RenderScene& s, auto&, auto& h) {
         s.video->height = 80;
         s.video->bytes = s.video->bytes.first(4u * 320 * 80);
         h = 80;
         s.output_aspect = project::OutputAspect::Square1x1;
       },
       true},
      {"drawing", [&](RenderScene& s, auto&, auto&) { s.drawings = drawings; }, false},
      {"timecode", [](RenderScene& s, auto&, auto&) { s.timecode = "00:00:01"; }, false},
      {"zoom",
       [](RenderScene& s, auto&, auto&) {
         s.zoom = SceneZoom{{0.5f, 0.5f}, 1.0f};
       },
       false},
      {"dimmed", [&](RenderScene& s, auto&, auto&) { s.explain = &dimmed; }, false},
      {"other output size",
       [](RenderScene&, auto& w, auto& h) {
         w = 640;
         h = 360;
       },
       false},
      {"portrait layout",
       [](RenderScene& s, auto&, auto&) { s.output_aspect = project::OutputAspect::Portrait9x16; },
       false},
  };
  for (const auto& c : cases) {
    RenderScene scene;
    scene.video = VideoFrameRef{rgba, 3, 320, 180, media::PixelFormat::Rgba8};
    std::uint32_t w = 320, h = 180;
    c.change(scene, w, h);
    const auto uncomposed = uncomposed_frame(scene, w, h);
    ASSERT_EQ(uncomposed.has_value(), c.uncomposed) << c.name;
    if (uncomposed) {
      EXPECT_TRUE(*uncomposed == render(scene, w, h).rgba) << c.name;
    }
  }

  // A translucent pixel blends over the clear colour, so it is composed.
  auto translucent = rgba;
  translucent[4 * 1000 + 3] = 128;
  RenderScene scene;
  scene.video = VideoFrameRef{translucent, 3, 320, 180, media::PixelFormat::Rgba8};
  EXPECT_FALSE(uncomposed_frame(scene, 320, 180).has_value());
}

TEST_F(CompositorTest, ShortFramesDrawAsNoVideo) {
  const auto video = grey_picture(640, 360, 200);
  RenderScene scene;
  scene.video = VideoFrameRef{std::span(video).first(video.size() - 4), 0, 640, 360,
                              media::PixelFormat::Rgba8};
  const Frame frame = render(scene, 640, 360);
  expect_near(frame.at(320, 180), kClear, 0, "no video");
  scene.video = VideoFrameRef{{}, 0, 0, 0, media::PixelFormat::Rgba8};
  expect_near(render(scene, 640, 360).at(320, 180), kClear, 0, "empty frame");
}

TEST_F(CompositorTest, FramesBeyondTheTextureLimit) {
  RenderScene scene;
  const auto too_wide = compositor_->render_to_rgba(scene, 8193, 4);
  ASSERT_FALSE(too_wide.has_value());
  EXPECT_NE(too_wide.error().display().find("8193"), std::string::npos);
  EXPECT_TRUE(too_wide.error().display().starts_with("GPU error: "));
  EXPECT_TRUE(compositor_->render_to_rgba(scene, 8192, 2).has_value());

  // A video wider than the limit is scaled down before upload.
  const auto wide = grey_picture(8200, 1000, 120);
  scene.video = VideoFrameRef{wide, 0, 8200, 1000, media::PixelFormat::Rgba8};
  const Frame frame = render(scene, 640, 360);
  expect_near(frame.at(320, 180), {120, 120, 120, 255}, 0, "downscaled video");
}

TEST(Compositor, TwoHeadlessCompositorsOnTwoThreads) {
  const auto run = [](std::uint8_t grey, int frames, bool& ok) {
    auto compositor = Compositor::new_headless();
    ok = compositor.has_value();
    if (!ok) return;
    const auto video = grey_picture(64, 36, grey);
    RenderScene scene;
    scene.video = VideoFrameRef{video, 0, 64, 36, media::PixelFormat::Rgba8};
    for (int i = 0; i < frames && ok; ++i) {
      const auto rgba = compositor->render_to_rgba(scene, 128, 72);
      ok = rgba && (*rgba)[4 * (36 * 128 + 64)] == grey;
    }
  };
  bool first = false;
  bool second = false;
  {
    std::thread a(run, std::uint8_t{60}, 30, std::ref(first));
    std::thread b(run, std::uint8_t{190}, 30, std::ref(second));
    a.join();
    b.join();
  }
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);

  // Dropping one compositor leaves another working, also when it moves to another thread.
  auto kept = Compositor::new_headless();
  ASSERT_TRUE(kept);
  { auto dropped = Compositor::new_headless(); }
  const auto video = grey_picture(64, 36, 33);
  RenderScene scene;
  scene.video = VideoFrameRef{video, 0, 64, 36, media::PixelFormat::Rgba8};
  std::optional<std::uint8_t> seen;
  std::thread other([&] {
    if (const auto rgba = kept->render_to_rgba(scene, 64, 36)) seen = (*rgba)[4 * (18 * 64 + 32)];
  });
  other.join();
  EXPECT_EQ(seen, std::optional<std::uint8_t>(33));
}

// The on-screen constructor on a context the caller made current (here a surfaceless one in place
// of a window's): frames render like headless ones and the caller's GL state comes back.
TEST(Compositor, OnScreenUseRestoresTheCallersState) {
  const auto display = detail::headless_display();
  ASSERT_TRUE(display) << display.error();
  const auto context = detail::create_headless_context(*display);
  ASSERT_TRUE(context) << context.error();
  ASSERT_TRUE(eglMakeCurrent(display->display, EGL_NO_SURFACE, EGL_NO_SURFACE, *context));
  {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, texture);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glViewport(3, 4, 50, 60);
    glEnable(GL_SCISSOR_TEST);
    glScissor(1, 2, 30, 40);
    glEnable(GL_BLEND);
    glBlendFuncSeparate(GL_ONE, GL_ZERO, GL_ZERO, GL_ONE);
    glBlendEquation(GL_FUNC_SUBTRACT);
    glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
    glActiveTexture(GL_TEXTURE2);

    auto compositor = Compositor::create();
    const auto video = grey_picture(480, 360, 200, 20);
    RenderScene scene;
    scene.video = VideoFrameRef{video, 0, 480, 360, media::PixelFormat::Rgba8};
    const auto rgba = compositor.render_to_rgba(scene, 640, 360);
    ASSERT_TRUE(rgba);
    EXPECT_EQ((*rgba)[4 * (5 * 640 + 85)], 255) << "red square";
    EXPECT_EQ((*rgba)[4 * (180 * 640 + 40)], 14) << "left bar";

    GLint v[4] = {};
    glGetIntegerv(GL_VIEWPORT, v);
    EXPECT_EQ((std::array{v[0], v[1], v[2], v[3]}), (std::array{3, 4, 50, 60}));
    glGetIntegerv(GL_SCISSOR_BOX, v);
    EXPECT_EQ((std::array{v[0], v[1], v[2], v[3]}), (std::array{1, 2, 30, 40}));
    EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    GLint value = 0;
    glGetIntegerv(GL_BLEND_EQUATION_RGB, &value);
    EXPECT_EQ(value, GL_FUNC_SUBTRACT);
    glGetIntegerv(GL_BLEND_SRC_RGB, &value);
    EXPECT_EQ(value, GL_ONE);
    glGetIntegerv(GL_BLEND_DST_ALPHA, &value);
    EXPECT_EQ(value, GL_ONE);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &value);
    EXPECT_EQ(value, GL_TEXTURE2);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &value);
    EXPECT_EQ(static_cast<GLuint>(value), texture);
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &value);
    EXPECT_EQ(static_cast<GLuint>(value), texture);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &value);
    EXPECT_EQ(value, 0);
    glGetIntegerv(GL_CURRENT_PROGRAM, &value);
    EXPECT_EQ(value, 0);
    GLfloat clear[4] = {};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    EXPECT_EQ(clear[2], 0.75f);
    glDeleteTextures(1, &texture);
  }
  detail::destroy_headless_context(display->display, *context);
}

TEST(Compositor, ErrorForms) {
  const RenderError e{RenderError::Kind::Gpu, "No GPU adapter found: \"x\""};
  EXPECT_EQ(e.display(), "GPU error: No GPU adapter found: \"x\"");
  EXPECT_EQ(e.debug(), "Gpu(\"No GPU adapter found: \\\"x\\\"\")");
}

TEST(FrameUniforms, PeopleHolesZoomAndSizes) {
  ExplainFrame explain;
  explain.dim = 0.5f;
  explain.holes.assign(70, DimHole{0.5f, 0.5f, 0.1f, 0.2f});
  std::vector<PersonBox> people{{{100.0f, 200.0f}, 20.0f, 50.0f, 0.35f},
                                {{100.0f, 200.0f}, 20.0f, 50.0f, 0.3499f}};
  RenderScene scene;
  scene.people = people;
  scene.explain = &explain;

  struct Case {
    std::optional<SceneZoom> zoom;
    float factor;
  };
  for (const Case c : {Case{std::nullopt, 1.0f}, Case{SceneZoom{{0.5f, 0.5f}, 0.5f}, 1.0f},
                       Case{SceneZoom{{0.25f, 0.75f}, 10.0f}, 4.0f}}) {
    const auto t = StageTransform::for_video(400, 200, std::nullopt,
                                             project::OutputAspect::Landscape16x9, c.zoom);
    const Uniforms u = frame_uniforms(scene, t, 400, 200, std::nullopt);
    const float cx = c.zoom ? c.zoom->center.x : 0.5f;
    const float cy = c.zoom ? c.zoom->center.y : 0.5f;
    EXPECT_EQ(u.video_uv_rect, (std::array{cx - 0.5f / c.factor, cy - 0.5f / c.factor,
                                           cx + 0.5f / c.factor, cy + 0.5f / c.factor}));
    EXPECT_FLOAT_EQ(u.explain_dim[1], t.video_rect.height * 14.0f / 1080.0f * c.factor);
  }

  // No video: 16:9 at 400 × 200 gives a 355.6 × 200 rectangle; boxes are normalised by 400 × 200.
  const auto t = StageTransform::for_video(400, 200, std::nullopt,
                                           project::OutputAspect::Landscape16x9, std::nullopt);
  const Uniforms u = frame_uniforms(scene, t, 400, 200, std::nullopt);
  EXPECT_EQ(u.person_count[0], 1u);
  const Point lt = t.map({90.0f / 400.0f, 150.0f / 200.0f});
  const Point rb = t.map({110.0f / 400.0f, 200.0f / 200.0f});
  EXPECT_EQ(u.person_rects[0], (std::array{lt.x, lt.y, rb.x, rb.y}));
  EXPECT_EQ(u.person_count[1], 64u);
  EXPECT_FLOAT_EQ(u.explain_holes[63][2], 0.1f * t.video_rect.width);
  EXPECT_FLOAT_EQ(u.explain_holes[63][3], 0.2f * t.video_rect.height);
  EXPECT_EQ(u.explain_dim[0], 0.5f);

  // With a video, boxes are normalised by its size; dim 0 sends no holes.
  explain.dim = 0.0f;
  const Uniforms v = frame_uniforms(scene, t, 400, 200, VideoSize{800, 400});
  EXPECT_EQ(v.person_count[1], 0u);
  const Point lt2 = t.map({90.0f / 800.0f, 150.0f / 400.0f});
  EXPECT_EQ(v.person_rects[0][0], lt2.x);
  EXPECT_EQ(v.person_rects[0][1], lt2.y);
}

TEST(RasterizerThreads, HalfTheCoresAtLeastTwoUnlessTheUserChose) {
  struct Case {
    const char* user;
    unsigned cores;
    std::optional<unsigned> threads;
  };
  for (const Case c : {Case{nullptr, 1, 2}, Case{nullptr, 2, 2}, Case{nullptr, 5, 2},
                       Case{nullptr, 8, 4}, Case{nullptr, 64, 32}, Case{"", 8, 4},
                       Case{"8", 8, std::nullopt}, Case{"0", 8, std::nullopt}}) {
    EXPECT_EQ(rasterizer_threads(c.user, c.cores), c.threads)
        << (c.user ? c.user : "unset") << ", " << c.cores << " cores";
  }
}

}  // namespace
}  // namespace kestrova::render
