#include "media/image_reduced.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "media/image.hpp"
#include "media/image_header.hpp"
#include "tests/support/limited_child.hpp"
#include "tests/support/made_pictures.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrova::media {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const test::TempDir& folder() {
  static const test::TempDir dir;
  return dir;
}

fs::path made_by(const std::string& name, const std::string& command,
                 const std::string& format = "") {
  return test::made_by(folder(), name, command, format);
}
fs::path made_by_opencv(const std::string& name, const cv::Mat& image,
                        const std::vector<int>& params = {}) {
  return test::made_by_opencv(folder(), name, image, params);
}

// 37 × 11 with structure in both directions (ramps, a checker and noise), so that a wrong row,
// column or channel order shows.
cv::Mat structured(int type) {
  cv::Mat picture(11, 37, CV_MAKETYPE(CV_16U, CV_MAT_CN(type)));
  cv::RNG random(7);
  for (int y = 0; y < picture.rows; ++y) {
    for (int x = 0; x < picture.cols; ++x) {
      for (int c = 0; c < picture.channels(); ++c) {
        const int ramp = c % 2 == 0 ? x * 1700 : y * 5900;
        const int checker = ((x / 3 + y / 2) % 2) * 9000;
        picture.ptr<std::uint16_t>(y)[x * picture.channels() + c] = static_cast<std::uint16_t>(
            std::clamp(ramp + checker + random.uniform(0, 4000) + c * 3000, 0, 65535));
      }
    }
  }
  cv::Mat out;
  picture.convertTo(out, type, CV_MAT_DEPTH(type) == CV_8U ? 1.0 / 257.0 : 1.0);
  return out;
}

// The whole-picture decode as the still decoder makes it: the library's own decode at its depth,
// then 8-bit RGBA (16-bit samples by the nearest of v / 257).
cv::Mat full_decode(const std::vector<std::uint8_t>& bytes) {
  cv::Mat decoded = cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
  if (decoded.empty()) return {};
  cv::Mat eight;
  decoded.convertTo(eight, CV_8U, decoded.depth() == CV_16U ? 1.0 / 257.0 : 1.0);
  cv::Mat rgba;
  switch (eight.channels()) {
    case 1:
      cv::cvtColor(eight, rgba, cv::COLOR_GRAY2RGBA);
      break;
    case 3:
      cv::cvtColor(eight, rgba, cv::COLOR_BGR2RGBA);
      break;
    default:
      cv::cvtColor(eight, rgba, cv::COLOR_BGRA2RGBA);
      break;
  }
  return rgba;
}

cv::Mat as_mat(const ReducedPicture& picture) {
  return cv::Mat(static_cast<int>(picture.height), static_cast<int>(picture.width), CV_8UC4,
                 const_cast<std::uint8_t*>(picture.rgba.data()));
}

double mean_difference(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size()) return 1e9;
  cv::Mat difference;
  cv::absdiff(a, b, difference);
  const cv::Scalar mean = cv::mean(difference);
  return (mean[0] + mean[1] + mean[2] + mean[3]) / 4;
}

double largest_difference(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size()) return 1e9;
  cv::Mat difference;
  cv::absdiff(a, b, difference);
  double largest = 0;
  cv::minMaxLoc(difference.reshape(1), nullptr, &largest);
  return largest;
}

std::expected<ReducedPicture, std::string> reduced(const fs::path& file, std::uint32_t max_side) {
  const auto bytes = file_bytes(file);
  const auto header = read_image_header(bytes);
  if (!header) return std::unexpected(header.error());
  return decode_reduced(PictureSource::of_bytes(bytes), *header, max_side);
}

