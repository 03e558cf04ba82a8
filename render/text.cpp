#include "render/text.hpp"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MULTIPLE_MASTERS_H
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <unordered_map>

#include "project/numeric.hpp"
#include "render/embedded_fonts.hpp"

namespace kestrova::render {

using project::ColorRgba;

namespace {

constexpr float kMinSize = 12.0f;
constexpr float kMaxSize = 180.0f;
constexpr std::size_t kCacheLimit = 128;
constexpr ColorRgba kShadow{0, 0, 0, 160};
// The smallest size an oversized label is laid out again at.
constexpr float kSmallestFittingSize = 1.0f;

struct CodePoint {
  char32_t value;
  std::size_t offset;  // of its first byte
  std::size_t length;  // in bytes
};

// UTF-8 decoding; an invalid sequence becomes U+FFFD one byte at a time.
std::vector<CodePoint> decode_utf8(std::string_view s) {
  std::vector<CodePoint> out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (b0 < 0x80) {
      len = 1;
      cp = b0;
    } else if ((b0 & 0xE0) == 0xC0) {
      len = 2;
      cp = b0 & 0x1F;
      min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      len = 3;
      cp = b0 & 0x0F;
      min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      len = 4;
      cp = b0 & 0x07;
      min = 0x10000;
    }
    bool ok = len > 0 && i + len <= s.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      ok = (b & 0xC0) == 0x80;
      cp = (cp << 6) | (b & 0x3F);
    }
    ok = ok && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    if (!ok) {
      out.push_back({0xFFFD, i, 1});
      ++i;
    } else {
      out.push_back({cp, i, len});
      i += len;
    }
  }
  return out;
}

// Unicode's White_Space property.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Code points that stay with the one before them in a cluster.
bool extends_cluster(hb_unicode_funcs_t* unicode, char32_t c, char32_t previous) {
  if (previous == 0x200D) return true;  // after a zero-width joiner
  if (c == 0x200C || c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F) ||
      (c >= 0xE0100 && c <= 0xE01EF)) {
    return true;
  }
  switch (hb_unicode_general_category(unicode, c)) {
    case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK:
      return true;
    default:
      return false;
  }
}

std::uint8_t unit_byte(float v) {
  return project::round_saturating<std::uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f);
}

// Source over with straight alpha; `alpha` is the source alpha byte.
void composite(std::uint8_t* px, ColorRgba src, std::uint32_t alpha) {
  if (px[3] == 0) {
    // Over nothing the source comes out as it is (what the blend below gives as well).
    if (alpha > 0) {
      px[0] = src.r;
      px[1] = src.g;
      px[2] = src.b;
      px[3] = static_cast<std::uint8_t>(alpha);
    }
    return;
  }
  const float sa = static_cast<float>(alpha) / 255.0f;
  const float da = static_cast<float>(px[3]) / 255.0f;
  const float oa = sa + da * (1.0f - sa);
  if (oa <= 0.000001f) return;
  const std::uint8_t s[3] = {src.r, src.g, src.b};
  for (int c = 0; c < 3; ++c) {
    const float v = (static_cast<float>(px[c]) / 255.0f * da * (1.0f - sa) +
                     static_cast<float>(s[c]) / 255.0f * sa) /
                    oa;
    px[c] = unit_byte(v);
  }
  px[3] = unit_byte(oa);
}

struct KeyHash {
  std::size_t operator()(const TextCacheKey& k) const {
    std::size_t h = std::hash<std::string>{}(k.text);
    const std::uint64_t rest = (static_cast<std::uint64_t>(k.size_tenths) << 33) |
                               (static_cast<std::uint64_t>(k.color.r) << 25) |
                               (static_cast<std::uint64_t>(k.color.g) << 17) |
                               (static_cast<std::uint64_t>(k.color.b) << 9) |
                               (static_cast<std::uint64_t>(k.color.a) << 1) | (k.boxed ? 1u : 0u);
    return h ^ (std::hash<std::uint64_t>{}(rest) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2));
  }
};

struct Face {
  FT_Face ft = nullptr;
  hb_font_t* hb = nullptr;
  std::string family;
  float size = -1.0f;
};

struct PlacedGlyph {
  std::size_t face;
  std::uint32_t glyph;
  float x;  // from the line's left edge
  float y;  // below the baseline
};

