// The font files built into the program, in the order the label rasteriser registers them:
// Barlow Condensed Bold, Noto Sans Myanmar Regular, Inter (variable, roman).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kestrova::render {

struct EmbeddedFont {
  std::string_view file_name;
  std::span<const std::uint8_t> bytes;
};

std::span<const EmbeddedFont> embedded_fonts();

}  // namespace kestrova::render