// Each kind that is read at a reduced size: at its own size it equals the full decode, scaled to
// 8 pixels across it is close to the full decode's area average, and cut in the middle it is
// refused.
TEST(DecodeReduced, EachKindMatchesTheFullDecodeAndItsAreaAverage) {
  const cv::Mat colour = structured(CV_8UC3);
  const cv::Mat grey = structured(CV_8UC1);
  const cv::Mat deep = structured(CV_16UC3);
  const cv::Mat deep_alpha = structured(CV_16UC4);
  const cv::Mat alpha = structured(CV_8UC4);
  const std::string ffmpeg =
      "ffmpeg -nostdin -y -v error -f lavfi -i testsrc=size=37x11 -frames:v 1";
  const std::string magick =
      "convert -size 37x11 gradient:red-blue -fill white -draw "
      "'rectangle 4,2 9,6' -fill green -draw 'rectangle 20,5 30,9' -alpha off -depth 8";
  const std::string magick_alpha = magick + " -alpha set -channel A -evaluate set 40% +channel";
  // The full-size decode is exact for every kind (no scaled decoding is used there). Reduced, the
  // mean difference from the area average is a rounding for the lossless kinds; JPEG and WebP
  // differ by their own scaled decoding (a JPEG's 1/4 IDCT on testsrc's hard edges the most).
  const struct {
    fs::path file;
    double mean_tolerance;
  } cases[] = {
      {made_by_opencv("cv.png", colour), 0.5},
      {made_by_opencv("cv-grey.png", grey), 0.5},
      {made_by_opencv("cv16.png", deep), 0.5},
      {made_by_opencv("cv16-alpha.png", deep_alpha), 0.5},
      {made_by_opencv("cv-alpha.png", alpha), 0.5},
      {made_by("ff-palette.png", ffmpeg + " -pix_fmt pal8"), 0.5},
      {made_by("im-interlaced.png", magick_alpha + " -interlace PNG"), 0.5},
      {made_by("im-grey-2bit.png", magick + " -colorspace Gray -depth 2", "PNG8:"), 0.5},
      {made_by("im-palette-trns.png", magick_alpha + " -colors 12", "PNG8:"), 0.5},
      {made_by_opencv("cv.jpg", colour, {cv::IMWRITE_JPEG_QUALITY, 90}), 8},
      {made_by_opencv("cv-progressive.jpg", colour, {cv::IMWRITE_JPEG_PROGRESSIVE, 1}), 8},
      {made_by_opencv("cv-grey.jpg", grey), 8},
      {made_by("ff.jpg", ffmpeg + " -pix_fmt yuvj420p"), 14},
      {made_by("im-cmyk.jpg", magick + " -colorspace CMYK"), 8},
      {made_by_opencv("cv.webp", colour, {cv::IMWRITE_WEBP_QUALITY, 80}), 8},
      {made_by_opencv("cv-lossless.webp", alpha, {cv::IMWRITE_WEBP_QUALITY, 101}), 4},
      {made_by("im.webp", magick_alpha), 8},
  };
  for (const auto& c : cases) {
    const std::string name = c.file.filename().string();
    SCOPED_TRACE(name);
    const auto bytes = file_bytes(c.file);
    const auto header = read_image_header(bytes);
    ASSERT_TRUE(header.has_value()) << header.error();
    const cv::Mat full = full_decode(bytes);
    ASSERT_FALSE(full.empty());

    const auto whole = decode_reduced(PictureSource::of_bytes(bytes), *header, 64);
    ASSERT_TRUE(whole.has_value()) << whole.error();
    ASSERT_EQ(cv::Size(whole->width, whole->height), full.size());
    EXPECT_EQ(largest_difference(as_mat(*whole), full), 0);

    const auto small = decode_reduced(PictureSource::of_bytes(bytes), *header, 8);
    ASSERT_TRUE(small.has_value()) << small.error();
    const auto [width, height] = fit_within(full.cols, full.rows, 8);
    ASSERT_EQ(std::pair(small->width, small->height), std::pair(width, height));
    cv::Mat averaged;
    cv::resize(full, averaged, cv::Size(static_cast<int>(width), static_cast<int>(height)), 0, 0,
               cv::INTER_AREA);
    EXPECT_LE(mean_difference(as_mat(*small), averaged), c.mean_tolerance);
    if (c.mean_tolerance < 1) {
      EXPECT_LE(largest_difference(as_mat(*small), averaged), 1);
    }

    const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + bytes.size() / 2);
    const auto damaged = decode_reduced(PictureSource::of_bytes(cut), *header, 8);
    ASSERT_FALSE(damaged.has_value());
    EXPECT_FALSE(damaged.error().empty());
  }
}

