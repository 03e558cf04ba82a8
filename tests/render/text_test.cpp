#include "render/text.hpp"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <string>
#include <vector>

namespace kestrova::render {
namespace {

using project::ColorRgba;

const ColorRgba kYellow{250, 210, 20, 255};

std::array<std::uint8_t, 4> pixel(const RasterizedText& t, std::uint32_t x, std::uint32_t y) {
  const std::size_t i = (static_cast<std::size_t>(y) * t.width + x) * 4;
  return {t.pixels[i], t.pixels[i + 1], t.pixels[i + 2], t.pixels[i + 3]};
}

class Text : public ::testing::Test {
 protected:
  TextRasterizer raster;
};

TEST_F(Text, BoxedLabelHasARoundedPillWithARim) {
  const auto label = raster.rasterize_label("Hi", kYellow, true, 20.0f);
  ASSERT_TRUE(label.has_value());
  ASSERT_EQ(label->pixels.size(), static_cast<std::size_t>(label->width) * label->height * 4);
  const std::uint32_t w = label->width, h = label->height;
  for (auto [x, y] : {std::array{0u, 0u}, {w - 1, 0u}, {0u, h - 1}, {w - 1, h - 1}}) {
    EXPECT_EQ(pixel(*label, x, y)[3], 0) << x << ", " << y;
  }
  EXPECT_EQ(pixel(*label, 0, h / 2), (std::array<std::uint8_t, 4>{250, 210, 20, 140}));
  EXPECT_EQ(pixel(*label, 5, h / 2), (std::array<std::uint8_t, 4>{14, 16, 20, 215}));
  // Padding 9 and 6 around the layout; the text itself drew something in the label colour.
  bool glyph = false;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x)
      glyph |= pixel(*label, x, y) == std::array<std::uint8_t, 4>{250, 210, 20, 255};
  }
  EXPECT_TRUE(glyph);
  EXPECT_GE(h, 20u + 2 * 6);
}

TEST_F(Text, UnboxedLabelIsTransparentAroundItsGlyphs) {
  const auto label = raster.rasterize_label("x", kYellow, false, 30.0f);
  ASSERT_TRUE(label.has_value());
  EXPECT_EQ(pixel(*label, 0, label->height / 2)[3], 0);
  EXPECT_EQ(pixel(*label, 2, 2)[3], 0);
}

TEST_F(Text, TwoLinesAreAsWideAsTheWiderPlusPadding) {
  const auto wide = raster.rasterize_label("WIDE LINE", kYellow, true, 30.0f);
  const auto narrow = raster.rasterize_label("ab", kYellow, true, 30.0f);
  const auto both = raster.rasterize_label("ab\nWIDE LINE", kYellow, true, 30.0f);
  ASSERT_TRUE(wide && narrow && both);
  EXPECT_EQ(both->width, wide->width);
  EXPECT_EQ(both->height, wide->height + 30u);
  EXPECT_LT(narrow->width, wide->width);
}

TEST_F(Text, WhiteSpaceOnlyGivesNothing) {
  for (const char* text : {"", "   ", "\t\n ", "\u00a0\u2003\u3000"}) {
    EXPECT_FALSE(raster.rasterize_label(text, kYellow, true, 20.0f).has_value()) << text;
  }
  EXPECT_EQ(raster.cache_size(), 0u);
}

TEST_F(Text, CacheKeys) {
  const auto a = raster.rasterize_label("A", kYellow, true, 20.0f);
  EXPECT_EQ(raster.rasterize_label(" \u2002A\u00a0 ", kYellow, true, 20.0f), a);
  EXPECT_EQ(raster.cache_size(), 1u);
  EXPECT_TRUE(raster.is_cached({"A", 200, kYellow, true}));

  // 20.01 and 20.04 share the entry of 20.0.
  raster.rasterize_label("A", kYellow, true, 20.01f);
  raster.rasterize_label("A", kYellow, true, 20.04f);
  EXPECT_EQ(raster.cache_size(), 1u);

  // Sizes clamp to 12 … 180 (NaN: 12) before they make the key.
  const auto small = raster.rasterize_label("A", kYellow, true, 8.0f);
  EXPECT_EQ(small, raster.rasterize_label("A", kYellow, true, 12.0f));
  EXPECT_EQ(raster.rasterize_label("A", kYellow, true, std::numeric_limits<float>::quiet_NaN()),
            small);
  EXPECT_TRUE(raster.is_cached({"A", 120, kYellow, true}));
  const auto big = raster.rasterize_label("A", kYellow, true, 200.0f);
  EXPECT_TRUE(raster.is_cached({"A", 1800, kYellow, true}));
  EXPECT_EQ(big, raster.rasterize_label("A", kYellow, true, 180.0f));
  EXPECT_EQ(raster.cache_size(), 3u);

  // Another colour and the pill flag are other entries.
  raster.rasterize_label("A", ColorRgba{255, 255, 255, 255}, true, 20.0f);
  raster.rasterize_label("A", kYellow, false, 20.0f);
  EXPECT_EQ(raster.cache_size(), 5u);
}

