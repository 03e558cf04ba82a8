// Small picture files whose headers declare far more pixels than a picture may have, in formats
// the decoder library reads but the header check does not, or spelt so that a lax header check
// and the decoder read different sizes, or with a length or offset that claims more bytes than the
// file holds. Each is a few hundred bytes at most; a decoder that believed it would allocate
// gigabytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::test {

struct HostilePicture {
  std::string name;  // a file name, with the extension it would be imported under
  std::vector<std::uint8_t> bytes;
  std::string refusal;  // a piece of the reason the header check gives
};

namespace hostile_detail {

// Byte by byte: g++ 12 misjudges the room of a short vector that a range is inserted into.
inline void put(std::vector<std::uint8_t>& b, std::string_view text) {
  for (char c : text) b.push_back(static_cast<std::uint8_t>(c));
}
inline void put_le(std::vector<std::uint8_t>& b, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void put_be(std::vector<std::uint8_t>& b, std::uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline std::vector<std::uint8_t> text(std::string_view t) {
  std::vector<std::uint8_t> b;
  put(b, t);
  return b;
}

// A little-endian TIFF whose first directory holds the given (tag, type, value, count) entries in
// the order given, with 8-bit grey samples and one strip of 64 bytes after the directory, and
// `next` as the next directory's offset. Strip or tile offsets of 0 point at that strip.
struct TiffEntry {
  std::uint16_t tag;
  std::uint16_t type;
  std::uint32_t value;
  std::uint32_t count = 1;
};
inline std::vector<std::uint8_t> tiff(const std::vector<TiffEntry>& entries,
                                      std::uint32_t next = 0) {
  std::vector<std::uint8_t> b;
  put(b, std::string_view("II*\0", 4));
  put_le(b, 8, 4);
  put_le(b, entries.size(), 2);
  const std::uint32_t data = 8 + 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
  for (const TiffEntry& e : entries) {
    put_le(b, e.tag, 2);
    put_le(b, e.type, 2);
    put_le(b, e.count, 4);
    const bool strip = (e.tag == 273 || e.tag == 324) && e.value == 0;
    put_le(b, strip ? data : e.value, 4);
  }
  put_le(b, next, 4);
  b.resize(b.size() + 64, 0x80);
  return b;
}

// The PNG chunk check value (CRC-32 of the chunk's type and data).
inline std::uint32_t png_crc(std::span<const std::uint8_t> bytes) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::uint8_t byte : bytes) {
    crc ^= byte;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A PNG chunk, its length and check value included.
inline void png_chunk(std::vector<std::uint8_t>& b, std::string_view type,
                      std::span<const std::uint8_t> data) {
  put_be(b, data.size(), 4);
  const std::size_t from = b.size();
  put(b, type);
  b.insert(b.end(), data.begin(), data.end());
  put_be(b, png_crc(std::span(b).subspan(from)), 4);
}

// The signature and the image header chunk of a width × height PNG of the given bit depth and
// colour type.
inline std::vector<std::uint8_t> png_start(std::uint32_t width, std::uint32_t height,
                                           std::uint8_t depth = 8, std::uint8_t colour = 0) {
  std::vector<std::uint8_t> b;
  put(b, "\x89PNG\r\n\x1a\n");
  std::vector<std::uint8_t> ihdr;
  put_be(ihdr, width, 4);
  put_be(ihdr, height, 4);
  ihdr.insert(ihdr.end(), {depth, colour, 0, 0, 0});
  png_chunk(b, "IHDR", ihdr);
  return b;
}

// The image data of a 1 × 1 grey 8-bit PNG.
inline void png_one_pixel(std::vector<std::uint8_t>& b) {
  png_chunk(b, "IDAT",
            std::vector<std::uint8_t>{0x78, 0x9C, 0x63, 0x60, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01});
}

// The start of a chunk that declares `length` bytes, followed by the few the file holds.
inline void png_claim(std::vector<std::uint8_t>& b, std::string_view type, std::uint32_t length) {
  put_be(b, length, 4);
  put(b, type);
  put(b, std::string_view("Comment\0hello", 13));
}

// A RIFF container of a 1 × 1 lossless WebP picture, then `more` (whole chunks, or what claims
// to be); the RIFF size is `riff` when given, else what the file holds.
inline std::vector<std::uint8_t> webp(std::string_view more, std::uint32_t riff = 0) {
  std::vector<std::uint8_t> b;
  put(b, "RIFF");
  put_le(b, 0, 4);
  put(b, "WEBPVP8L");
  put_le(b, 14, 4);
  b.push_back(0x2F);
  put_le(b, 0, 4);  // 1 × 1, no alpha
  b.insert(b.end(), {0x07, 0x10, 0x11, 0x11, 0x88, 0x88, 0x08, 0x08, 0x00});
  put(b, more);
  const std::uint32_t size = riff != 0 ? riff : static_cast<std::uint32_t>(b.size() - 8);
  for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<std::uint8_t>(size >> (8 * i));
  return b;
}

// A BMP of width × height at `bits` per pixel with a 40-byte information header, pixel data at
// `offset` and `pixels` bytes of it.
inline std::vector<std::uint8_t> bmp(std::int32_t width, std::int32_t height, std::uint16_t bits,
                                     std::uint32_t compression, std::uint32_t offset,
                                     std::size_t pixels) {
  std::vector<std::uint8_t> b;
  put(b, "BM");
  put_le(b, 54 + pixels, 4);
  put_le(b, 0, 4);
  put_le(b, offset, 4);
  put_le(b, 40, 4);
  put_le(b, static_cast<std::uint32_t>(width), 4);
  put_le(b, static_cast<std::uint32_t>(height), 4);
  put_le(b, 1, 2);
  put_le(b, bits, 2);
  put_le(b, compression, 4);
  b.resize(54 + pixels, 0);
  return b;
}

// Start of image, a JFIF segment, then `between`, then a baseline frame header of width × height
// with three components, and a few bytes of what would follow.
inline std::vector<std::uint8_t> jpeg(std::string_view between, std::uint16_t width,
                                      std::uint16_t height) {
  std::vector<std::uint8_t> b{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10};
  put(b, std::string_view("JFIF\0\1\1\0\0\1\0\1\0\0", 14));
  put(b, between);
  b.insert(b.end(), {0xFF, 0xC0, 0x00, 0x11, 0x08});
  put_be(b, height, 2);
  put_be(b, width, 2);
  b.insert(b.end(), {0x03, 0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01});
  b.insert(b.end(), {0xFF, 0xD9});
  return b;
}

}  // namespace hostile_detail

// One of each class; every one is refused by the header check before the decoder sees it.
inline std::vector<HostilePicture> hostile_pictures() {
  using namespace hostile_detail;
  std::vector<HostilePicture> cases;
  const std::string kNotOurs = "not a picture format";

  // Formats the decoder library reads and the header check does not.
  cases.push_back({"pam.png",
                   text("P7\nWIDTH 60000\nHEIGHT 60000\nDEPTH 4\nMAXVAL 255\nTUPLTYPE "
                        "RGB_ALPHA\nENDHDR\n\1\2\3\4"),
                   kNotOurs});
  cases.push_back({"radiance.png",
                   text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 60000 +X 60000\n\1\2\3\4"),
                   kNotOurs});
  {
    // A lossless WebP stream of 16384 × 16384 without its RIFF container.
    std::vector<std::uint8_t> b{0x2F};
    put_le(b, 16383u | (16383u << 14), 4);
    b.resize(64, 0);
    cases.push_back({"bare-lossless.webp", b, kNotOurs});
  }
  {
    // A JPEG 2000 codestream (as medical archives keep pictures) of 60000 × 60000.
    std::vector<std::uint8_t> b{0xFF, 0x4F, 0xFF, 0x51, 0x00, 0x29, 0x00, 0x00};
    put_be(b, 60000, 4);
    put_be(b, 60000, 4);
    b.resize(b.size() + 28, 0);
    b.insert(b.end(), {0x01, 0x07, 0x01, 0x01});
    cases.push_back({"codestream.jpg", b, kNotOurs});
  }
  {
    // A Sun raster of 60000 × 60000 at 24 bits.
    std::vector<std::uint8_t> b{0x59, 0xA6, 0x6A, 0x95};
    for (std::uint32_t v : {60000u, 60000u, 24u, 0u, 1u, 0u, 0u}) put_be(b, v, 4);
    cases.push_back({"sun.png", b, kNotOurs});
  }
  cases.push_back({"float.png", text("PF\n60000 60000\n-1.0\n\1\2\3\4"), kNotOurs});
  {
    // An OpenEXR file's magic and version.
    std::vector<std::uint8_t> b{0x76, 0x2F, 0x31, 0x01, 0x02, 0x00, 0x00, 0x00};
    put(b, std::string_view("channels\0chlist\0", 16));
    b.resize(158, 0);
    cases.push_back({"exr.png", b, kNotOurs});
  }

  // Spellings a lax check reads otherwise than the decoder.
  cases.push_back(
      {"junk-between-markers.jpg", jpeg(std::string_view("\0\0", 2), 62984, 10502), "stray bytes"});
  cases.push_back({"restart-before-frame.jpg", jpeg("\xFF\xD0", 62984, 10502), "does not belong"});

  // Over the budget in the formats that are read, refused on their header alone.
  const std::string kTooBig = "Kestrova opens images of at most";
  {
    std::vector<std::uint8_t> b = png_start(60000, 60000, 8, 6);
    png_chunk(b, "IEND", {});
    cases.push_back({"huge.png", b, kTooBig});
  }
  {
    // Within the pixel count, but one row: a reduced read keeps a row and a table entry per column
    // (215 MB for this one, found by fuzzing the thumbnail reader).
    std::vector<std::uint8_t> b = png_start(13'434'881, 1, 8, 0);
    png_chunk(b, "IEND", {});
    cases.push_back({"long-row.png", b, kTooBig});
  }
  cases.push_back({"huge.jpg", jpeg("", 62984, 10502), kTooBig});
  {
    std::vector<std::uint8_t> b;
    put(b, "RIFF");
    put_le(b, 30, 4);
    put(b, "WEBPVP8X");
    put_le(b, 10, 4);
    put_le(b, 0, 4);
    put_le(b, 16383, 3);
    put_le(b, 16383, 3);
    b.resize(40, 0);
    cases.push_back({"huge.webp", b, kTooBig});
  }

  // Kinds that are no stills, declaring gigabytes: refused for their kind on their first bytes.
  const std::string kNoStill = "stills are read only from PNG, JPEG or WebP files";
  // Run-length coded, so that only its offset is held to the file's size; top-down.
  cases.push_back({"huge.bmp", bmp(60000, -60000, 8, 1, 54, 10), kNoStill});
  cases.push_back(
      {"huge.tiff",
       tiff(
           {{256, 4, 60000}, {257, 4, 60000}, {258, 3, 8}, {273, 4, 0}, {277, 3, 1}, {279, 4, 64}}),
       kNoStill});
  cases.push_back({"huge.ppm", text("P6\n60000 60000\n255\n\1\2\3"), kNoStill});

  // A length or offset that claims more bytes than the file holds.
  for (const std::string_view type : {"tEXt", "zTXt", "iTXt"}) {
    // A 1 × 1 PNG, then a text chunk whose length reads 0x7FFFFFF0 (76 bytes in all).
    std::vector<std::uint8_t> b = png_start(1, 1);
    png_one_pixel(b);
    png_claim(b, type, 0x7FFF'FFF0);
    cases.push_back({"long-" + std::string(type) + ".png", b, "PNG header has a chunk that runs"});
  }
  {
    std::vector<std::uint8_t> b = png_start(1, 1);
    png_claim(b, "tEXt", 4000);
    cases.push_back({"chunk-past-end-before-data.png", b, "PNG header has a chunk that runs"});
  }
  {
    std::vector<std::uint8_t> b = png_start(1, 1);
    png_one_pixel(b);
    png_chunk(b, "tEXt", std::vector<std::uint8_t>(40, 'a'));
    b.resize(b.size() - 10);
    cases.push_back({"chunk-past-end-after-data.png", b, "PNG header has a chunk that runs"});
  }
  {
    std::vector<std::uint8_t> b = png_start(1, 1);
    png_one_pixel(b);
    cases.push_back({"no-end.png", b, "PNG header is cut short"});
  }
  {
    std::vector<std::uint8_t> exif;
    put(exif, std::string_view("\xFF\xE1\x40\x00Exif\0\0MM\0*", 14));
    cases.push_back({"segment-past-end.jpg", jpeg(std::string(exif.begin(), exif.end()), 40, 30),
                     "JPEG header has a segment that runs"});
  }
  cases.push_back({"chunk-past-end.webp", webp(std::string_view("EXIF\x00\x00\x01\x00MM\0*", 12)),
                   "WebP header has a chunk that runs"});
  cases.push_back({"riff-size-past-end.webp", webp("", 100'000), "WebP header has a RIFF size"});
  return cases;
}

}  // namespace kestrova::test