// Every pixel of an interlaced PNG is counted once: it reads as the same picture stored plainly,
// at any size.
TEST(DecodeReduced, InterlacedPngEqualsThePlainOne) {
  const struct {
    const char* name;
    cv::Mat picture;
  } pictures[] = {{"colour", structured(CV_8UC3)},
                  {"deep-alpha", structured(CV_16UC4)},
                  {"one-column", structured(CV_8UC3).colRange(0, 1)},
                  {"tiny", structured(CV_8UC4)(cv::Rect(0, 0, 3, 2))}};
  for (const auto& p : pictures) {
    SCOPED_TRACE(p.name);
    const fs::path plain = made_by_opencv(std::string(p.name) + "-plain.png", p.picture);
    const fs::path interlaced = made_by(std::string(p.name) + "-adam7.png",
                                        "convert '" + plain.string() + "' -interlace PNG");
    for (std::uint32_t side : {64u, 8u, 3u, 1u}) {
      const auto a = reduced(plain, side);
      const auto b = reduced(interlaced, side);
      ASSERT_TRUE(a.has_value()) << a.error();
      ASSERT_TRUE(b.has_value()) << b.error();
      EXPECT_EQ(std::pair(a->width, a->height), std::pair(b->width, b->height)) << side;
      EXPECT_EQ(a->rgba, b->rgba) << side;
    }
  }
}

// An 8192 × 8192 PNG of 16-bit RGBA written row by row, each row a ramp of its own.
void write_large_png(const fs::path& path) {
  constexpr std::uint32_t kSide = 8192;
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  png_set_IHDR(png, info, kSide, kSide, 16, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 1);
  png_set_filter(png, 0, PNG_FILTER_SUB);
  png_write_info(png, info);
  std::vector<std::uint8_t> row(kSide * 8);
  for (std::uint32_t y = 0; y < kSide; ++y) {
    for (std::uint32_t x = 0; x < kSide; ++x) {
      const std::uint16_t v[4] = {static_cast<std::uint16_t>(x * 8),
                                  static_cast<std::uint16_t>(y * 8), 0x8000, 0xffff};
      for (int c = 0; c < 4; ++c) {
        row[x * 8 + c * 2] = static_cast<std::uint8_t>(v[c] >> 8);
        row[x * 8 + c * 2 + 1] = static_cast<std::uint8_t>(v[c]);
      }
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

// Legal 8192 × 8192 pictures from small files reduce to a thumbnail in a child whose address
// space may grow by 64 MiB: the full-size picture (256 MiB as 8-bit RGBA) is never held.
TEST(DecodeReduced, LargePicturesReduceInLittleMemory) {
  const fs::path dir = fs::path(KESTROVA_MEDIA_FIXTURE_DIR) / "large-pictures";
  fs::create_directories(dir);
  const fs::path png = dir / "ramp16-rgba.png";
  if (!fs::exists(png)) write_large_png(dir / "ramp16-rgba.png.part");
  if (!fs::exists(png)) fs::rename(dir / "ramp16-rgba.png.part", png);
  const std::string colour =
      "ffmpeg -nostdin -y -v error -f lavfi -i "
      "color=c=0x336699:s=8192x8192 -frames:v 1 ";
  const struct {
    fs::path file;
    std::string command;
    cv::Vec4b middle;  // the reduced picture's middle pixel, within a few levels
  } cases[] = {
      {png, "", {128, 128, 128, 255}},
      {dir / "flat.jpg", colour + "-pix_fmt yuvj420p", {0x33, 0x66, 0x99, 255}},
      {dir / "flat.webp", colour + "-c:v libwebp -compression_level 0", {0x33, 0x66, 0x99, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.filename().string());
    if (!fs::exists(c.file)) {
      const fs::path part = c.file.string() + ".part" + c.file.extension().string();
      const std::string line = c.command + " '" + part.string() + "'";
      ASSERT_EQ(std::system(line.c_str()), 0) << line;
      fs::rename(part, c.file);
    }
    const auto bytes = file_bytes(c.file);
    const auto header = read_image_header(bytes);
    ASSERT_TRUE(header.has_value()) << header.error();
    ASSERT_EQ(header->width, 8192u);
    ASSERT_EQ(header->height, 8192u);
    const auto status = test::run_in_limited_child(
        [&] {
          const auto picture = decode_reduced(PictureSource::of_bytes(bytes), *header, 256);
          if (!picture) {
            std::fprintf(stderr, "%s\n", picture.error().c_str());
            return 1;
          }
          if (picture->width != 256 || picture->height != 256) return 2;
          const std::uint8_t* middle = picture->rgba.data() + (128 * 256 + 128) * 4;
          for (int k = 0; k < 4; ++k) {
            if (std::abs(middle[k] - c.middle[k]) > 3) return 3;
          }
          return 0;
        },
        std::uint64_t{64} << 20, std::chrono::seconds(120));
    EXPECT_EQ(status, 0);
  }
}

}  // namespace
}  // namespace kestrova::media