TEST_F(Text, CacheEmptiesOnTheInsertionAfter129Entries) {
  for (int i = 0; i < 129; ++i) raster.rasterize_label(std::to_string(i), kYellow, true, 12.0f);
  EXPECT_EQ(raster.cache_size(), 129u);
  raster.rasterize_label("another", kYellow, true, 12.0f);
  EXPECT_EQ(raster.cache_size(), 1u);
  EXPECT_TRUE(raster.is_cached({"another", 120, kYellow, true}));
}

TEST_F(Text, RunsPickTheFirstFontThatCoversACluster) {
  struct Case {
    const char* text;
    const char* family;
  };
  for (const Case c : {Case{"Pass 12", "Barlow Condensed"}, Case{"မင်္ဂလာ", "Noto Sans Myanmar"},
                       Case{"Ж", "Inter"}}) {
    SCOPED_TRACE(c.text);
    const auto runs = raster.label_runs(c.text, 20.0f);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].family, c.family);
    ASSERT_FALSE(runs[0].glyphs.empty());
    for (std::uint32_t g : runs[0].glyphs) EXPECT_NE(g, 0u);
  }
  const auto mixed = raster.label_runs("Ok Ж", 20.0f);
  ASSERT_EQ(mixed.size(), 2u);
  EXPECT_EQ(mixed[0].family, "Barlow Condensed");
  EXPECT_EQ(mixed[1].family, "Inter");
}

TEST_F(Text, LongLabelIsLaidOutSmallerToFitTheTextureLimit) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text.push_back(static_cast<char>('a' + i % 26));
  const auto label = raster.rasterize_label(text, kYellow, true, 180.0f);
  ASSERT_TRUE(label.has_value());
  EXPECT_LE(label->width, kMaxLabelSide);
  EXPECT_GT(label->width, kMaxLabelSide * 9 / 10);
  EXPECT_LE(label->height, kMaxLabelSide);
  EXPECT_TRUE(raster.is_cached({text, 1800, kYellow, true}));
}

TEST(TrimUnicodeSpace, TrimsEveryWhiteSpaceCharacter) {
  EXPECT_EQ(trim_unicode_space("\u2028 a b\u00a0\u205f"), "a b");
  EXPECT_EQ(trim_unicode_space("\u200b"), "\u200b");  // zero width space is not white space
  EXPECT_EQ(trim_unicode_space("\xff x"), "\xff x");
}

// ---------------------------------------------------------------------------------------------

struct BlitCase {
  const char* name;
  std::uint8_t coverage;
  ColorRgba color;
  std::array<std::uint8_t, 4> before;
  std::array<std::uint8_t, 4> after;
};

TEST(BlitAlphaMask, CompositesSourceOver) {
  const std::vector<BlitCase> cases{
      {"c × a below 255 leaves the pixel", 2, {0, 0, 0, 127}, {9, 9, 9, 9}, {9, 9, 9, 9}},
      {"half black over opaque white",
       128,
       {0, 0, 0, 255},
       {255, 255, 255, 255},
       {127, 127, 127, 255}},
      {"full over transparent", 255, {10, 20, 30, 255}, {0, 0, 0, 0}, {10, 20, 30, 255}},
      {"shadow alpha over transparent", 255, {0, 0, 0, 160}, {0, 0, 0, 0}, {0, 0, 0, 160}},
      {"translucent over translucent", 255, {255, 0, 0, 128}, {0, 0, 255, 128}, {170, 0, 85, 192}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> bitmap(c.before.begin(), c.before.end());
    const std::array<std::uint8_t, 1> mask{c.coverage};
    blit_alpha_mask(bitmap, 1, 1, mask, 1, 1, 0, 0, c.color);
    EXPECT_EQ(bitmap, std::vector<std::uint8_t>(c.after.begin(), c.after.end()));
  }
}

TEST(BlitAlphaMask, ClipsAtEveryEdge) {
  // A 3 × 3 mask of full coverage blitted over a 4 × 4 bitmap at offsets that reach past each edge.
  const std::vector<std::uint8_t> mask(9, 255);
  struct Case {
    std::int64_t x, y;
    int covered;
  };
  for (const Case c : {Case{-2, 0, 3}, Case{3, 0, 3}, Case{0, -2, 3}, Case{0, 3, 3},
                       Case{-1, -1, 4}, Case{3, 3, 1}, Case{-3, 0, 0}, Case{4, 4, 0},
                       Case{std::numeric_limits<std::int64_t>::min() / 2, 0, 0}}) {
    SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
    std::vector<std::uint8_t> bitmap(4 * 4 * 4, 0);
    blit_alpha_mask(bitmap, 4, 4, mask, 3, 3, c.x, c.y, ColorRgba{1, 2, 3, 255});
    int covered = 0;
    for (std::size_t i = 0; i < 16; ++i) covered += bitmap[i * 4 + 3] == 255 ? 1 : 0;
    EXPECT_EQ(covered, c.covered);
  }
}

}  // namespace
}  // namespace kestrova::render
