// The header check that stands before the picture decoder: the format is told from the file's
// first bytes, and only the formats whose header is read here are handed to the decoder, with the
// size the header declares. Headers that the decoder could read another way are refused.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "media/picture_source.hpp"

namespace kestrova::media {

enum class ImageFormat { Png, Jpeg, Bmp, WebP, Tiff, Pnm };

std::string_view image_format_name(ImageFormat format);

// The format the first bytes (a dozen suffice) announce; none for anything else.
std::optional<ImageFormat> image_format_of(std::span<const std::uint8_t> first_bytes);

// The formats a still is made of: PNG, JPEG and WebP. The others are refused wherever a still is
// read, with not_a_still's text.
bool is_still_format(ImageFormat format);
std::string not_a_still(ImageFormat format);

// More scans than any encoder writes: each scan costs a pass over the whole picture, so a JPEG
// with thousands of empty ones takes minutes to decode.
inline constexpr std::uint64_t kMaxJpegScans = 100;

struct ImageHeader {
  ImageFormat format = ImageFormat::Png;
  // The sides as stored in the file, before the orientation is applied.
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  // What the full-depth decoder makes of each pixel: at most this many samples (1 to 4) of at most
  // this many bytes (1 or 2). An upper bound, so that the budget below is never too low.
  std::uint32_t channels = 4;
  std::uint32_t sample_bytes = 1;
  // The largest buffer the decoder fills at once (a progressive JPEG's coefficients), in bytes;
  // decoded_bytes() when the picture is decoded in one piece.
  std::uint64_t piece_bytes = 0;
  // The EXIF orientation (1 to 8) the file carries: a JPEG's Exif segment, a PNG's eXIf chunk or
  // a WebP's EXIF chunk; 1 when there is none or it is out of range.
  std::uint8_t orientation = 1;

  // width × height × channels × sample_bytes; the largest value when that does not fit.
  std::uint64_t decoded_bytes() const {
    std::uint64_t pixels = 0, bytes = 0;
    if (__builtin_mul_overflow(width, height, &pixels) ||
        __builtin_mul_overflow(pixels, std::uint64_t{channels} * sample_bytes, &bytes)) {
      return UINT64_MAX;
    }
    return bytes;
  }
  // The sides as shown: swapped for orientations 5 to 8.
  bool turned() const { return orientation >= 5; }
  std::uint64_t shown_width() const { return turned() ? height : width; }
  std::uint64_t shown_height() const { return turned() ? width : height; }

  bool operator==(const ImageHeader&) const = default;
};

// More chunks before the image data than a picture's own header chunks come to; a walk that looks
// for a chunk which belongs there stops after them.
inline constexpr std::uint32_t kMaxPngChunksBeforeData = 1000;

// Whether `source` is a PNG animation: an animation control chunk ("acTL") before the first image
// data chunk, declaring more than one frame. Only the chunks before the image data are read, at
// most kMaxPngChunksBeforeData of them; anything else, a damaged file or another format, is not
// an animation (and is then read, and refused, as a still).
bool is_animated_png(const PictureSource& source);

// The format, size, samples and orientation the header of the still in `source` declares,
// reading only the chunk and segment headers it needs (and the scans' markers of a JPEG). Refused,
// with a short reason: any other format (not_a_still's text for BMP, TIFF and PNM); a header cut
// short, damaged or empty (a side of 0); and the spellings the decoder could read otherwise than
// this check does: bytes between JPEG markers or any segment before the frame header that a camera
// or an editor does not write. Refused too: any length on the way that reaches past the end of the
// file (every PNG chunk to the image end, JPEG segments to the frame header, every RIFF chunk and
// the RIFF size), as the decoders allocate what such a field claims before they find the file
// shorter. A JPEG with more than kMaxJpegScans scans (counted over the whole file, as the library
// would meet them) is refused as well.
std::expected<ImageHeader, std::string> read_image_header(const PictureSource& source);
// The same for a picture already in memory.
std::expected<ImageHeader, std::string> read_image_header(std::span<const std::uint8_t> bytes);

}  // namespace kestrova::media
