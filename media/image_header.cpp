#include "media/image_header.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include <fmt/format.h>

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

constexpr std::string_view kNotAPicture =
    "not a picture format Kestrova opens (PNG, JPEG, BMP, WebP, TIFF or PNM)";

Header refuse(ImageFormat format, std::string_view why) {
  return std::unexpected(std::string(image_format_name(format)) + " header " + std::string(why));
}

Header sized(ImageFormat format, std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) return refuse(format, "declares an empty picture");
  return ImageHeader{format, width, height, width * height};
}

// a × b, or the largest value when that does not fit: the sides of a hostile header may be
// anything, and the budget must see them as too large rather than wrapped round.
std::uint64_t times(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

// Whether `length` bytes from `at` lie inside a block of `size` bytes, without wrapping round.
bool inside(std::uint64_t at, std::uint64_t length, std::uint64_t size) {
  return at <= size && length <= size - at;
}

// What the decoder makes of each pixel, and its largest buffer when that is not the picture.
Header with_samples(ImageHeader header, std::uint32_t channels, std::uint32_t sample_bytes,
                    std::uint8_t orientation, std::uint64_t piece_bytes = 0) {
  header.channels = channels;
  header.sample_bytes = sample_bytes;
  header.orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
  header.piece_bytes = piece_bytes != 0 ? piece_bytes
                                        : times(times(header.width, header.height),
                                                std::uint64_t{channels} * sample_bytes);
  return header;
}

// The orientation tag in the first directory of an EXIF block: a TIFF structure, in either byte
// order, sometimes after the "Exif" mark that JPEG files put before it. 1 when the block is damaged
// anywhere on the way to the tag: a viewer shows such a picture as it is stored.
std::uint8_t exif_orientation(Bytes exif) {
  if (starts_with(exif, std::string_view("Exif\0\0", 6))) exif = exif.subspan(6);
  bool little = false;
  if (starts_with(exif, std::string_view("II*\0", 4))) {
    little = true;
  } else if (!starts_with(exif, std::string_view("MM\0*", 4))) {
    return 1;
  }
  auto read = [&](std::size_t at, std::size_t n) {
    return little ? little_endian(exif, at, n) : big_endian(exif, at, n);
  };
  if (exif.size() < 8) return 1;
  const std::uint64_t dir = read(4, 4);
  if (dir < 8 || !inside(dir, 2, exif.size())) return 1;
  const std::uint64_t count = read(dir, 2);
  if (!inside(dir + 2, count * 12, exif.size())) return 1;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::size_t entry = dir + 2 + i * 12;
    if (read(entry, 2) != 0x0112) continue;
    if (read(entry + 2, 2) != 3 || read(entry + 4, 4) != 1) return 1;
    const std::uint64_t value = read(entry + 8, 2);
    return value >= 1 && value <= 8 ? static_cast<std::uint8_t>(value) : 1;
  }
  return 1;
}

// Where a walk's read stopped: the file ended (the walk already held the length to the file's
// size, so it shrank meanwhile) or could not be read.
Header unread(ImageFormat format, const PictureSource& source) {
  return refuse(format, source.error().empty() ? std::string_view("is cut short")
                                               : std::string_view(source.error()));
}

// The most bytes of an EXIF block read for its orientation: the first directory lies near its
// start; a block that puts it further reads as no orientation.
constexpr std::uint64_t kExifReadBytes = std::uint64_t{1} << 20;

std::uint8_t exif_orientation_at(const PictureSource& source, std::uint64_t at,
                                 std::uint64_t length) {
  std::vector<std::uint8_t> exif(static_cast<std::size_t>(std::min(length, kExifReadBytes)));
  if (!source.read(at, exif)) return 1;
  return exif_orientation(exif);
}

