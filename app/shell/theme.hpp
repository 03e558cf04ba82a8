// The application's look: the embedded fonts as ImGui fonts, one merged font per family and size,
// the dark style, and widget wrappers that keep the style's rules (dark text on a pressed or
// accent button, sliders that clamp typed values).
#pragma once

#include <cstdint>
#include <string_view>

#include <imgui.h>

struct ImGuiContext;

namespace kestrova::app {

enum class Family : std::uint8_t { Proportional, Monospace, Barlow };

// The sizes (in points) made for each family.
inline constexpr float kBodySize = 14.0f;

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;

  bool operator==(const Rgba&) const = default;
  ImU32 packed() const { return IM_COL32(r, g, b, a); }
  ImVec4 vec() const { return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f); }
};

namespace colors {
inline constexpr Rgba kAccent{61, 220, 132};
inline constexpr Rgba kOnAccent{6, 33, 15};
inline constexpr Rgba kText{236, 239, 243};
inline constexpr Rgba kMuted{138, 147, 160};
inline constexpr Rgba kHint{163, 172, 185};
inline constexpr Rgba kRed{229, 72, 77};
inline constexpr Rgba kPanel{22, 26, 32};
inline constexpr Rgba kStroke{42, 48, 58};
inline constexpr Rgba kRaised{29, 34, 42};
inline constexpr Rgba kDeep{14, 16, 20};
inline constexpr Rgba kBanner{59, 29, 30};
}  // namespace colors

// Installs the fonts and the style in the context (the current context is kept).
void configure_theme_and_fonts(ImGuiContext* context);

// The font made for the family at the size; the default font when none was made.
ImFont* font(Family family, float size);
// The name a font of the family and size carries.
std::string_view family_name(Family family);

// Glyph ranges every font holds: Latin, punctuation, the symbols of the interface texts and the
// Myanmar blocks.
const ImWchar* glyph_ranges();

struct ButtonLook {
  Rgba fill = colors::kRaised;
  Rgba text = colors::kText;
  bool accent = false;  // accent fill with dark text
  bool small = false;
};

// A button whose text turns dark while it is pressed (and on an accent fill).
bool button(const char* label, const ButtonLook& look = {}, ImVec2 size = ImVec2(0, 0));
// A slider over a float that clamps typed values too.
bool slider_float(const char* label, float* value, float min, float max,
                  const char* format = "%.2f");
// A vertical separator between two items of a row.
void vertical_separator();
// Text in a family at a size and colour.
void text(std::string_view text, Family family, float size, Rgba color);

}  // namespace kestrova::app
