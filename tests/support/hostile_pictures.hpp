// Small picture files whose headers declare far more pixels than a picture may have, in formats
// the decoder library reads but the header check does not, or spelt so that a lax header check
// and the decoder read different sizes. Each is a few hundred bytes at most; a decoder that
// believed it would allocate gigabytes.
#pragma once

#include <cstdint>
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

inline void put(std::vector<std::uint8_t>& b, std::string_view text) {
  b.insert(b.end(), text.begin(), text.end());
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

// A little-endian TIFF whose first directory holds the given (tag, type, value) entries in the
// order given, with 8-bit grey samples and one strip of 64 bytes after the directory.
struct TiffEntry {
  std::uint16_t tag;
  std::uint16_t type;
  std::uint32_t value;
};
inline std::vector<std::uint8_t> tiff(const std::vector<TiffEntry>& entries) {
  std::vector<std::uint8_t> b;
  put(b, std::string_view("II*\0", 4));
  put_le(b, 8, 4);
  put_le(b, entries.size(), 2);
  const std::uint32_t data = 8 + 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
  for (const TiffEntry& e : entries) {
    put_le(b, e.tag, 2);
    put_le(b, e.type, 2);
    put_le(b, 1, 4);
    put_le(b, e.tag == 273 ? data : e.value, 4);
  }
  put_le(b, 0, 4);  // no next directory
  b.resize(b.size() + 64, 0x80);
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
  cases.push_back({"repeated-width.tiff",
                   tiff({{256, 3, 16},
                         {256, 4, 60000},
                         {257, 4, 60000},
                         {258, 3, 8},
                         {273, 4, 0},
                         {277, 3, 1},
                         {279, 4, 64}}),
                   "repeated or unsorted"});
  cases.push_back(
      {"unsorted-tags.tiff",
       tiff(
           {{257, 4, 60000}, {256, 4, 60000}, {258, 3, 8}, {273, 4, 0}, {277, 3, 1}, {279, 4, 64}}),
       "repeated or unsorted"});
  cases.push_back(
      {"width-as-rational.tiff",
       tiff(
           {{256, 5, 60000}, {257, 4, 60000}, {258, 3, 8}, {273, 4, 0}, {277, 3, 1}, {279, 4, 64}}),
       "unexpected type"});
  cases.push_back({"huge-strip.tiff",
                   tiff({{256, 4, 100},
                         {257, 4, 1},
                         {258, 3, 8},
                         {273, 4, 0},
                         {277, 3, 1},
                         {278, 4, 50'000'000},
                         {279, 4, 64}}),
                   "strip or tile"});
  cases.push_back({"number-then-comment.pgm", text("P5\n60000#60000\n1 255\n\1\2\3\4"),
                   "not separated by blanks"});
  cases.push_back({"comment-ended-by-cr.pgm", text("P5\n# made by\r60000 60000\n1 1\n255\n\1\2"),
                   "carriage return"});
  cases.push_back(
      {"vertical-tab.pgm", text("P5\v60000\v60000\v255\n\1\2"), "not separated by blanks"});

  // Over the budget in the formats that are read, refused on their header alone.
  const std::string kTooBig = "Kestrova opens images of at most";
  {
    std::vector<std::uint8_t> b;
    put(b, "\x89PNG\r\n\x1a\n");
    put_be(b, 13, 4);
    put(b, "IHDR");
    put_be(b, 60000, 4);
    put_be(b, 60000, 4);
    b.insert(b.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});
    cases.push_back({"huge.png", b, kTooBig});
  }
  cases.push_back({"huge.jpg", jpeg("", 62984, 10502), kTooBig});
  {
    std::vector<std::uint8_t> b;
    put(b, "BM");
    put_le(b, 0, 4);
    put_le(b, 0, 4);
    put_le(b, 54, 4);
    put_le(b, 40, 4);
    put_le(b, 60000, 4);
    put_le(b, static_cast<std::uint32_t>(-60000), 4);  // top-down
    put_le(b, 1, 2);
    put_le(b, 24, 2);
    b.resize(64, 0);
    cases.push_back({"huge.bmp", b, kTooBig});
  }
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
  cases.push_back(
      {"huge.tiff",
       tiff(
           {{256, 4, 60000}, {257, 4, 60000}, {258, 3, 8}, {273, 4, 0}, {277, 3, 1}, {279, 4, 64}}),
       kTooBig});
  cases.push_back({"huge.ppm", text("P6\n60000 60000\n255\n\1\2\3"), kTooBig});
  return cases;
}

}  // namespace kestrova::test
