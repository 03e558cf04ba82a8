#include "media/image_header.hpp"

#include <algorithm>
#include <optional>

namespace kestrova::media {

namespace {

using Bytes = std::span<const std::uint8_t>;
using Header = std::expected<ImageHeader, std::string>;

std::uint64_t big_endian(Bytes b, std::size_t at, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | b[at + i];
  return v;
}

std::uint64_t little_endian(Bytes b, std::size_t at, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = n; i-- > 0;) v = (v << 8) | b[at + i];
  return v;
}

bool starts_with(Bytes b, std::string_view magic, std::size_t at = 0) {
  return b.size() >= at + magic.size() &&
         std::equal(magic.begin(), magic.end(), b.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char m, std::uint8_t c) { return static_cast<std::uint8_t>(m) == c; });
}

Header refuse(ImageFormat format, std::string_view why) {
  return std::unexpected(std::string(image_format_name(format)) + " header " + std::string(why));
}

Header sized(ImageFormat format, std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) return refuse(format, "declares an empty picture");
  return ImageHeader{format, width, height, width * height};
}

// The signature, then the image header chunk, which the PNG library requires first.
Header png_header(Bytes b) {
  if (b.size() < 33) return refuse(ImageFormat::Png, "is cut short");
  if (big_endian(b, 8, 4) != 13 || !starts_with(b, "IHDR", 12)) {
    return refuse(ImageFormat::Png, "does not begin with its image header chunk");
  }
  const std::uint64_t width = big_endian(b, 16, 4);
  const std::uint64_t height = big_endian(b, 20, 4);
  if (width > 0x7FFF'FFFF || height > 0x7FFF'FFFF) return refuse(ImageFormat::Png, "is damaged");
  return sized(ImageFormat::Png, width, height);
}

// The markers from the start of image to the first frame header, each directly after the other
// (fill bytes allowed): the JPEG library skips stray bytes between markers, and would then read a
// frame header this walk never sees.
Header jpeg_header(Bytes b) {
  std::size_t at = 2;
  for (;;) {
    if (at >= b.size()) return refuse(ImageFormat::Jpeg, "ends before its frame header");
    if (b[at] != 0xFF) return refuse(ImageFormat::Jpeg, "has stray bytes between its markers");
    while (at < b.size() && b[at] == 0xFF) ++at;  // fill bytes
    if (at + 3 > b.size()) return refuse(ImageFormat::Jpeg, "ends before its frame header");
    const std::uint8_t marker = b[at];
    // Baseline, extended, progressive and the two arithmetic-coded frames: the kinds the decoder
    // reads.
    const bool frame =
        marker == 0xC0 || marker == 0xC1 || marker == 0xC2 || marker == 0xC9 || marker == 0xCA;
    // Huffman tables, arithmetic conditioning, quantisation tables, restart interval, comment and
    // application segments.
    const bool table = marker == 0xC4 || marker == 0xCC || marker == 0xDB || marker == 0xDD ||
                       marker == 0xFE || (marker >= 0xE0 && marker <= 0xEF);
    if (!frame && !table) {
      return refuse(ImageFormat::Jpeg, "has a marker that does not belong before its frame");
    }
    const std::size_t segment = at + 1;  // where the length field starts
    const std::size_t length = big_endian(b, segment, 2);
    if (length < 2 || segment + length > b.size()) {
      return refuse(ImageFormat::Jpeg, "has a segment cut short");
    }
    if (frame) {
      if (length < 8) return refuse(ImageFormat::Jpeg, "has a frame header cut short");
      const std::uint64_t components = b[segment + 7];
      if (components == 0 || components > 4 || length != 8 + 3 * components) {
        return refuse(ImageFormat::Jpeg, "has a damaged frame header");
      }
      return sized(ImageFormat::Jpeg, big_endian(b, segment + 5, 2), big_endian(b, segment + 3, 2));
    }
    at = segment + length;
  }
}