// The signature, then every chunk to the image end chunk, each inside the file: the PNG library
// allocates a chunk's declared length before it reads it, so a text chunk that claims 2 GiB in a
// file of a few bytes takes 2 GiB. The image header chunk comes first, as the library requires.
// Only the chunk headers (and an eXIf chunk's start) are read.
Header png_header(const PictureSource& source) {
  std::array<std::uint8_t, 33> head{};
  if (source.size() < head.size()) return refuse(ImageFormat::Png, "is cut short");
  if (!source.read(0, head)) return unread(ImageFormat::Png, source);
  const Bytes b(head);
  if (big_endian(b, 8, 4) != 13 || !starts_with(b, "IHDR", 12)) {
    return refuse(ImageFormat::Png, "does not begin with its image header chunk");
  }
  const std::uint64_t width = big_endian(b, 16, 4);
  const std::uint64_t height = big_endian(b, 20, 4);
  if (width > 0x7FFF'FFFF || height > 0x7FFF'FFFF) return refuse(ImageFormat::Png, "is damaged");
  const std::uint8_t depth = b[24];
  const std::uint8_t colour = b[25];
  const bool depth_fits =
      (colour == 0 && (depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16)) ||
      (colour == 3 && (depth == 1 || depth == 2 || depth == 4 || depth == 8)) ||
      ((colour == 2 || colour == 4 || colour == 6) && (depth == 8 || depth == 16));
  if (!depth_fits) return refuse(ImageFormat::Png, "has a damaged image header chunk");
  bool transparency = false;
  std::optional<std::uint8_t> orientation;
  for (std::uint64_t at = 8;;) {
    if (source.size() - at < 12) return refuse(ImageFormat::Png, "is cut short");
    std::array<std::uint8_t, 8> chunk{};
    if (!source.read(at, chunk)) return unread(ImageFormat::Png, source);
    const Bytes c(chunk);
    const std::uint64_t length = big_endian(c, 0, 4);
    if (length > 0x7FFF'FFFF || !inside(at + 12, length, source.size())) {
      return refuse(ImageFormat::Png, "has a chunk that runs past the end of the file");
    }
    if (starts_with(c, "IEND", 4)) break;
    if (starts_with(c, "tRNS", 4)) transparency = true;
    if (starts_with(c, "eXIf", 4) && !orientation) {
      orientation = exif_orientation_at(source, at + 8, length);
    }
    at += 12 + length;
  }
  Header header = sized(ImageFormat::Png, width, height);
  if (!header) return header;
  // The decoder gives grey as one channel, colour as three, and four where there is an alpha
  // channel or a transparency chunk; sixteen-bit samples stay sixteen bits.
  const std::uint32_t channels = colour == 4 || colour == 6 || transparency ? 4
                                 : colour == 0                              ? 1
                                                                            : 3;
  return with_samples(*header, channels, depth == 16 ? 2 : 1, orientation.value_or(1));
}

// A JPEG frame's components and their sampling factors, as the frame header declares them.
struct JpegFrame {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint32_t components = 0;
  std::uint8_t h[4] = {};
  std::uint8_t v[4] = {};
};

// The bytes of the coefficients the JPEG library holds for the whole picture when it reads it in
// several scans: each component's blocks over the picture padded to whole MCUs, 64 two-byte
// coefficients each.
std::uint64_t jpeg_coefficient_bytes(const JpegFrame& f) {
  const std::uint32_t h_max = *std::max_element(f.h, f.h + f.components);
  const std::uint32_t v_max = *std::max_element(f.v, f.v + f.components);
  const std::uint64_t mcu_columns = (f.width + 8 * h_max - 1) / (8 * h_max);
  const std::uint64_t mcu_rows = (f.height + 8 * v_max - 1) / (8 * v_max);
  std::uint64_t blocks = 0;
  for (std::uint32_t c = 0; c < f.components; ++c) {
    blocks += mcu_columns * f.h[c] * mcu_rows * f.v[c];
  }
  return blocks * 64 * 2;
}

// The bytes of a source one after the other, a piece at a time.
class ByteCursor {
 public:
  ByteCursor(const PictureSource& source, std::uint64_t at) : source_(source), at_(at) {}
  std::uint64_t position() const { return at_ - (end_ - next_); }
  void seek(std::uint64_t at) {
    at_ = at;
    next_ = end_ = 0;
  }
  // The next byte; none at the end of the file or when it cannot be read.
  std::optional<std::uint8_t> next() {
    if (next_ == end_ && !fill()) return std::nullopt;
    return piece_[next_++];
  }
  // Moves to the next 0xFF byte, or to the end.
  bool find_ff() {
    for (;;) {
      if (next_ == end_ && !fill()) return false;
      const auto* from = piece_.data() + next_;
      const auto* found = static_cast<const std::uint8_t*>(std::memchr(from, 0xFF, end_ - next_));
      if (found != nullptr) {
        next_ += static_cast<std::size_t>(found - from);
        return true;
      }
      next_ = end_;
    }
  }

