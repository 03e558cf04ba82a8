// Still files whose every length lies inside the file, but whose structure would cost time or
// memory without bound: compressed text chunks by the thousand, a JPEG of endless scans, a PNG
// whose private chunk runs to gigabytes, other picture kinds under a still's name. Each is
// answered in a child with little memory to spare and a generous deadline.
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "media/image.hpp"
#include "tests/support/hostile_pictures.hpp"
#include "tests/support/limited_child.hpp"
#include "tests/support/made_pictures.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrova::media {
namespace {

namespace fs = std::filesystem;
using namespace test::hostile_detail;

const test::TempDir& folder() {
  static const test::TempDir dir;
  return dir;
}

void write(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// A 1 × 1 PNG with `count` text chunks of `type` before its image data, each holding a deflate
// stream of just under 8 MB of zeros (the most the PNG library inflates of one chunk).
fs::path text_bomb(const std::string& type, int count) {
  const fs::path path = folder() / ("bomb-" + type + ".png");
  if (fs::exists(path)) return path;
  std::vector<std::uint8_t> zeros(8'000'000, 0);
  uLongf packed_size = compressBound(zeros.size());
  std::vector<std::uint8_t> packed(packed_size);
  EXPECT_EQ(compress2(packed.data(), &packed_size, zeros.data(), zeros.size(), 9), Z_OK);
  packed.resize(packed_size);
  std::vector<std::uint8_t> data;
  put(data, std::string_view("Comment\0", 8));
  if (type == "iTXt") {
    put(data, std::string_view("\1\0\0\0", 4));  // compressed, no language or translated keyword
  } else {
    data.push_back(0);  // deflate
  }
  data.insert(data.end(), packed.begin(), packed.end());
  auto b = png_start(1, 1);
  for (int i = 0; i < count; ++i) png_chunk(b, type, data);
  png_one_pixel(b);
  png_chunk(b, "IEND", {});
  write(path, b);
  return path;
}

// A 1 × 1 PNG with a private chunk of 2 GiB before its image data, sparse: a few bytes on disk.
fs::path sparse_png() {
  const fs::path path = folder() / "sparse.png";
  if (fs::exists(path)) return path;
  auto b = png_start(1, 1);
  const std::uint32_t length = 0x7FFF'FFFF;
  put_be(b, length, 4);
  put(b, "prVt");
  const auto gap = static_cast<off_t>(b.size()) + length;
  std::vector<std::uint8_t> tail;
  put_be(tail, 0, 4);  // the check value, never read
  png_one_pixel(tail);
  png_chunk(tail, "IEND", {});
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::pwrite(fd, b.data(), b.size(), 0), static_cast<ssize_t>(b.size()));
  EXPECT_EQ(::pwrite(fd, tail.data(), tail.size(), gap), static_cast<ssize_t>(tail.size()));
  ::close(fd);
  return path;
}

// A progressive JPEG with `extra` more scans before its end: copies of its last scan, each as
// the library would meet it. The frame declares 8192 × 8192 when `large`.
fs::path many_scans(int extra) {
  const fs::path path = folder() / ("scans-" + std::to_string(extra) + ".jpg");
  if (fs::exists(path)) return path;
  std::vector<std::uint8_t> jpeg;
  cv::imencode(".jpg", cv::Mat(16, 16, CV_8UC3, cv::Scalar(10, 80, 200)), jpeg,
               {cv::IMWRITE_JPEG_PROGRESSIVE, 1});
  // The last scan runs from its marker to the image end.
  std::size_t last = 0;
  for (std::size_t i = 0; i + 1 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) last = i;
  }
  EXPECT_GT(last, 0u);
  const std::vector<std::uint8_t> scan(jpeg.begin() + static_cast<std::ptrdiff_t>(last),
                                       jpeg.end() - 2);
  std::vector<std::uint8_t> b(jpeg.begin(), jpeg.end() - 2);
  for (int i = 0; i < extra; ++i) b.insert(b.end(), scan.begin(), scan.end());
  b.insert(b.end(), {0xFF, 0xD9});
  write(path, b);
  return path;
}

// Runs `read` on `file` in a child with 96 MiB to spare and a generous deadline; the child's
// status is 0 when the answer is what `expected` says.
void expect_answered(const fs::path& file, const std::function<bool(const fs::path&)>& expected) {
  const auto status = test::run_in_limited_child([&] { return expected(file) ? 0 : 1; },
                                                 std::uint64_t{96} << 20, std::chrono::seconds(60));
  ASSERT_TRUE(status.has_value()) << file.filename() << ": no answer in time";
  EXPECT_EQ(*status, 0) << file.filename();
}

bool opens_at_one_pixel(const fs::path& file) {
  const auto stage = decode_image_file(file);
  const auto thumbnail = decode_image_file_reduced(file, kThumbnailSide);
  return stage && stage->width == 1 && stage->height == 1 && thumbnail &&
         thumbnail->original_width == 1;
}

// Ancillary chunks the decoder does not use are passed over, not inflated: a thousand text bombs
// cost what one pixel costs.
TEST(StillBombs, CompressedTextIsPassedOver) {
  for (const std::string type : {"zTXt", "iTXt"})
    expect_answered(text_bomb(type, 990), opens_at_one_pixel);
}

// A picture file is read as it is decoded: a 2 GiB chunk neither fills memory nor is read.
TEST(StillBombs, AHugeChunkIsNeverHeld) {
  const fs::path file = sparse_png();
  ASSERT_GT(fs::file_size(file), std::uint64_t{1} << 31);
  expect_answered(file, opens_at_one_pixel);
}

// More scans than any encoder writes refuse the JPEG before it is decoded, naming the file; as
// many as encoders write still read.
TEST(StillBombs, EndlessScansAreRefused) {
  expect_answered(many_scans(20), [](const fs::path& file) {
    const auto image = decode_image_file(file);
    return image && image->width == 16;
  });
  expect_answered(many_scans(1000), [](const fs::path& file) {
    for (const auto& read : {decode_image_file(file), decode_image_file_reduced(file, 64)}) {
      if (read || !read.error().starts_with(file.string()) ||
          read.error().find("more than 100 scans") == std::string::npos) {
        return false;
      }
    }
    return true;
  });
}

// TIFF bytes under a still's name are no still, whatever their depth: refused on their first
// bytes, before any decoder holds them.
TEST(StillBombs, OtherKindsUnderAStillsNameAreRefused) {
  const std::string deep[][2] = {
      {"rgba16.png", "-size 64x64 gradient:red-blue -alpha set -depth 16"},
      {"float.jpg",
       "-size 64x64 gradient:red-blue -depth 32 -define quantum:format=floating-point -compress "
       "zip"},
      {"double.webp",
       "-size 64x64 gradient:red-blue -depth 64 -define quantum:format=floating-point -compress "
       "zip"},
  };
  for (const auto& [name, options] : deep) {
    const fs::path file = test::made_by(folder(), name, "convert " + options, "tiff:");
    ASSERT_EQ(image_format_of_file(file), ImageFormat::Tiff) << name;
    expect_answered(file, [](const fs::path& f) {
      for (const auto& read : {decode_image_file(f), decode_image_file_reduced(f, 64)}) {
        if (read || read.error() != f.string() + ": " + not_a_still(ImageFormat::Tiff)) {
          return false;
        }
      }
      return true;
    });
  }
}

}  // namespace
}  // namespace kestrova::media
