// A small TIFF whose header declares as many pixels as a test likes: a decoder that believed it
// would take width × height bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

namespace kestrova::test {

// Little-endian, `width` × `height` 8-bit grey samples in one uncompressed strip, padded with grey
// to `size` bytes.
inline std::string declared_tiff(std::uint32_t width, std::uint32_t height, std::size_t size) {
  std::string b("II*\0", 4);
  const auto put = [&](std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
  };
  put(8, 4);
  const std::uint32_t entries[][3] = {{256, 4, width}, {257, 4, height}, {258, 3, 8},
                                      {259, 3, 1},     {262, 3, 1},      {273, 4, 0},
                                      {277, 3, 1},     {278, 4, height}, {279, 4, width * height}};
  put(std::size(entries), 2);
  const std::uint32_t data = 8 + 2 + 12 * static_cast<std::uint32_t>(std::size(entries)) + 4;
  for (const auto& e : entries) {
    put(e[0], 2);
    put(e[1], 2);
    put(1, 4);
    put(e[0] == 273 ? data : e[2], 4);  // the strip's offset: right after the directory
  }
  put(0, 4);  // no next directory
  b.resize(size, '\x80');
  return b;
}

}  // namespace kestrova::test
