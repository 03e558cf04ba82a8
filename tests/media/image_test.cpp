#include "media/image.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "media/image_header.hpp"
#include "tests/support/fifo.hpp"
#include "tests/support/hostile_pictures.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrova::media {
namespace {

std::vector<std::uint8_t> png_of(const cv::Mat& image) {
  std::vector<std::uint8_t> bytes;
  EXPECT_TRUE(cv::imencode(".png", image, bytes));
  return bytes;
}

TEST(Image, AnyDepthAndChannelsBecomeRgba8) {
  struct Case {
    const char* name;
    cv::Mat image;
    std::array<std::uint8_t, 4> rgba;
  };
  const std::vector<Case> cases{
      {"grey 8", cv::Mat(2, 3, CV_8UC1, cv::Scalar(77)), {77, 77, 77, 255}},
      {"bgr 8", cv::Mat(2, 3, CV_8UC3, cv::Scalar(10, 20, 30)), {30, 20, 10, 255}},
      {"bgra 8", cv::Mat(2, 3, CV_8UC4, cv::Scalar(10, 20, 30, 40)), {30, 20, 10, 40}},
      {"grey 16", cv::Mat(2, 3, CV_16UC1, cv::Scalar(257 * 200)), {200, 200, 200, 255}},
      {"bgr 16", cv::Mat(2, 3, CV_16UC3, cv::Scalar(0, 257 * 128, 65535)), {255, 128, 0, 255}},
  };
  for (const Case& c : cases) {
    const auto image = decode_image(png_of(c.image));
    ASSERT_TRUE(image.has_value()) << c.name << ": " << image.error();
    EXPECT_EQ(image->width, 3u) << c.name;
    EXPECT_EQ(image->height, 2u) << c.name;
    ASSERT_EQ(image->rgba.size(), 24u) << c.name;
    EXPECT_EQ((std::array{image->rgba[20], image->rgba[21], image->rgba[22], image->rgba[23]}),
              c.rgba)
        << c.name;
  }
}

TEST(Image, WideImagesAreDownscaledToTheLargestSide) {
  const auto image = decode_image(png_of(cv::Mat(100, 9000, CV_8UC3, cv::Scalar(1, 2, 3))));
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->width, 8192u);
  EXPECT_EQ(image->height, 91u);
  EXPECT_EQ(image->original_width, 9000u);
  EXPECT_EQ(image->original_height, 100u);
  EXPECT_EQ(image->rgba.size(), 8192u * 91u * 4u);
  EXPECT_EQ(fit_within(100, 9000, 8192), std::pair(91u, 8192u));
  EXPECT_EQ(fit_within(8192, 10, 8192), std::pair(8192u, 10u));
  EXPECT_EQ(fit_within(100000, 1, 8192), std::pair(8192u, 1u));
}

TEST(Image, UnreadableInputGivesAReason) {
  auto damaged = png_of(cv::Mat(40, 40, CV_8UC3, cv::Scalar(1, 2, 3)));
  damaged.resize(damaged.size() / 2);
  const std::vector<std::uint8_t> text{'h', 'e', 'l', 'l', 'o'};
  for (const auto& bytes : {damaged, text, std::vector<std::uint8_t>{}}) {
    const auto image = decode_image(bytes);
    ASSERT_FALSE(image.has_value());
    EXPECT_FALSE(image.error().empty());
  }
  EXPECT_FALSE(decode_image_file("/nonexistent/image.png").has_value());
}

TEST(Image, HeadersDeclareTheirSizeInEveryStillFormat) {
  const cv::Mat picture(11, 37, CV_8UC3, cv::Scalar(10, 20, 30));
  for (const char* ext : {".png", ".jpg", ".webp"}) {
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(cv::imencode(ext, picture, bytes)) << ext;
    const auto header = read_image_header(bytes);
    ASSERT_TRUE(header.has_value()) << ext << ": " << header.error();
    EXPECT_EQ(std::pair(header->width, header->height),
              std::pair(std::uint64_t{37}, std::uint64_t{11}))
        << ext;
  }
  EXPECT_FALSE(read_image_header(std::vector<std::uint8_t>{'h', 'i'}).has_value());
}

// A PNG that declares the given size, without any pixels: its signature, header chunk and end.
std::vector<std::uint8_t> png_header(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> bytes = test::hostile_detail::png_start(width, height, 8, 2);
  test::hostile_detail::png_chunk(bytes, "IEND", {});
  return bytes;
}

// A huge picture compresses to a small file; its header alone decides, before any pixel memory.
TEST(Image, ImagesBeyondThePixelBudgetAreRefusedOnTheirHeader) {
  struct Case {
    std::uint32_t width, height;
    bool refused;
  };
  for (const Case& c : {Case{20000, 20000, true}, Case{8193, 8193, true}, Case{300000, 300, true},
                        Case{100000, 10, true}, Case{10, 70000, true}, Case{8192, 8192, false},
                        Case{65535, 1024, false}}) {
    const auto image = decode_image(png_header(c.width, c.height));
    ASSERT_FALSE(image.has_value());  // nothing to decode either way
    const std::string size = std::to_string(c.width) + " × " + std::to_string(c.height);
    EXPECT_EQ(image.error().find(size) != std::string::npos, c.refused)
        << size << ": " << image.error();
  }
  // Within the budget, a wide image is still decoded and scaled down.
  EXPECT_TRUE(decode_image(png_of(cv::Mat(2, 9000, CV_8UC1, cv::Scalar(5)))).has_value());
}

TEST(Image, FilesThatAreNotRegularAreRefusedWithTheirPathWithoutWaiting) {
  test::TempDir dir;
  const auto fifo = dir / "picture.png";
  std::optional<std::expected<DecodedImage, std::string>> result;
  ASSERT_TRUE(test::returns_without_a_writer(fifo, [&] { result = decode_image_file(fifo); }))
      << "reading a FIFO blocked";
  ASSERT_FALSE(result->has_value());
  EXPECT_EQ(result->error(), fifo.string() + " is not a regular file");
  const auto folder = decode_image_file(dir.path());
  ASSERT_FALSE(folder.has_value());
  EXPECT_NE(folder.error().find(dir.path().string()), std::string::npos);
}

}  // namespace
}  // namespace kestrova::media