 private:
  bool fill() {
    if (at_ >= source_.size()) return false;
    const auto count =
        static_cast<std::size_t>(std::min<std::uint64_t>(piece_.size(), source_.size() - at_));
    if (!source_.read(at_, std::span(piece_.data(), count))) return false;
    at_ += count;
    next_ = 0;
    end_ = count;
    return true;
  }

  const PictureSource& source_;
  std::uint64_t at_;
  std::array<std::uint8_t, 16 * 1024> piece_{};
  std::size_t next_ = 0;
  std::size_t end_ = 0;
};

// The scans after the frame header: every marker the JPEG library could meet from `at` on (it
// finds a marker in the coded data as this walk does, at any 0xFF byte followed by one that is not
// 0, a fill byte or a restart), each marker segment skipped by its length, up to the image end or
// the end of the file. The number of scans, and the components of the first.
struct JpegScans {
  std::uint64_t count = 0;
  std::uint32_t first_components = 0;
};

std::expected<JpegScans, std::string> jpeg_scans(const PictureSource& source, std::uint64_t at) {
  JpegScans scans;
  ByteCursor cursor(source, at);
  while (cursor.find_ff()) {
    std::optional<std::uint8_t> marker;
    while ((marker = cursor.next()) && *marker == 0xFF) {
    }
    if (!marker) break;
    if (*marker == 0x00 || (*marker >= 0xD0 && *marker <= 0xD8) || *marker == 0x01) continue;
    if (*marker == 0xD9) break;
    const std::uint64_t segment = cursor.position();
    std::array<std::uint8_t, 3> head{};
    if (!inside(segment, head.size(), source.size()) || !source.read(segment, head)) break;
    const std::uint64_t length = big_endian(head, 0, 2);
    if (length < 2) break;
    if (*marker == 0xDA) {
      if (++scans.count > kMaxJpegScans) {
        return std::unexpected(fmt::format(
            "the JPEG file holds more than {} scans, more than any encoder writes", kMaxJpegScans));
      }
      if (scans.count == 1) scans.first_components = length < 3 ? 0 : head[2];
    }
    cursor.seek(segment + length);
  }
  return scans;
}

