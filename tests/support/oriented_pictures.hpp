// Small photos that carry an EXIF orientation, in each format that can carry one, made in memory
// by the tests: a picture of four coloured quarters, so that any turn or mirror shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "tests/support/hostile_pictures.hpp"

namespace kestrova::test {

using Bytes = std::vector<std::uint8_t>;

// 48 × 32, a quarter each of red, green, blue and white (BGR), so that any turn or mirror moves
// the colours to other corners.
inline cv::Mat quarters() {
  cv::Mat picture(32, 48, CV_8UC3);
  picture(cv::Rect(0, 0, 24, 16)).setTo(cv::Scalar(0, 0, 255));
  picture(cv::Rect(24, 0, 24, 16)).setTo(cv::Scalar(0, 255, 0));
  picture(cv::Rect(0, 16, 24, 16)).setTo(cv::Scalar(255, 0, 0));
  picture(cv::Rect(24, 16, 24, 16)).setTo(cv::Scalar(255, 255, 255));
  return picture;
}

// A little-endian TIFF structure whose first directory holds only the orientation.
inline Bytes exif_orientation(int orientation) {
  return {'I',  'I',  42, 0, 8, 0, 0, 0,  // header, directory at 8
          1,    0,                        // one entry
          0x12, 0x01, 3,  0, 1, 0, 0, 0, static_cast<std::uint8_t>(orientation),
          0,    0,    0,  0, 0, 0, 0};  // no next directory
}

inline void put_le32(Bytes& b, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) b.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Appends bytes one by one (g++ 12 misjudges the size of a range inserted into a short vector).
inline void append(Bytes& b, std::initializer_list<std::uint8_t> more) {
  for (std::uint8_t v : more) b.push_back(v);
}
inline void append(Bytes& b, const Bytes& more) {
  for (std::uint8_t v : more) b.push_back(v);
}

// The JPEG with an Exif segment after its JFIF segment, as cameras write it.
inline Bytes jpeg_with(int orientation) {
  Bytes jpeg;
  EXPECT_TRUE(cv::imencode(".jpg", quarters(), jpeg, {cv::IMWRITE_JPEG_QUALITY, 100}));
  Bytes exif{'E', 'x', 'i', 'f', 0, 0};
  append(exif, exif_orientation(orientation));
  Bytes out;
  const std::size_t after_jfif = 4 + (std::size_t{jpeg[4]} << 8 | jpeg[5]);
  append(out, Bytes(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(after_jfif)));
  append(out, {0xFF, 0xE1, static_cast<std::uint8_t>((exif.size() + 2) >> 8),
               static_cast<std::uint8_t>(exif.size() + 2)});
  append(out, exif);
  append(out, Bytes(jpeg.begin() + static_cast<std::ptrdiff_t>(after_jfif), jpeg.end()));
  return out;
}

// The PNG with an eXIf chunk right after its header chunk.
inline Bytes png_with(int orientation) {
  Bytes png;
  EXPECT_TRUE(cv::imencode(".png", quarters(), png));
  Bytes chunk;
  hostile_detail::png_chunk(chunk, "eXIf", exif_orientation(orientation));
  Bytes out(png.begin(), png.begin() + 33);
  append(out, chunk);
  append(out, Bytes(png.begin() + 33, png.end()));
  return out;
}

// The lossless WebP turned into the extended form with an EXIF chunk after the bitstream.
inline Bytes webp_with(int orientation) {
  Bytes simple;
  EXPECT_TRUE(cv::imencode(".webp", quarters(), simple, {cv::IMWRITE_WEBP_QUALITY, 101}));
  const Bytes bitstream(simple.begin() + 12, simple.end());  // the VP8L chunk, padded
  const Bytes tiff = exif_orientation(orientation);
  Bytes body{'W', 'E', 'B', 'P', 'V', 'P', '8', 'X'};
  put_le32(body, 10);
  append(body, {0x08, 0, 0, 0});       // flags: EXIF
  append(body, {47, 0, 0, 31, 0, 0});  // canvas sides less one, 24 bits each
  append(body, bitstream);
  append(body, {'E', 'X', 'I', 'F'});
  put_le32(body, static_cast<std::uint32_t>(tiff.size()));
  append(body, tiff);
  if (tiff.size() % 2) body.push_back(0);
  Bytes file{'R', 'I', 'F', 'F'};
  put_le32(file, static_cast<std::uint32_t>(body.size()));
  append(file, body);
  return file;
}

}  // namespace kestrova::test