struct Line {
  std::vector<PlacedGlyph> glyphs;
  std::vector<LabelRun> runs;
  float width = 0.0f;
  float baseline = 0.0f;  // from the layout's top
};

struct Layout {
  std::vector<Line> lines;
  float width = 0.0f;
  float height = 0.0f;
};

struct Box {
  std::uint32_t width;
  std::uint32_t height;
  std::int64_t pad_x;
  std::int64_t pad_y;
};

Box box_of(const Layout& layout, float size, bool boxed) {
  const double px = boxed ? std::round(0.45 * size) : 4.0;
  const double py = boxed ? std::round(0.28 * size) : 4.0;
  const double w =
      std::max(std::max(std::ceil(static_cast<double>(layout.width)), 1.0) + 2.0 * px, 2.0);
  const double h = std::max(std::floor(std::max(std::ceil(static_cast<double>(layout.height)),
                                                static_cast<double>(size)) +
                                       2.0 * py),
                            2.0);
  auto side = [](double v) {
    return v > static_cast<double>(kMaxLabelSide) ? kMaxLabelSide + 1
                                                  : static_cast<std::uint32_t>(v);
  };
  return {side(w), side(h), static_cast<std::int64_t>(px), static_cast<std::int64_t>(py)};
}

bool fits(const Box& box) {
  return box.width <= kMaxLabelSide && box.height <= kMaxLabelSide;
}

// The rounded pill behind a boxed label: a rim in the label colour, a dark fill inside.
void draw_pill(RasterizedText& out, float size, ColorRgba color) {
  const float w = static_cast<float>(out.width);
  const float h = static_cast<float>(out.height);
  const float r = std::min({std::clamp(0.24f * size, 4.0f, 14.0f), w / 2.0f, h / 2.0f});
  const ColorRgba fill{14, 16, 20, 255};
  for (std::uint32_t row = 0; row < out.height; ++row) {
    for (std::uint32_t col = 0; col < out.width; ++col) {
      const float x = static_cast<float>(col) + 0.5f;
      const float y = static_cast<float>(row) + 0.5f;
      const float qx = std::abs(x - w / 2.0f) - (w / 2.0f - r);
      const float qy = std::abs(y - h / 2.0f) - (h / 2.0f - r);
      const float ox = std::max(qx, 0.0f);
      const float oy = std::max(qy, 0.0f);
      const float d = std::min(std::max(qx, qy), 0.0f) + std::sqrt(ox * ox + oy * oy) - r;
      if (!(d <= 0.5f)) continue;
      const float coverage = std::min(std::max(0.5f - d, 0.0f), 1.0f);
      const bool rim = d > -1.75f;
      const float alpha = std::round(coverage * (rim ? 140.0f : 215.0f));
      std::uint8_t* px = &out.pixels[(static_cast<std::size_t>(row) * out.width + col) * 4];
      composite(px, rim ? color : fill, static_cast<std::uint32_t>(alpha));
    }
  }
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  const auto cps = decode_utf8(text);
  auto first =
      std::ranges::find_if(cps, [](const CodePoint& c) { return !is_unicode_space(c.value); });
  if (first == cps.end()) return {};
  auto last = std::find_if(cps.rbegin(), cps.rend(),
                           [](const CodePoint& c) { return !is_unicode_space(c.value); });
  const std::size_t begin = first->offset;
  const std::size_t end = last->offset + last->length;
  return text.substr(begin, end - begin);
}

void blit_alpha_mask(std::span<std::uint8_t> bitmap, std::uint32_t bitmap_width,
                     std::uint32_t bitmap_height, std::span<const std::uint8_t> mask,
                     std::uint32_t mask_width, std::uint32_t mask_height, std::int64_t x,
                     std::int64_t y, ColorRgba color) {
  if (bitmap.size() / 4 / std::max<std::size_t>(bitmap_width, 1) < bitmap_height) return;
  if (mask.size() / std::max<std::size_t>(mask_width, 1) < mask_height) return;
  for (std::uint32_t i = 0; i < mask_height; ++i) {
    const std::int64_t ty = y + i;
    if (ty < 0 || ty >= bitmap_height) continue;
    for (std::uint32_t j = 0; j < mask_width; ++j) {
      const std::int64_t tx = x + j;
      if (tx < 0 || tx >= bitmap_width) continue;
      const std::uint32_t c = mask[static_cast<std::size_t>(i) * mask_width + j];
      const std::uint32_t ca = c * color.a;
      if (ca < 255) continue;
      composite(
          &bitmap[(static_cast<std::size_t>(ty) * bitmap_width + static_cast<std::size_t>(tx)) * 4],
          color, ca / 255);
    }
  }
}