// The file header, then one of the information headers the decoder reads: the 12-byte core
// header with 16-bit sides, or a Windows header with signed 32-bit sides (a negative height is a
// top-down picture).
Header bmp_header(Bytes b) {
  if (b.size() < 18) return refuse(ImageFormat::Bmp, "is cut short");
  const std::uint64_t info = little_endian(b, 14, 4);
  if (info == 12) {
    if (b.size() < 26) return refuse(ImageFormat::Bmp, "is cut short");
    return sized(ImageFormat::Bmp, little_endian(b, 18, 2), little_endian(b, 20, 2));
  }
  if (info != 40 && info != 52 && info != 56 && info != 64 && info != 108 && info != 124) {
    return refuse(ImageFormat::Bmp, "has an information header of an unknown size");
  }
  if (b.size() < 26) return refuse(ImageFormat::Bmp, "is cut short");
  const auto width = static_cast<std::int32_t>(little_endian(b, 18, 4));
  const auto height = static_cast<std::int32_t>(little_endian(b, 22, 4));
  if (width < 0) return refuse(ImageFormat::Bmp, "declares a negative width");
  const std::int64_t rows = height;
  return sized(ImageFormat::Bmp, static_cast<std::uint64_t>(width),
               static_cast<std::uint64_t>(rows < 0 ? -rows : rows));
}

