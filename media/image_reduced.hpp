// Pictures read at a reduced size while they are decoded: thumbnails and the import's check of a
// picture never hold the picture at its full size. Each format's own library is driven row by row
// (or strip by strip, tile by tile, pass by pass) and every pixel is added into an area average of
// the reduced picture as it arrives; a JPEG is decoded by its library's own scaled decoding first.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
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

enum class ReduceFailure {
  Unreadable,   // the decoder refused the data; the text says why
  NotStreamed,  // a kind of the format that is not read this way (the caller decodes it whole)
};

struct ReduceError {
  ReduceFailure kind = ReduceFailure::Unreadable;
  std::string text;
};

// Decodes `bytes`, whose header read_image_header read as `header` (and whose budget the caller
// checked), into a picture of the stored sides scaled by area averaging to fit within
// max_side × max_side (fit_within in image.hpp); a picture that already fits keeps its size. Every
// pixel of the file is decoded, so a damaged picture is refused here as the full decode would
// refuse it. Memory: the result, one row, strip or tile of the file, and a sum per reduced pixel.
std::expected<ReducedPicture, ReduceError> decode_reduced(std::span<const std::uint8_t> bytes,
                                                          const ImageHeader& header,
                                                          std::uint32_t max_side);

// The same for a still (PNG, JPEG or WebP) read from `source` a piece at a time, as it is decoded:
// the file is never held whole. PNG chunks the decoder does not use (text, profiles, any other
// ancillary chunk but the transparency) are passed over unread. Other formats are NotStreamed.
std::expected<ReducedPicture, ReduceError> decode_reduced(const PictureSource& source,
                                                          const ImageHeader& header,
                                                          std::uint32_t max_side);

}  // namespace kestrova::media