struct TextRasterizer::State {
  FT_Library library = nullptr;
  std::vector<Face> faces;  // the embedded fonts in order, then the fallback once looked up
  std::optional<std::size_t> fallback;
  bool fallback_looked_up = false;
  hb_buffer_t* buffer = nullptr;
  hb_unicode_funcs_t* unicode = hb_unicode_funcs_get_default();
  std::unordered_map<TextCacheKey, RasterizedText, KeyHash> cache;
  std::vector<std::uint8_t> mask;

  State() {
    buffer = hb_buffer_create();
    if (FT_Init_FreeType(&library) != 0) {
      library = nullptr;
      return;
    }
    for (const EmbeddedFont& font : embedded_fonts()) {
      FT_Face face = nullptr;
      if (FT_New_Memory_Face(library, font.bytes.data(), static_cast<FT_Long>(font.bytes.size()), 0,
                             &face) != 0) {
        continue;
      }
      set_default_weight(face);
      add_face(face);
    }
  }

  ~State() {
    for (Face& f : faces) {
      hb_font_destroy(f.hb);
      FT_Done_Face(f.ft);
    }
    hb_buffer_destroy(buffer);
    if (library != nullptr) FT_Done_FreeType(library);
  }

  // A variable font is used at weight 400.
  static void set_default_weight(FT_Face face) {
    if ((face->face_flags & FT_FACE_FLAG_MULTIPLE_MASTERS) == 0) return;
    FT_MM_Var* mm = nullptr;
    if (FT_Get_MM_Var(face, &mm) != 0) return;
    std::vector<FT_Fixed> coords(mm->num_axis);
    for (FT_UInt i = 0; i < mm->num_axis; ++i) {
      const FT_Var_Axis& axis = mm->axis[i];
      coords[i] = axis.def;
      if (axis.tag == FT_MAKE_TAG('w', 'g', 'h', 't')) {
        coords[i] = std::clamp<FT_Fixed>(400 * 65536, axis.minimum, axis.maximum);
      }
    }
    FT_Set_Var_Design_Coordinates(face, mm->num_axis, coords.data());
    FT_Done_MM_Var(face->glyph->library, mm);
  }

  void add_face(FT_Face face) {
    Face f;
    f.ft = face;
    f.hb = hb_ft_font_create_referenced(face);
    hb_ft_font_set_load_flags(f.hb, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP);
    f.family = face->family_name != nullptr ? face->family_name : "";
    faces.push_back(std::move(f));
  }

