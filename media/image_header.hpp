// The header check that stands before the picture decoder: the format is told from the file's
// first bytes, and only the formats whose header is read here are handed to the decoder, with the
// size the header declares. Headers that the decoder could read another way are refused.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace kestrova::media {

enum class ImageFormat { Png, Jpeg, Bmp, WebP, Tiff, Pnm };

std::string_view image_format_name(ImageFormat format);

struct ImageHeader {
  ImageFormat format = ImageFormat::Png;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  // The most pixels the decoder keeps in one piece before it writes them into the picture: a TIFF
  // strip or tile, which its header may declare larger than the picture; width × height otherwise.
  std::uint64_t piece_pixels = 0;

  bool operator==(const ImageHeader&) const = default;
};

// The format and size the header at the start of `bytes` declares. Refused, with a short reason:
// any format but PNG, JPEG, BMP, WebP (in its RIFF container), classic TIFF and PNM (P1 to P6);
// a header cut short, damaged or empty (a side of 0); and the spellings the decoder could read
// otherwise than this check does: bytes between JPEG markers or any segment before the frame
// header that a camera or an editor does not write, repeated or unsorted TIFF tags, a TIFF size
// of another type than a short or a long, PNM fields separated by anything but blanks, tabs,
// carriage returns and line feeds, and PNM comments holding a carriage return.
std::expected<ImageHeader, std::string> read_image_header(std::span<const std::uint8_t> bytes);

}  // namespace kestrova::media
