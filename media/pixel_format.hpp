// The byte order of a frame's 8-bit pixels, four bytes each, as the player stores them and the
// compositor uploads them.
#pragma once

#include <cstdint>

namespace kestrova::media {

enum class PixelFormat : std::uint8_t { Rgba8, Bgra8 };

}  // namespace kestrova::media
