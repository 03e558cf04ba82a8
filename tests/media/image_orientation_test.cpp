// Photos that carry an orientation show the way a photo viewer shows them, at full size on the
// stage and reduced in a thumbnail.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "media/image.hpp"
#include "tests/support/oriented_pictures.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrova::media {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::jpeg_with;
using test::png_with;
using test::quarters;
using test::webp_with;

fs::path write(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return path;
}

// What the reference viewer shows: ImageMagick's own reading of the file, turned as it says.
cv::Mat as_shown_by_the_reference(const fs::path& file) {
  const fs::path shown = file.string() + ".shown.png";
  const std::string command =
      "convert '" + file.string() + "' -auto-orient '" + shown.string() + "' 2>/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  cv::Mat bgr = cv::imread(shown.string(), cv::IMREAD_COLOR);
  cv::Mat rgba;
  if (!bgr.empty()) cv::cvtColor(bgr, rgba, cv::COLOR_BGR2RGBA);
  return rgba;
}

cv::Mat as_mat(const DecodedImage& image) {
  return cv::Mat(static_cast<int>(image.height), static_cast<int>(image.width), CV_8UC4,
                 const_cast<std::uint8_t*>(image.rgba.data()))
      .clone();
}

// The colour at the middle of each quarter, top left, top right, bottom left, bottom right.
std::array<cv::Vec4b, 4> quarter_colours(const cv::Mat& rgba) {
  const int w = rgba.cols;
  const int h = rgba.rows;
  return {rgba.at<cv::Vec4b>(h / 4, w / 4), rgba.at<cv::Vec4b>(h / 4, 3 * w / 4),
          rgba.at<cv::Vec4b>(3 * h / 4, w / 4), rgba.at<cv::Vec4b>(3 * h / 4, 3 * w / 4)};
}

bool close_colours(const std::array<cv::Vec4b, 4>& a, const std::array<cv::Vec4b, 4>& b) {
  for (int i = 0; i < 4; ++i) {
    for (int c = 0; c < 4; ++c) {
      if (std::abs(a[i][c] - b[i][c]) > 8) return false;
    }
  }
  return true;
}

TEST(ImageOrientation, JpegsShowAsTheReferenceViewerShowsThemOnTheStageAndInThumbnails) {
  test::TempDir dir;
  for (int orientation = 1; orientation <= 8; ++orientation) {
    const fs::path file =
        write(dir / ("photo-" + std::to_string(orientation) + ".jpg"), jpeg_with(orientation));
    const cv::Mat reference = as_shown_by_the_reference(file);
    ASSERT_FALSE(reference.empty()) << orientation;

    const auto stage = decode_image_file(file);
    ASSERT_TRUE(stage.has_value()) << orientation << ": " << stage.error();
    const cv::Mat shown = as_mat(*stage);
    ASSERT_EQ(shown.size(), reference.size()) << orientation;
    EXPECT_EQ(std::pair(stage->original_width, stage->original_height),
              std::pair(static_cast<std::uint32_t>(reference.cols),
                        static_cast<std::uint32_t>(reference.rows)))
        << orientation;
    EXPECT_LE(cv::norm(shown, reference, cv::NORM_L1) / static_cast<double>(shown.total() * 4), 2.0)
        << orientation;

    const auto thumbnail = decode_image_file_reduced(file, 12);
    ASSERT_TRUE(thumbnail.has_value()) << orientation << ": " << thumbnail.error();
    EXPECT_EQ(std::max(thumbnail->width, thumbnail->height), 12u) << orientation;
    EXPECT_EQ(thumbnail->width > thumbnail->height, reference.cols > reference.rows) << orientation;
    EXPECT_EQ(std::pair(thumbnail->original_width, thumbnail->original_height),
              std::pair(stage->original_width, stage->original_height))
        << orientation;
    EXPECT_TRUE(close_colours(quarter_colours(as_mat(*thumbnail)), quarter_colours(reference)))
        << orientation;
  }
}