// The markers from the start of image to the first frame header, each directly after the other
// (fill bytes allowed): the JPEG library skips stray bytes between markers, and would then read a
// frame header this walk never sees. The first Exif segment on the way gives the orientation.
// After the frame header, the scans are counted (jpeg_scans).
Header jpeg_header(const PictureSource& source) {
  std::optional<std::uint8_t> orientation;
  ByteCursor cursor(source, 2);
  for (;;) {
    auto byte = cursor.next();
    if (!byte) return refuse(ImageFormat::Jpeg, "ends before its frame header");
    if (*byte != 0xFF) return refuse(ImageFormat::Jpeg, "has stray bytes between its markers");
    while ((byte = cursor.next()) && *byte == 0xFF) {  // fill bytes
    }
    const std::uint64_t segment = cursor.position();  // where the length field starts
    if (!byte || !inside(segment, 2, source.size())) {
      return refuse(ImageFormat::Jpeg, "ends before its frame header");
    }
    const std::uint8_t marker = *byte;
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
    std::array<std::uint8_t, 8 + 3 * 4> fields{};
    if (!source.read(segment, std::span(fields.data(), 2)))
      return unread(ImageFormat::Jpeg, source);
    const std::uint64_t length = big_endian(fields, 0, 2);
    if (length < 2 || !inside(segment, length, source.size())) {
      return refuse(ImageFormat::Jpeg, "has a segment that runs past the end of the file");
    }
    if (marker == 0xE1 && !orientation && length >= 8) {
      std::array<std::uint8_t, 6> mark{};
      if (source.read(segment + 2, mark) && starts_with(mark, std::string_view("Exif\0\0", 6))) {
        orientation = exif_orientation_at(source, segment + 2, length - 2);
      }
    }
    if (frame) {
      if (length < 8) return refuse(ImageFormat::Jpeg, "has a frame header cut short");
      if (length > fields.size() || !source.read(segment, std::span(fields.data(), length))) {
        return refuse(ImageFormat::Jpeg, "has a damaged frame header");
      }
      const Bytes b(fields);
      JpegFrame f;
      f.components = b[7];
      if (f.components == 0 || f.components > 4 || length != 8 + 3 * f.components) {
        return refuse(ImageFormat::Jpeg, "has a damaged frame header");
      }
      for (std::uint32_t c = 0; c < f.components; ++c) {
        const std::uint8_t factors = b[8 + 3 * c + 1];
        f.h[c] = factors >> 4;
        f.v[c] = factors & 0x0F;
        if (f.h[c] == 0 || f.h[c] > 4 || f.v[c] == 0 || f.v[c] > 4) {
          return refuse(ImageFormat::Jpeg, "has a damaged frame header");
        }
      }
      f.width = big_endian(b, 5, 2);
      f.height = big_endian(b, 3, 2);
      Header header = sized(ImageFormat::Jpeg, f.width, f.height);
      if (!header) return header;
      const auto scans = jpeg_scans(source, segment + length);
      if (!scans) return std::unexpected(scans.error());
      // The library keeps every coefficient until the last scan when the frame is progressive or
      // its first scan holds fewer components than the frame (or cannot be told).
      const bool progressive = marker == 0xC2 || marker == 0xCA;
      const bool all_coefficients =
          progressive ||
          (f.components > 1 && (scans->count == 0 || scans->first_components < f.components));
      // Grey stays one channel; every other kind (CMYK too) comes out as three.
      return with_samples(*header, f.components == 1 ? 1 : 3, 1, orientation.value_or(1),
                          all_coefficients ? jpeg_coefficient_bytes(f) : 0);
    }
    cursor.seek(segment + length);
  }
}

// The file header, then one of the information headers the decoder reads: the 12-byte core
// header with 16-bit sides, or a Windows header with signed 32-bit sides (a negative height is a
// top-down picture). The pixel data lies after the headers, inside the file; uncompressed rows,
// each padded to four bytes, lie there whole.
Header bmp_header(Bytes b) {
  if (b.size() < 18) return refuse(ImageFormat::Bmp, "is cut short");
  const std::uint64_t info = little_endian(b, 14, 4);
  std::uint64_t width = 0, height = 0, bits = 0, compression = 0;
  if (info == 12) {
    if (b.size() < 26) return refuse(ImageFormat::Bmp, "is cut short");
    width = little_endian(b, 18, 2);
    height = little_endian(b, 20, 2);
    bits = little_endian(b, 24, 2);
  } else {
    if (info != 40 && info != 52 && info != 56 && info != 64 && info != 108 && info != 124) {
      return refuse(ImageFormat::Bmp, "has an information header of an unknown size");
    }
    if (b.size() < 34) return refuse(ImageFormat::Bmp, "is cut short");
    const auto signed_width = static_cast<std::int32_t>(little_endian(b, 18, 4));
    const std::int64_t rows = static_cast<std::int32_t>(little_endian(b, 22, 4));
    if (signed_width < 0) return refuse(ImageFormat::Bmp, "declares a negative width");
    width = static_cast<std::uint64_t>(signed_width);
    height = static_cast<std::uint64_t>(rows < 0 ? -rows : rows);
    bits = little_endian(b, 28, 2);
    compression = little_endian(b, 30, 4);
  }
  const std::uint64_t pixels = little_endian(b, 10, 4);
  if (pixels < 14 + info) return refuse(ImageFormat::Bmp, "has its pixel data inside its headers");
  if (pixels >= b.size()) {
    return refuse(ImageFormat::Bmp, "has a pixel data offset past the end of the file");
  }
  Header header = sized(ImageFormat::Bmp, width, height);
  if (!header) return header;
  const bool uncompressed = compression == 0 || compression == 3;  // plain rows or bit fields
  const std::uint64_t stride = (width * bits + 31) / 32 * 4;
  if (uncompressed && stride != 0 && height > (b.size() - pixels) / stride) {
    return refuse(ImageFormat::Bmp, "has rows that run past the end of the file");
  }
  return with_samples(*header, bits == 32 ? 4 : 3, 1, 1);
}