// The RIFF container and its first chunk: the extended header (whose canvas the decoder
// allocates), a lossless or a lossy bitstream. The decoder reads its header from the first 32
// bytes alone.
Header webp_header(Bytes b) {
  if (b.size() < 32) return refuse(ImageFormat::WebP, "is cut short");
  const std::uint64_t chunk = little_endian(b, 16, 4);
  if (starts_with(b, "VP8X", 12)) {
    if (chunk != 10) return refuse(ImageFormat::WebP, "has a damaged extended header");
    return sized(ImageFormat::WebP, little_endian(b, 24, 3) + 1, little_endian(b, 27, 3) + 1);
  }
  if (starts_with(b, "VP8L", 12)) {
    const std::uint64_t bits = little_endian(b, 21, 4);
    if (b[20] != 0x2F || (bits >> 29) != 0) {
      return refuse(ImageFormat::WebP, "has a damaged lossless header");
    }
    return sized(ImageFormat::WebP, (bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
  }
  if (starts_with(b, "VP8 ", 12)) {
    const std::uint64_t tag = little_endian(b, 20, 3);
    const bool key_frame = (tag & 1) == 0;
    if (!key_frame || !starts_with(b, "\x9d\x01\x2a", 23)) {
      return refuse(ImageFormat::WebP, "has a damaged lossy header");
    }
    return sized(ImageFormat::WebP, little_endian(b, 26, 2) & 0x3FFF,
                 little_endian(b, 28, 2) & 0x3FFF);
  }
  return refuse(ImageFormat::WebP, "has no picture chunk first");
}

// The first directory of a classic TIFF file. Its tags must come in ascending order, as the
// format asks: the TIFF library takes one of two repeated tags, and this check must not take the
// other. The sides are a short or a long each; so are the strip height and the tile sides, which
// size the decoder's buffer.
Header tiff_header(Bytes b, bool little) {
  auto read = [&](std::size_t at, std::size_t n) {
    return little ? little_endian(b, at, n) : big_endian(b, at, n);
  };
  if (b.size() < 8) return refuse(ImageFormat::Tiff, "is cut short");
  const std::uint64_t dir = read(4, 4);
  if (dir < 8 || dir + 2 > b.size()) return refuse(ImageFormat::Tiff, "is cut short");
  const std::uint64_t count = read(dir, 2);
  if (count == 0) return refuse(ImageFormat::Tiff, "has an empty directory");
  if (dir + 2 + count * 12 > b.size()) return refuse(ImageFormat::Tiff, "is cut short");
  std::optional<std::uint64_t> width, height, rows_per_strip, tile_width, tile_height;
  std::optional<std::uint64_t> previous;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::size_t entry = dir + 2 + i * 12;
    const std::uint64_t tag = read(entry, 2);
    if (previous && tag <= *previous) {
      return refuse(ImageFormat::Tiff, "has repeated or unsorted tags");
    }
    previous = tag;
    std::optional<std::uint64_t>* field = nullptr;
    switch (tag) {
      case 256:
        field = &width;
        break;
      case 257:
        field = &height;
        break;
      case 278:
        field = &rows_per_strip;
        break;
      case 322:
        field = &tile_width;
        break;
      case 323:
        field = &tile_height;
        break;
      default:
        continue;
    }
    const std::uint64_t type = read(entry + 2, 2);
    if ((type != 3 && type != 4) || read(entry + 4, 4) != 1) {
      return refuse(ImageFormat::Tiff, "has a size field of an unexpected type");
    }
    *field = type == 3 ? read(entry + 8, 2) : read(entry + 8, 4);
  }
  if (!width || !height) return refuse(ImageFormat::Tiff, "has no size");
  Header header = sized(ImageFormat::Tiff, *width, *height);
  if (!header) return header;
  if (tile_width || tile_height) {
    if (!tile_width || !tile_height || *tile_width == 0 || *tile_height == 0) {
      return refuse(ImageFormat::Tiff, "has a damaged tile size");
    }
    header->piece_pixels = std::max(header->piece_pixels, *tile_width * *tile_height);
  } else if (rows_per_strip && *rows_per_strip != 0xFFFF'FFFF) {
    header->piece_pixels = std::max(header->piece_pixels, *width * *rows_per_strip);
  }
  return header;
}

// Blanks, tabs, carriage returns and line feeds separate PNM fields; the decoder takes other
// control characters for blanks too, and ends a comment at a carriage return.
bool pnm_blank(std::uint8_t c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// "P1" to "P6", then the width, the height and (but for bitmaps) the largest sample value, each
// a decimal number after blanks and comments and followed by a blank.
Header pnm_header(Bytes b) {
  const bool bitmap = b[1] == '1' || b[1] == '4';
  std::size_t at = 2;
  std::uint64_t values[3] = {0, 0, 1};
  for (int field = 0; field < (bitmap ? 2 : 3); ++field) {
    if (at >= b.size() || !pnm_blank(b[at])) {
      return refuse(ImageFormat::Pnm, "has fields that are not separated by blanks");
    }
    for (;;) {
      while (at < b.size() && pnm_blank(b[at])) ++at;
      if (at < b.size() && b[at] == '#') {
        while (at < b.size() && b[at] != '\n') {
          if (b[at] == '\r')
            return refuse(ImageFormat::Pnm, "has a comment with a carriage return");
          ++at;
        }
        continue;
      }
      break;
    }
    if (at >= b.size()) return refuse(ImageFormat::Pnm, "is cut short");
    if (b[at] < '0' || b[at] > '9')
      return refuse(ImageFormat::Pnm, "has a field that is no number");
    std::uint64_t& value = values[field];
    value = 0;
    for (; at < b.size() && b[at] >= '0' && b[at] <= '9'; ++at) {
      value = value * 10 + (b[at] - '0');
      if (value > 0x7FFF'FFFF) return refuse(ImageFormat::Pnm, "has a number out of range");
    }
  }
  if (at >= b.size() || !pnm_blank(b[at])) {
    return refuse(ImageFormat::Pnm, "has fields that are not separated by blanks");
  }
  if (values[2] == 0 || values[2] > 65535) {
    return refuse(ImageFormat::Pnm, "has a sample range out of bounds");
  }
  return sized(ImageFormat::Pnm, values[0], values[1]);
}

}  // namespace

std::string_view image_format_name(ImageFormat format) {
  switch (format) {
    case ImageFormat::Png:
      return "PNG";
    case ImageFormat::Jpeg:
      return "JPEG";
    case ImageFormat::Bmp:
      return "BMP";
    case ImageFormat::WebP:
      return "WebP";
    case ImageFormat::Tiff:
      return "TIFF";
    case ImageFormat::Pnm:
      return "PNM";
  }
  return "picture";
}

std::expected<ImageHeader, std::string> read_image_header(std::span<const std::uint8_t> b) {
  if (starts_with(b, "\x89PNG\r\n\x1a\n")) return png_header(b);
  if (starts_with(b, "\xff\xd8\xff")) return jpeg_header(b);
  if (starts_with(b, "BM")) return bmp_header(b);
  if (starts_with(b, "RIFF") && starts_with(b, "WEBP", 8)) return webp_header(b);
  if (starts_with(b, std::string_view("II*\0", 4))) return tiff_header(b, true);
  if (starts_with(b, std::string_view("MM\0*", 4))) return tiff_header(b, false);
  if (b.size() >= 2 && b[0] == 'P' && b[1] >= '1' && b[1] <= '6') return pnm_header(b);
  return std::unexpected(
      std::string("not a picture format Kestrova opens (PNG, JPEG, BMP, WebP, TIFF or PNM)"));
}

}  // namespace kestrova::media
