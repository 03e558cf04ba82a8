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

constexpr std::string_view kNotAPicture = "not a picture format Kestrova opens (PNG, JPEG or WebP)";

Header refuse(ImageFormat format, std::string_view why) {
  return std::unexpected(std::string(image_format_name(format)) + " header " + std::string(why));
}

Header sized(ImageFormat format, std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) return refuse(format, "declares an empty picture");
  return ImageHeader{format, width, height};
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

// The chunks after a PNG's signature, in order, each held inside the file: `visit` gets each one's
// type and where its data lies (offset and length), and ends the walk early by returning false.
// The walk ends at the image end chunk, which is not visited. Refused when a chunk is cut short or
// runs past the end of the file.
template <class Visit>
std::expected<void, std::string> walk_png_chunks(const PictureSource& source, Visit visit) {
  for (std::uint64_t at = 8;;) {
    if (source.size() - at < 12) {
      return std::unexpected(refuse(ImageFormat::Png, "is cut short").error());
    }
    std::array<std::uint8_t, 8> chunk{};
    if (!source.read(at, chunk)) return std::unexpected(unread(ImageFormat::Png, source).error());
    const Bytes c(chunk);
    const std::uint64_t length = big_endian(c, 0, 4);
    if (length > 0x7FFF'FFFF || !inside(at + 12, length, source.size())) {
      return std::unexpected(
          refuse(ImageFormat::Png, "has a chunk that runs past the end of the file").error());
    }
    const Bytes type = c.subspan(4);
    if (starts_with(type, "IEND") || !visit(type, at + 8, length)) return {};
    at += 12 + length;
  }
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
  const auto walked =
      walk_png_chunks(source, [&](Bytes type, std::uint64_t at, std::uint64_t length) {
        if (starts_with(type, "tRNS")) transparency = true;
        if (starts_with(type, "eXIf") && !orientation) {
          orientation = exif_orientation_at(source, at, length);
        }
        return true;
      });
  if (!walked) return std::unexpected(walked.error());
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

bool is_animated_png(const PictureSource& source) {
  std::array<std::uint8_t, 16> head{};
  if (source.size() < head.size() || !source.read(0, head)) return false;
  const Bytes b(head);
  if (image_format_of(b) != ImageFormat::Png || big_endian(b, 8, 4) != 13 ||
      !starts_with(b, "IHDR", 12)) {
    return false;
  }
  std::uint32_t chunks = 0;
  std::uint64_t frames = 0;
  const auto walked =
      walk_png_chunks(source, [&](Bytes type, std::uint64_t at, std::uint64_t length) {
        if (starts_with(type, "acTL")) {
          std::array<std::uint8_t, 4> count{};
          if (length == 8 && source.read(at, count)) frames = big_endian(count, 0, 4);
          return false;
        }
        return !starts_with(type, "IDAT") && ++chunks < kMaxPngChunksBeforeData;
      });
  return walked && frames > 1;
}

std::expected<ImageHeader, std::string> read_image_header(std::span<const std::uint8_t> b) {
  return read_image_header(PictureSource::of_bytes(b));
}

}  // namespace kestrova::media