  // fontconfig's match for "sans-serif", loaded the first time a cluster needs it.
  std::optional<std::size_t> fallback_face() {
    if (fallback_looked_up) return fallback;
    fallback_looked_up = true;
    if (library == nullptr) return std::nullopt;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
    if (pattern == nullptr) return std::nullopt;
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (match == nullptr) return std::nullopt;
    FcChar8* file = nullptr;
    int index = 0;
    if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file != nullptr) {
      FcPatternGetInteger(match, FC_INDEX, 0, &index);
      FT_Face face = nullptr;
      if (FT_New_Face(library, reinterpret_cast<const char*>(file), index, &face) == 0) {
        add_face(face);
        fallback = faces.size() - 1;
      }
    }
    FcPatternDestroy(match);
    return fallback;
  }

  void set_size(Face& face, float size) {
    if (face.size == size) return;
    FT_Set_Char_Size(face.ft, 0, static_cast<FT_F26Dot6>(std::lround(size * 64.0f)), 72, 72);
    hb_ft_font_changed(face.hb);
    face.size = size;
  }

  bool covers(const Face& face, std::span<const CodePoint> cluster) const {
    return std::ranges::all_of(
        cluster, [&](const CodePoint& c) { return FT_Get_Char_Index(face.ft, c.value) != 0; });
  }

  std::size_t face_for(std::span<const CodePoint> cluster) {
    const std::size_t embedded = embedded_fonts().size();
    for (std::size_t i = 0; i < std::min(embedded, faces.size()); ++i) {
      if (covers(faces[i], cluster)) return i;
    }
    if (auto f = fallback_face()) return *f;
    return 0;
  }

  Line lay_out_line(std::span<const CodePoint> cps, float size) {
    Line line;
    // Clusters, each assigned to a face; runs of equal faces are shaped together.
    std::vector<std::size_t> face_of(cps.size());
    for (std::size_t i = 0; i < cps.size();) {
      std::size_t end = i + 1;
      while (end < cps.size() && extends_cluster(unicode, cps[end].value, cps[end - 1].value))
        ++end;
      const std::size_t face = face_for(cps.subspan(i, end - i));
      std::fill(face_of.begin() + static_cast<std::ptrdiff_t>(i),
                face_of.begin() + static_cast<std::ptrdiff_t>(end), face);
      i = end;
    }
    std::vector<std::uint32_t> text(cps.size());
    std::ranges::transform(cps, text.begin(),
                           [](const CodePoint& c) { return static_cast<std::uint32_t>(c.value); });
    float pen = 0.0f;
    float ascent = 0.0f;
    float descent = 0.0f;
    auto take_metrics = [&](Face& face) {
      set_size(face, size);
      ascent = std::max(ascent, static_cast<float>(face.ft->size->metrics.ascender) / 64.0f);
      descent = std::max(descent, -static_cast<float>(face.ft->size->metrics.descender) / 64.0f);
    };
    for (std::size_t start = 0; start < cps.size();) {
      std::size_t end = start + 1;
      while (end < cps.size() && face_of[end] == face_of[start]) ++end;
      Face& face = faces[face_of[start]];
      take_metrics(face);
      hb_buffer_clear_contents(buffer);
      hb_buffer_add_codepoints(buffer, text.data(), static_cast<int>(text.size()),
                               static_cast<unsigned>(start), static_cast<int>(end - start));
      hb_buffer_guess_segment_properties(buffer);
      hb_shape(face.hb, buffer, nullptr, 0);
      unsigned count = 0;
      const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
      const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
      LabelRun run{face.family, {}};
      for (unsigned g = 0; g < count; ++g) {
        line.glyphs.push_back({face_of[start], info[g].codepoint,
                               pen + static_cast<float>(pos[g].x_offset) / 64.0f,
                               -static_cast<float>(pos[g].y_offset) / 64.0f});
        run.glyphs.push_back(info[g].codepoint);
        pen += static_cast<float>(pos[g].x_advance) / 64.0f;
      }
      line.runs.push_back(std::move(run));
      start = end;
    }
    if (cps.empty() && !faces.empty()) take_metrics(faces.front());
    line.width = pen;
    line.baseline = (size - (ascent + descent)) / 2.0f + ascent;
    return line;
  }

  Layout lay_out(std::string_view text, float size) {
    Layout layout;
    const auto cps = decode_utf8(text);
    std::size_t begin = 0;
    for (std::size_t i = 0; i <= cps.size(); ++i) {
      if (i < cps.size() && cps[i].value != U'\n') continue;
      Line line = lay_out_line(std::span(cps).subspan(begin, i - begin), size);
      line.baseline += static_cast<float>(layout.lines.size()) * size;
      layout.width = std::max(layout.width, line.width);
      layout.lines.push_back(std::move(line));
      begin = i + 1;
    }
    layout.height = static_cast<float>(layout.lines.size()) * size;
    return layout;
  }

  // The glyph's 8-bit coverage and its offsets, or false when it has no image.
  bool render_glyph(Face& face, std::uint32_t glyph, std::uint32_t& w, std::uint32_t& h, int& left,
                    int& top) {
    if (FT_Load_Glyph(face.ft, glyph, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP) != 0) return false;
    if (FT_Render_Glyph(face.ft->glyph, FT_RENDER_MODE_NORMAL) != 0) return false;
    const FT_Bitmap& bm = face.ft->glyph->bitmap;
    if (bm.pixel_mode != FT_PIXEL_MODE_GRAY || bm.width == 0 || bm.rows == 0 ||
        bm.buffer == nullptr)
      return false;
    w = bm.width;
    h = bm.rows;
    mask.resize(static_cast<std::size_t>(w) * h);
    for (std::uint32_t row = 0; row < h; ++row) {
      const std::ptrdiff_t pitch = bm.pitch;
      const unsigned char* src =
          pitch >= 0 ? bm.buffer + pitch * static_cast<std::ptrdiff_t>(row)
                     : bm.buffer + (-pitch) * static_cast<std::ptrdiff_t>(h - 1 - row);
      std::copy_n(src, w, mask.begin() + static_cast<std::ptrdiff_t>(row) * w);
    }
    left = face.ft->glyph->bitmap_left;
    top = face.ft->glyph->bitmap_top;
    return true;
  }

  RasterizedText draw(const Layout& layout, const Box& box, float size, ColorRgba color,
                      bool boxed) {
    RasterizedText out;
    out.width = box.width;
    out.height = box.height;
    out.pixels.assign(static_cast<std::size_t>(out.width) * out.height * 4, 0);
    if (boxed) draw_pill(out, size, color);
    for (const Line& line : layout.lines) {
      for (const PlacedGlyph& g : line.glyphs) {
        Face& face = faces[g.face];
        set_size(face, size);
        std::uint32_t w = 0, h = 0;
        int left = 0, top = 0;
        if (!render_glyph(face, g.glyph, w, h, left, top)) continue;
        const std::int64_t x = box.pad_x + project::round_saturating<std::int32_t>(g.x) + left;
        const std::int64_t y =
            box.pad_y + project::round_saturating<std::int32_t>(line.baseline + g.y) - top;
        blit_alpha_mask(out.pixels, out.width, out.height, mask, w, h, x + 1, y + 2, kShadow);
        blit_alpha_mask(out.pixels, out.width, out.height, mask, w, h, x, y, color);
      }
    }
    return out;
  }

  struct Fitted {
    Layout layout;
    Box box;
    float size;
  };

  // The layout at the size itself when its bitmap fits the texture limit, else at the largest
  // tenth of a pixel below it that fits; none when even the smallest does not.
  std::optional<Fitted> fitting_layout(std::string_view text, float size, bool boxed) {
    Layout layout = lay_out(text, size);
    const Box box = box_of(layout, size, boxed);
    if (fits(box)) return Fitted{std::move(layout), box, size};
    auto lo = static_cast<std::int64_t>(kSmallestFittingSize * 10.0f);
    auto hi = static_cast<std::int64_t>(std::ceil(size * 10.0f)) - 1;
    std::optional<Fitted> best;
    while (lo <= hi) {
      const std::int64_t mid = lo + (hi - lo) / 2;
      const float s = static_cast<float>(mid) / 10.0f;
      Layout l = lay_out(text, s);
      const Box b = box_of(l, s, boxed);
      if (fits(b)) {
        best = Fitted{std::move(l), b, s};
        lo = mid + 1;
      } else {
        hi = mid - 1;
      }
    }
    return best;
  }
};