// PNG's eXIf chunk and WebP's EXIF chunk turn their pictures as a JPEG's Exif segment does.
TEST(ImageOrientation, PngAndWebpCarryTheirOrientationToo) {
  test::TempDir dir;
  const cv::Mat stored = [] {
    cv::Mat rgba;
    cv::cvtColor(quarters(), rgba, cv::COLOR_BGR2RGBA);
    return rgba;
  }();
  const struct {
    const char* name;
    Bytes (*make)(int);
  } kinds[] = {{"png", png_with}, {"webp", webp_with}, {"jpg", jpeg_with}};
  for (const auto& kind : kinds) {
    for (int orientation = 1; orientation <= 8; ++orientation) {
      const std::string name = std::string(kind.name) + " " + std::to_string(orientation);
      const auto image = decode_image(kind.make(orientation));
      ASSERT_TRUE(image.has_value()) << name << ": " << image.error();
      cv::Mat expected = stored.clone();
      std::vector<std::uint8_t> pixels(expected.data, expected.data + expected.total() * 4);
      std::uint32_t width = 48;
      std::uint32_t height = 32;
      apply_orientation(pixels, width, height, static_cast<std::uint8_t>(orientation));
      EXPECT_EQ(std::pair(image->width, image->height), std::pair(width, height)) << name;
      const cv::Mat want(static_cast<int>(height), static_cast<int>(width), CV_8UC4, pixels.data());
      EXPECT_TRUE(close_colours(quarter_colours(as_mat(*image)), quarter_colours(want))) << name;
    }
  }
}

// The turns themselves, on a picture whose every pixel differs: stored (x, y) shows where each
// orientation puts it.
TEST(ImageOrientation, EachOrientationMovesEveryPixelWhereItShows) {
  constexpr std::uint32_t w = 5;
  constexpr std::uint32_t h = 3;
  const auto at = [](std::uint32_t x, std::uint32_t y) {
    return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                                       7, 255};
  };
  std::vector<std::uint8_t> stored;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const auto p = at(x, y);
      stored.insert(stored.end(), p.begin(), p.end());
    }
  }
  // Where the stored top-left, top-right and bottom-left pixels show, per orientation.
  struct Corners {
    std::pair<std::uint32_t, std::uint32_t> top_left, top_right, bottom_left;
  };
  const Corners cases[] = {
      {{0, 0}, {4, 0}, {0, 2}},  // 1: as stored
      {{4, 0}, {0, 0}, {4, 2}},  // 2: mirrored left to right
      {{4, 2}, {0, 2}, {4, 0}},  // 3: turned half
      {{0, 2}, {4, 2}, {0, 0}},  // 4: upside down
      {{0, 0}, {0, 4}, {2, 0}},  // 5: mirrored across the main diagonal
      {{2, 0}, {2, 4}, {0, 0}},  // 6: turned a quarter clockwise
      {{2, 4}, {2, 0}, {0, 4}},  // 7: mirrored across the other diagonal
      {{0, 4}, {0, 0}, {2, 4}},  // 8: turned a quarter anticlockwise
  };
  for (int orientation = 1; orientation <= 8; ++orientation) {
    std::vector<std::uint8_t> pixels = stored;
    std::uint32_t width = w;
    std::uint32_t height = h;
    apply_orientation(pixels, width, height, static_cast<std::uint8_t>(orientation));
    ASSERT_EQ(pixels.size(), stored.size()) << orientation;
    EXPECT_EQ(width, orientation >= 5 ? h : w) << orientation;
    const auto shown = [&](std::pair<std::uint32_t, std::uint32_t> xy) {
      const std::size_t i = (std::size_t{xy.second} * width + xy.first) * 4;
      return std::array<std::uint8_t, 4>{pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
    };
    const Corners& c = cases[orientation - 1];
    EXPECT_EQ(shown(c.top_left), at(0, 0)) << orientation;
    EXPECT_EQ(shown(c.top_right), at(w - 1, 0)) << orientation;
    EXPECT_EQ(shown(c.bottom_left), at(0, h - 1)) << orientation;
  }
}

}  // namespace
}  // namespace kestrova::media
