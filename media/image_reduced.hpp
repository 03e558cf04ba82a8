// Pictures read at a reduced size while they are decoded: thumbnails and the import's check of a
// picture never hold the picture at its full size. Each format's own library is driven row by row
// (pass by pass for an interlaced PNG) and every pixel is added into an area average of the
// reduced picture as it arrives; a JPEG is decoded by its library's own scaled decoding first.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "media/image_header.hpp"
#include "media/picture_source.hpp"

namespace kestrova::media {

// 8-bit RGBA, rows of width × 4 bytes top to bottom, no padding, in the orientation the pixels are
// stored in (the caller applies the header's orientation).
struct ReducedPicture {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Decodes the still (PNG, JPEG or WebP) in `source`, whose header read_image_header read as
// `header` (and whose budget the caller checked), into a picture of the stored sides scaled by area
// averaging to fit within max_side × max_side (fit_within in image.hpp); a picture that already
// fits keeps its size. The file is read a piece at a time as it is decoded, never held whole; PNG
// chunks the decoder does not use (text, profiles, any other ancillary chunk but the
// transparency) are passed over unread. Every pixel of the file is decoded, so a damaged picture
// is refused here as the full decode would refuse it; other formats are refused with
// not_a_still's text. Memory: the result, a row of the file and a sum per reduced pixel.
std::expected<ReducedPicture, std::string> decode_reduced(const PictureSource& source,
                                                          const ImageHeader& header,
                                                          std::uint32_t max_side);

}  // namespace kestrova::media
