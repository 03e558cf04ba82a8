// Label text: turns a short label into an RGBA bitmap (straight alpha) with the embedded fonts, an
// optional dark rounded pill behind it and a soft drop shadow under every glyph, and keeps the
// finished bitmaps for the labels that repeat frame after frame.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "project/model.hpp"

namespace kestrova::render {

// The largest bitmap side a label may have (the GPU's texture limit).
inline constexpr std::uint32_t kMaxLabelSide = 8192;

struct TextCacheKey {
  std::string text;  // trimmed
  std::uint32_t size_tenths = 0;
  project::ColorRgba color;
  bool boxed = false;

  bool operator==(const TextCacheKey&) const = default;
};

struct RasterizedText {
  std::vector<std::uint8_t> pixels;  // width × height × RGBA, rows top to bottom, straight alpha
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool operator==(const RasterizedText&) const = default;
};

// The glyphs that one font draws for a stretch of a line.
struct LabelRun {
  std::string family;
  std::vector<std::uint32_t> glyphs;
};

// Line layout: every line is as high as the font size; its baseline sits where the ascent and
// descent of the fonts it uses, centred in that height, put it. A line's width is the sum of its
// glyph advances; lines break only at '\n'.
class TextRasterizer {
 public:
  TextRasterizer();
  ~TextRasterizer();
  TextRasterizer(const TextRasterizer&) = delete;
  TextRasterizer& operator=(const TextRasterizer&) = delete;

  // The label's bitmap; none when the text is empty or white space only. The size is limited to
  // 12..180 pixels (NaN: 12); a bitmap that would exceed kMaxLabelSide is laid out again at the
  // largest size that fits. Cached by text, size in tenths, colour and pill.
  std::optional<RasterizedText> rasterize_label(std::string_view text, project::ColorRgba color,
                                                bool boxed, float size);

  // The runs of the label's layout, line by line, in order (for inspection).
  std::vector<LabelRun> label_runs(std::string_view text, float size);

  std::size_t cache_size() const;
  bool is_cached(const TextCacheKey& key) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Composites a coverage mask in the colour, source over, into an RGBA bitmap at (x, y); parts
// outside the bitmap are clipped. A coverage c with c × alpha below 255 leaves the pixel alone.
void blit_alpha_mask(std::span<std::uint8_t> bitmap, std::uint32_t bitmap_width,
                     std::uint32_t bitmap_height, std::span<const std::uint8_t> mask,
                     std::uint32_t mask_width, std::uint32_t mask_height, std::int64_t x,
                     std::int64_t y, project::ColorRgba color);

// The text without Unicode white space at either end.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace kestrova::render