TextRasterizer::TextRasterizer() : state_(std::make_unique<State>()) {}
TextRasterizer::~TextRasterizer() = default;

namespace {
float clamp_size(float size) {
  return project::nan_min(project::nan_max(size, kMinSize), kMaxSize);
}
}  // namespace

std::optional<RasterizedText> TextRasterizer::rasterize_label(std::string_view text,
                                                              ColorRgba color, bool boxed,
                                                              float size) {
  const std::string_view trimmed = trim_unicode_space(text);
  if (trimmed.empty()) return std::nullopt;
  const float clamped = clamp_size(size);
  TextCacheKey key{std::string(trimmed), project::round_saturating<std::uint32_t>(clamped * 10.0f),
                   color, boxed};
  State& s = *state_;
  if (auto hit = s.cache.find(key); hit != s.cache.end()) return hit->second;

  const auto fitted = s.fitting_layout(trimmed, clamped, boxed);
  if (!fitted) return std::nullopt;
  RasterizedText bitmap = s.draw(fitted->layout, fitted->box, fitted->size, color, boxed);
  if (s.cache.size() > kCacheLimit) s.cache.clear();
  s.cache.emplace(std::move(key), bitmap);
  return bitmap;
}

std::vector<LabelRun> TextRasterizer::label_runs(std::string_view text, float size) {
  std::vector<LabelRun> runs;
  const Layout layout = state_->lay_out(trim_unicode_space(text), clamp_size(size));
  for (const Line& line : layout.lines) runs.insert(runs.end(), line.runs.begin(), line.runs.end());
  return runs;
}

std::size_t TextRasterizer::cache_size() const {
  return state_->cache.size();
}

bool TextRasterizer::is_cached(const TextCacheKey& key) const {
  return state_->cache.contains(key);
}

}  // namespace kestrova::render