// The RIFF container and every chunk in it, each inside both the container and the file. The
// first chunk is the extended header (whose canvas the decoder allocates), a lossless or a lossy
// bitstream; the decoder reads its header from the first 32 bytes alone.
Header webp_header(const PictureSource& source) {
  std::array<std::uint8_t, 32> head{};
  if (source.size() < head.size()) return refuse(ImageFormat::WebP, "is cut short");
  if (!source.read(0, head)) return unread(ImageFormat::WebP, source);
  const Bytes b(head);
  Header header;
  if (starts_with(b, "VP8X", 12)) {
    if (little_endian(b, 16, 4) != 10) {
      return refuse(ImageFormat::WebP, "has a damaged extended header");
    }
    header = sized(ImageFormat::WebP, little_endian(b, 24, 3) + 1, little_endian(b, 27, 3) + 1);
  } else if (starts_with(b, "VP8L", 12)) {
    const std::uint64_t bits = little_endian(b, 21, 4);
    if (b[20] != 0x2F || (bits >> 29) != 0) {
      return refuse(ImageFormat::WebP, "has a damaged lossless header");
    }
    header = sized(ImageFormat::WebP, (bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
  } else if (starts_with(b, "VP8 ", 12)) {
    const std::uint64_t tag = little_endian(b, 20, 3);
    const bool key_frame = (tag & 1) == 0;
    if (!key_frame || !starts_with(b, "\x9d\x01\x2a", 23)) {
      return refuse(ImageFormat::WebP, "has a damaged lossy header");
    }
    header = sized(ImageFormat::WebP, little_endian(b, 26, 2) & 0x3FFF,
                   little_endian(b, 28, 2) & 0x3FFF);
  } else {
    return refuse(ImageFormat::WebP, "has no picture chunk first");
  }
  if (!header) return header;
  const std::uint64_t riff = little_endian(b, 4, 4);
  if (riff < 4 || !inside(8, riff, source.size())) {
    return refuse(ImageFormat::WebP, "has a RIFF size past the end of the file");
  }
  const std::uint64_t end = 8 + riff;
  // An alpha flag in the extended header, an alpha chunk or a lossless stream that uses alpha:
  // the decoder then gives four channels.
  bool alpha = false;
  std::optional<std::uint8_t> orientation;
  for (std::uint64_t at = 12; at < end;) {
    std::array<std::uint8_t, 13> chunk{};  // the chunk header and the first five bytes of data
    const std::uint64_t length = end - at < 8 || !source.read(at, std::span(chunk.data(), 8))
                                     ? UINT64_MAX
                                     : little_endian(chunk, 4, 4);
    if (length == UINT64_MAX || !inside(at + 8, length + (length & 1), end)) {
      if (!source.error().empty()) return unread(ImageFormat::WebP, source);
      return refuse(ImageFormat::WebP, "has a chunk that runs past the end of the file");
    }
    const Bytes c(chunk);
    if (length >= 5 && !source.read(at + 8, std::span(chunk.data() + 8, 5))) {
      return unread(ImageFormat::WebP, source);
    }
    if (starts_with(c, "VP8X") && length >= 1) alpha = alpha || (c[8] & 0x10) != 0;
    if (starts_with(c, "ALPH")) alpha = true;
    if (starts_with(c, "VP8L") && length >= 5) alpha = alpha || (c[12] & 0x10) != 0;
    if (starts_with(c, "EXIF") && !orientation) {
      orientation = exif_orientation_at(source, at + 8, length);
    }
    at += 8 + length + (length & 1);
  }
  return with_samples(*header, alpha ? 4 : 3, 1, orientation.value_or(1));
}

// The size in bytes of one value of a TIFF type; 0 for the types classic TIFF does not have, whose
// entries the TIFF library skips.
std::uint64_t tiff_type_size(std::uint64_t type) {
  switch (type) {
    case 1:  // byte
    case 2:  // text
    case 6:  // signed byte
    case 7:  // undefined
      return 1;
    case 3:  // short
    case 8:  // signed short
      return 2;
    case 4:   // long
    case 9:   // signed long
    case 11:  // float
    case 13:  // directory
      return 4;
    case 5:   // rational
    case 10:  // signed rational
    case 12:  // double
      return 8;
    default:
      return 0;
  }
}

// One directory entry: its type, its count and where its values lie (in the entry itself when
// they fit in four bytes), already checked to lie inside the file.
struct TiffEntry {
  std::uint64_t type = 0;
  std::uint64_t count = 0;
  std::size_t values = 0;
};

// The first directory of a classic TIFF file. Its tags must come in ascending order, as the
// format asks: the TIFF library takes one of two repeated tags, and this check must not take the
// other. The sides are a short or a long each; so are the strip height and the tile sides, which
// size the decoder's buffer. Every entry's values, every strip or tile and the next directory lie
// inside the file.
Header tiff_header(Bytes b, bool little) {
  auto read = [&](std::size_t at, std::size_t n) {
    return little ? little_endian(b, at, n) : big_endian(b, at, n);
  };
  if (b.size() < 8) return refuse(ImageFormat::Tiff, "is cut short");
  const std::uint64_t dir = read(4, 4);
  if (dir < 8 || !inside(dir, 2, b.size())) return refuse(ImageFormat::Tiff, "is cut short");
  const std::uint64_t count = read(dir, 2);
  if (count == 0) return refuse(ImageFormat::Tiff, "has an empty directory");
  if (!inside(dir + 2, count * 12 + 4, b.size())) return refuse(ImageFormat::Tiff, "is cut short");
  const std::uint64_t next = read(dir + 2 + count * 12, 4);
  if (next != 0 && (next < 8 || !inside(next, 2, b.size()))) {
    return refuse(ImageFormat::Tiff, "has a next directory past the end of the file");
  }
  std::optional<std::uint64_t> width, height, rows_per_strip, tile_width, tile_height;
  std::optional<TiffEntry> bits, samples, photometric, orientation;
  std::optional<TiffEntry> strip_offsets, strip_counts, tile_offsets, tile_counts;
  std::optional<std::uint64_t> previous;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::size_t entry = dir + 2 + i * 12;
    const std::uint64_t tag = read(entry, 2);
    if (previous && tag <= *previous) {
      return refuse(ImageFormat::Tiff, "has repeated or unsorted tags");
    }
    previous = tag;
    TiffEntry e{read(entry + 2, 2), read(entry + 4, 4), entry + 8};
    const bool size_field = tag == 256 || tag == 257 || tag == 278 || tag == 322 || tag == 323;
    if (size_field && ((e.type != 3 && e.type != 4) || e.count != 1)) {
      return refuse(ImageFormat::Tiff, "has a size field of an unexpected type");
    }
    const std::uint64_t bytes = e.count * tiff_type_size(e.type);
    if (bytes > 4) {
      e.values = read(entry + 8, 4);
      if (!inside(e.values, bytes, b.size())) {
        return refuse(ImageFormat::Tiff, "has an entry whose values run past the end of the file");
      }
    }
    std::optional<std::uint64_t>* size = nullptr;
    switch (tag) {
      case 256:
        size = &width;
        break;
      case 257:
        size = &height;
        break;
      case 258:
        bits = e;
        break;
      case 262:
        photometric = e;
        break;
      case 273:
        strip_offsets = e;
        break;
      case 274:
        orientation = e;
        break;
      case 277:
        samples = e;
        break;
      case 278:
        size = &rows_per_strip;
        break;
      case 279:
        strip_counts = e;
        break;
      case 322:
        size = &tile_width;
        break;
      case 323:
        size = &tile_height;
        break;
      case 324:
        tile_offsets = e;
        break;
      case 325:
        tile_counts = e;
        break;
      default:
        break;
    }
    if (size) *size = e.type == 3 ? read(entry + 8, 2) : read(entry + 8, 4);
  }
  // The i-th value of a short or long entry; `otherwise` for an entry of another type or absent.
  auto value = [&](const std::optional<TiffEntry>& e, std::uint64_t i, std::uint64_t otherwise) {
    if (!e || i >= e->count) return otherwise;
    if (e->type == 3) return read(e->values + 2 * i, 2);
    if (e->type == 4) return read(e->values + 4 * i, 4);
    return otherwise;
  };
  if (!width || !height) return refuse(ImageFormat::Tiff, "has no size");
  Header header = sized(ImageFormat::Tiff, *width, *height);
  if (!header) return header;

  // The TIFF library reads strip and tile offsets (and byte counts) into the same field, whichever
  // tag holds them.
  if ((strip_offsets && tile_offsets) || (strip_counts && tile_counts)) {
    return refuse(ImageFormat::Tiff, "has both strips and tiles");
  }
  const auto& offsets = strip_offsets ? strip_offsets : tile_offsets;
  const auto& byte_counts = strip_counts ? strip_counts : tile_counts;
  if (!offsets || !byte_counts) return refuse(ImageFormat::Tiff, "has no strips or tiles");
  if ((offsets->type != 3 && offsets->type != 4) ||
      (byte_counts->type != 3 && byte_counts->type != 4)) {
    return refuse(ImageFormat::Tiff, "has strip or tile offsets of an unexpected type");
  }
  if (offsets->count != byte_counts->count || offsets->count == 0) {
    return refuse(ImageFormat::Tiff,
                  "has a different number of strip or tile offsets and byte counts");
  }
  for (std::uint64_t i = 0; i < offsets->count; ++i) {
    if (!inside(value(offsets, i, 0), value(byte_counts, i, 0), b.size())) {
      return refuse(ImageFormat::Tiff, "has a strip or tile that runs past the end of the file");
    }
  }

  // What the decoder gives: integer samples of up to 8 or 16 bits, or 32- and 64-bit floats (the
  // sample format adds nothing: the decoder reads 32 and 64 bits as floats or not at all); deep
  // samples of another kind than grey, colour or palette, or of an odd count, are read as 8 bits.
  // A LogLuv picture comes out as three floats.
  const std::uint64_t spp = std::max<std::uint64_t>(value(samples, 0, 1), 1);
  const std::uint64_t kind = value(photometric, 0, UINT64_MAX);
  // Bits per sample, one a sample: the largest. An entry of another type than a short or a long
  // (whose values were not held to the file's size) counts as 8 bits.
  std::uint64_t depth = bits ? 8 : 1;
  if (bits && (bits->type == 3 || bits->type == 4)) {
    depth = 0;
    for (std::uint64_t i = 0; i < bits->count; ++i) depth = std::max(depth, value(bits, i, 8));
  }
  const bool log_luv = kind == 32845 && spp == 3;
  if (depth > 8 && (kind > 2 || (spp != 1 && spp != 3 && spp != 4))) depth = 8;
  std::uint32_t sample_bytes = depth <= 8 ? 1 : depth <= 16 ? 2 : depth <= 32 ? 4 : 8;
  const auto grey = kind == 0 || kind == 1;
  std::uint32_t channels = static_cast<std::uint32_t>(std::min<std::uint64_t>(spp, 4));
  if (grey && sample_bytes <= 2) channels = 1;
  if (!grey) channels = std::max<std::uint32_t>(channels, 3);
  if (log_luv) {
    sample_bytes = 4;
    channels = 3;
  }

  // The decoder's buffer for one strip or tile: four samples a pixel (8-bit pictures are read as
  // RGBA), with a second buffer as large for samples it unpacks to 16 bits. A strip's rows are
  // taken as declared: the decoder sizes its buffer on them even when the picture has fewer.
  std::uint64_t piece_width = *width, piece_height = *height;
  if (tile_width || tile_height) {
    if (!tile_width || !tile_height || *tile_width == 0 || *tile_height == 0) {
      return refuse(ImageFormat::Tiff, "has a damaged tile size");
    }
    piece_width = *tile_width;
    piece_height = *tile_height;
  } else if (rows_per_strip && *rows_per_strip != 0 && *rows_per_strip != 0xFFFF'FFFF) {
    piece_height = *rows_per_strip;
  }
  header->piece_pixels = std::max(header->piece_pixels, times(piece_width, piece_height));
  const std::uint64_t unpacked = depth > 8 && depth < 16 ? 2 : 1;
  return with_samples(
      *header, channels, sample_bytes,
      static_cast<std::uint8_t>(std::min<std::uint64_t>(value(orientation, 0, 1), 9)),
      times(times(piece_width, piece_height), 4 * sample_bytes * unpacked));
}

// Blanks, tabs, carriage returns and line feeds separate PNM fields; the decoder takes other
// control characters for blanks too, and ends a comment at a carriage return.
bool pnm_blank(std::uint8_t c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// "P1" to "P6", then the width, the height and (but for bitmaps) the largest sample value, each
// a decimal number after blanks and comments and followed by a blank; then the samples, which
// must be in the file: whole rows for the binary kinds, at least a byte a sample for the text
// ones.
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
  Header header = sized(ImageFormat::Pnm, values[0], values[1]);
  if (!header) return header;
  const bool colour = b[1] == '3' || b[1] == '6';
  const bool text = b[1] <= '3';
  const std::uint32_t channels = colour ? 3 : 1;
  const std::uint32_t sample_bytes = values[2] > 255 ? 2 : 1;
  const std::uint64_t row = text          ? header->width * channels
                            : b[1] == '4' ? (header->width + 7) / 8
                                          : header->width * channels * sample_bytes;
  if (header->height > (b.size() - at - 1) / row) {
    return refuse(ImageFormat::Pnm, "has samples that run past the end of the file");
  }
  return with_samples(*header, channels, sample_bytes, 1);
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

std::optional<ImageFormat> image_format_of(std::span<const std::uint8_t> b) {
  if (starts_with(b, "\x89PNG\r\n\x1a\n")) return ImageFormat::Png;
  if (starts_with(b, "\xff\xd8\xff")) return ImageFormat::Jpeg;
  if (starts_with(b, "BM")) return ImageFormat::Bmp;
  if (starts_with(b, "RIFF") && starts_with(b, "WEBP", 8)) return ImageFormat::WebP;
  if (starts_with(b, std::string_view("II*\0", 4)) ||
      starts_with(b, std::string_view("MM\0*", 4))) {
    return ImageFormat::Tiff;
  }
  if (b.size() >= 2 && b[0] == 'P' && b[1] >= '1' && b[1] <= '6') return ImageFormat::Pnm;
  return std::nullopt;
}

bool is_still_format(ImageFormat format) {
  return format == ImageFormat::Png || format == ImageFormat::Jpeg || format == ImageFormat::WebP;
}

std::string not_a_still(ImageFormat format) {
  return fmt::format("a {} picture; stills are read only from PNG, JPEG or WebP files",
                     image_format_name(format));
}

std::expected<ImageHeader, std::string> read_image_header(const PictureSource& source) {
  std::array<std::uint8_t, 12> magic{};
  const auto start = std::span(magic.data(), std::min<std::uint64_t>(magic.size(), source.size()));
  if (!source.read(0, start))
    return std::unexpected("the file could not be read: " + source.error());
  const auto format = image_format_of(start);
  if (!format) return std::unexpected(std::string(kNotAPicture));
  switch (*format) {
    case ImageFormat::Png:
      return png_header(source);
    case ImageFormat::Jpeg:
      return jpeg_header(source);
    case ImageFormat::WebP:
      return webp_header(source);
    default:
      return std::unexpected(not_a_still(*format));
  }
}

std::expected<ImageHeader, std::string> read_image_header(std::span<const std::uint8_t> b) {
  const auto format = image_format_of(b);
  if (!format) return std::unexpected(std::string(kNotAPicture));
  switch (*format) {
    case ImageFormat::Bmp:
      return bmp_header(b);
    case ImageFormat::Tiff:
      return tiff_header(b, b[0] == 'I');
    case ImageFormat::Pnm:
      return pnm_header(b);
    default:
      return read_image_header(PictureSource::of_bytes(b));
  }
}

}  // namespace kestrova::media
