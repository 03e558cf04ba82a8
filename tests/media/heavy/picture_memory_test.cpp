// Legal pictures at the largest size Kestrova opens, from small files: each decodes within the
// memory its samples need, the thumbnail and the import's check within a little more than the
// thumbnail, and two at once on the stage and in an export within the memory of one.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "media/image.hpp"
#include "media/image_header.hpp"
#include "tests/support/limited_child.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrova::media {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
// What a decode may take beyond the picture's own buffers: the file's bytes, a piece of rows, the
// libraries' state and a thread's stack.
constexpr std::uint64_t kSmallConstant = 64 * kMiB;

struct BigPicture {
  const char* name;
  const char* ffmpeg_output;  // ffmpeg's options for the file
  std::uint32_t channels;     // of the samples at the decoder's depth
  std::uint32_t sample_bytes;
};

const BigPicture kPictures[] = {
    {"rgba16.png", "-pix_fmt rgba64be", 4, 2},
    {"rgb8.png", "-pix_fmt rgb24", 3, 1},
    {"grey16.png", "-pix_fmt gray16be", 1, 2},
    {"photo.jpg", "-pix_fmt yuvj420p -q:v 2", 3, 1},
};

// The 8192 × 8192 pictures, made once per test program by ffmpeg in one colour (a few hundred
// kilobytes each).
fs::path made(const BigPicture& picture) {
  static const test::TempDir folder;
  const fs::path path = folder / picture.name;
  if (!fs::exists(path)) {
    const std::string command =
        std::string(
            "ffmpeg -nostdin -y -v error -f lavfi -i color=c=0x204080:s=8192x8192 "
            "-frames:v 1 ") +
        picture.ffmpeg_output + " '" + path.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
  }
  return path;
}

std::vector<std::uint8_t> bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PictureMemory, TheLargestPicturesDecodeWithinTheirSamplesAndTheirRgba) {
  for (const BigPicture& picture : kPictures) {
    const fs::path file = made(picture);
    const auto header = read_image_header(bytes_of(file));
    ASSERT_TRUE(header.has_value()) << picture.name << ": " << header.error();
    EXPECT_EQ(header->width * header->height, kMaxImagePixels) << picture.name;
    EXPECT_FALSE(over_budget(*header).has_value()) << picture.name;
    const std::uint64_t samples =
        std::uint64_t{8192} * 8192 * picture.channels * picture.sample_bytes;
    const std::uint64_t rgba = std::uint64_t{8192} * 8192 * 4;
    const auto status = test::run_in_limited_child(
        [&] {
          const auto image = decode_image_file(file);
          return image && image->width == 8192 && image->height == 8192 ? 0 : 1;
        },
        samples + rgba + kSmallConstant, std::chrono::seconds(240));
    ASSERT_TRUE(status.has_value()) << picture.name << ": the child did not finish";
    EXPECT_EQ(*status, 0) << picture.name << " did not decode within "
                          << (samples + rgba + kSmallConstant) / kMiB << " MiB";
  }
}

TEST(PictureMemory, ThumbnailsAndTheImportsCheckNeverHoldTheWholePicture) {
  for (const BigPicture& picture : kPictures) {
    const fs::path file = made(picture);
    const auto status = test::run_in_limited_child(
        [&] {
          const auto image = decode_image_file_reduced(file, kThumbnailSide);
          return image && image->width == kThumbnailSide && image->height == kThumbnailSide &&
                         image->original_width == 8192 && image->original_height == 8192
                     ? 0
                     : 1;
        },
        kSmallConstant, std::chrono::seconds(240));
    ASSERT_TRUE(status.has_value()) << picture.name << ": the child did not finish";
    EXPECT_EQ(*status, 0) << picture.name;
  }
}

// Longer than the largest side (within the pixel budget): scaled to 8192 within the picture's RGBA
// and the scaled copy, never a sum per pixel of the result (a fuzzed JPEG header found that).
TEST(PictureMemory, PicturesLongerThanTheLargestSideScaleWithinTwoRgbaCopies) {
  static const test::TempDir folder;
  const fs::path file = folder / "long.png";
  const std::string command =
      "ffmpeg -nostdin -y -v error -f lavfi -i color=c=0x204080:s=12000x5000 -frames:v 1 "
      "-pix_fmt rgb24 '" +
      file.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::uint64_t picture = std::uint64_t{12000} * 5000 * 4;
  const std::uint64_t scaled = std::uint64_t{8192} * 3413 * 4;
  const auto status = test::run_in_limited_child(
      [&] {
        const auto image = decode_image_file(file);
        return image && image->width == 8192 && image->height == 3413 ? 0 : 1;
      },
      picture + scaled + kSmallConstant, std::chrono::seconds(240));
  ASSERT_TRUE(status.has_value()) << "the child did not finish";
  EXPECT_EQ(*status, 0);
}

// The stage and an export opening two of the largest pictures at the same moment: the second
// waits for the first, so that together they stay within what one may take.
TEST(PictureMemory, TwoFullSizePicturesAtOnceStayWithinTheBoundOfOne) {
  const fs::path file = made(kPictures[0]);
  const std::uint64_t one = std::uint64_t{8192} * 8192 * (4 * 2 + 4);
  const auto status = test::run_in_limited_child(
      [&] {
        bool first = false;
        bool second = false;
        std::thread other([&] {
          const auto image = decode_image_file(file);
          second = image.has_value();
        });
        const auto image = decode_image_file(file);
        first = image.has_value();
        other.join();
        return first && second ? 0 : 1;
      },
      one + kSmallConstant, std::chrono::seconds(240));
  ASSERT_TRUE(status.has_value()) << "the child did not finish";
  EXPECT_EQ(*status, 0);
}

}  // namespace
}  // namespace kestrova::media
