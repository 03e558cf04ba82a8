#include "media/image_header.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "media/image.hpp"
#include "tests/support/hostile_pictures.hpp"
#include "tests/support/limited_child.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrova::media {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A picture file made once per test run by a command (the output path is appended after
// `format`, ImageMagick's prefix that names a format), in a folder that goes away when the test
// program ends.
fs::path made_by(const std::string& name, const std::string& command,
                 const std::string& format = "") {
  static const test::TempDir folder;
  const fs::path path = folder.path() / name;
  if (!fs::exists(path)) {
    const std::string line = command + " '" + format + path.string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(line.c_str()), 0) << line;
  }
  return path;
}

fs::path made_by_opencv(const std::string& name, const cv::Mat& image,
                        const std::vector<int>& params = {}) {
  static const test::TempDir folder;
  const fs::path path = folder.path() / name;
  EXPECT_TRUE(cv::imwrite(path.string(), image, params)) << name;
  return path;
}

// Pictures as cameras, editors and converters write them pass the header check and decode at the
// size their header declares.
TEST(ImageHeader, PicturesWrittenByCommonToolsPass) {
  cv::Mat colour(11, 37, CV_8UC3);
  cv::randu(colour, 0, 255);
  cv::Mat grey(11, 37, CV_8UC1);
  cv::randu(grey, 0, 255);
  cv::Mat deep(11, 37, CV_16UC3);
  cv::randu(deep, 0, 65535);
  cv::Mat alpha(11, 37, CV_8UC4);
  cv::randu(alpha, 0, 255);
  const std::string ffmpeg =
      "ffmpeg -nostdin -y -v error -f lavfi -i testsrc=size=37x11 -frames:v 1";
  const std::string magick = "convert -size 37x11 gradient:red-blue";
  const std::string magick_alpha = "convert -size 37x11 gradient:red-none";
  const struct {
    fs::path file;
    ImageFormat format;
  } cases[] = {
      {made_by_opencv("cv.png", colour), ImageFormat::Png},
      {made_by_opencv("cv16.png", deep), ImageFormat::Png},
      {made_by_opencv("cv-alpha.png", alpha), ImageFormat::Png},
      {made_by_opencv("cv.jpg", colour, {cv::IMWRITE_JPEG_QUALITY, 90}), ImageFormat::Jpeg},
      {made_by_opencv("cv-progressive.jpg", colour,
                      {cv::IMWRITE_JPEG_PROGRESSIVE, 1, cv::IMWRITE_JPEG_OPTIMIZE, 1,
                       cv::IMWRITE_JPEG_RST_INTERVAL, 2}),
       ImageFormat::Jpeg},
      {made_by_opencv("cv-grey.jpg", grey), ImageFormat::Jpeg},
      {made_by_opencv("cv.bmp", colour), ImageFormat::Bmp},
      {made_by_opencv("cv-alpha.bmp", alpha), ImageFormat::Bmp},
      {made_by_opencv("cv.webp", colour, {cv::IMWRITE_WEBP_QUALITY, 80}), ImageFormat::WebP},
      {made_by_opencv("cv-lossless.webp", alpha, {cv::IMWRITE_WEBP_QUALITY, 101}),
       ImageFormat::WebP},
      {made_by_opencv("cv.tiff", colour), ImageFormat::Tiff},
      {made_by_opencv("cv16.tiff", deep), ImageFormat::Tiff},
      {made_by_opencv("cv.ppm", colour), ImageFormat::Pnm},
      {made_by_opencv("cv.pgm", grey), ImageFormat::Pnm},
      {made_by_opencv("cv-ascii.pgm", grey, {cv::IMWRITE_PXM_BINARY, 0}), ImageFormat::Pnm},
      {made_by_opencv("cv.pbm", grey), ImageFormat::Pnm},
      {made_by("ff.png", ffmpeg), ImageFormat::Png},
      {made_by("ff.jpg", ffmpeg + " -pix_fmt yuvj420p"), ImageFormat::Jpeg},
      {made_by("ff.bmp", ffmpeg), ImageFormat::Bmp},
      {made_by("ff.tiff", ffmpeg), ImageFormat::Tiff},
      {made_by("ff.webp", ffmpeg + " -c:v libwebp"), ImageFormat::WebP},
      {made_by("ff-lossless.webp", ffmpeg + " -c:v libwebp -lossless 1"), ImageFormat::WebP},
      {made_by("ff.ppm", ffmpeg), ImageFormat::Pnm},
      {made_by("ff.pgm", ffmpeg + " -pix_fmt gray"), ImageFormat::Pnm},
      {made_by("ff.pbm", ffmpeg + " -pix_fmt monow"), ImageFormat::Pnm},
      {made_by("im.jpg", magick + " -comment 'taken at the match' -quality 85"), ImageFormat::Jpeg},
      {made_by("im-progressive.jpg", magick + " -interlace Plane"), ImageFormat::Jpeg},
      {made_by("im-cmyk.jpg", magick + " -colorspace CMYK"), ImageFormat::Jpeg},
      {made_by("im.png", magick_alpha), ImageFormat::Png},
      {made_by("im-interlaced.png", magick + " -interlace PNG"), ImageFormat::Png},
      {made_by("im.bmp", magick_alpha), ImageFormat::Bmp},
      {made_by("im-v3.bmp", magick, "BMP3:"), ImageFormat::Bmp},
      {made_by("im-os2.bmp", magick, "BMP2:"), ImageFormat::Bmp},
      {made_by("im-lzw.tiff", magick + " -compress lzw"), ImageFormat::Tiff},
      {made_by("im-zip.tiff", magick_alpha + " -compress zip"), ImageFormat::Tiff},
      {made_by("im-jpeg.tiff", magick + " -compress jpeg"), ImageFormat::Tiff},
      {made_by("im-tiled.tiff", magick + " -define tiff:tile-geometry=16x16"), ImageFormat::Tiff},
      {made_by("im-big-endian.tiff", magick + " -endian MSB"), ImageFormat::Tiff},
      {made_by("im.webp", magick_alpha), ImageFormat::WebP},
      {made_by("im-lossless.webp", magick + " -define webp:lossless=true"), ImageFormat::WebP},
      {made_by("im.ppm", magick + " -comment 'a comment'"), ImageFormat::Pnm},
      {made_by("im-ascii.ppm", magick + " -compress none"), ImageFormat::Pnm},
      {made_by("im.pgm", magick + " -colorspace Gray"), ImageFormat::Pnm},
      {made_by("im.pbm", magick + " -monochrome"), ImageFormat::Pnm},
  };
  // Turned a quarter by its orientation tag, a TIFF comes out 11 × 37.
  const fs::path turned = made_by("im-turned.tiff", magick + " -orient RightTop");
  const fs::path turned_jpeg =
      made_by("im-turned-jpeg.tiff", magick + " -orient LeftBottom -compress jpeg");
  for (const auto& file : {turned, turned_jpeg}) {
    const auto image = decode_image(file_bytes(file));
    ASSERT_TRUE(image.has_value()) << file.filename() << ": " << image.error();
    EXPECT_EQ(std::pair(image->width, image->height), std::pair(11u, 37u)) << file.filename();
  }
  for (const auto& c : cases) {
    const std::string name = c.file.filename().string();
    const auto bytes = file_bytes(c.file);
    const auto header = read_image_header(bytes);
    ASSERT_TRUE(header.has_value()) << name << ": " << header.error();
    EXPECT_EQ(header->format, c.format) << name;
    EXPECT_EQ(header->width, 37u) << name;
    EXPECT_EQ(header->height, 11u) << name;
    const auto image = decode_image(bytes);
    ASSERT_TRUE(image.has_value()) << name << ": " << image.error();
    EXPECT_EQ(image->width, 37u) << name;
    EXPECT_EQ(image->height, 11u) << name;
  }
}

// Every hostile picture is refused by the header check itself (so the decoder never sees it), or,
// over the budget in a format that is read, on the size its header declares.
TEST(ImageHeader, HostilePicturesAreRefusedBeforeTheDecoder) {
  for (const auto& c : test::hostile_pictures()) {
    const auto header = read_image_header(c.bytes);
    const auto image = decode_image(c.bytes);
    ASSERT_FALSE(image.has_value()) << c.name;
    EXPECT_NE(image.error().find(c.refusal), std::string::npos) << c.name << ": " << image.error();
    if (header) {
      EXPECT_GT(std::max(header->width * header->height, header->piece_pixels), kMaxImagePixels)
          << c.name;
    } else {
      EXPECT_EQ(image.error(), header.error()) << c.name;
    }
  }
}

// The same refusals with 64 MiB to spare and a generous guard against a hang: a decoder that
// believed any of these headers would fail for want of memory, with another reason.
TEST(ImageHeader, HostilePicturesNeedLittleMemory) {
  const auto pictures = test::hostile_pictures();
  const auto status = test::run_in_limited_child(
      [&] {
        int failures = 0;
        for (const auto& c : pictures) {
          const auto image = decode_image(c.bytes);
          if (image || image.error().find(c.refusal) == std::string::npos) ++failures;
        }
        return failures;
      },
      std::uint64_t{64} << 20, std::chrono::seconds(60));
  ASSERT_TRUE(status.has_value()) << "the child did not finish";
  EXPECT_EQ(*status, 0) << "pictures not refused for their header";
}

// Spellings close to the hostile ones that are sound and must pass.
TEST(ImageHeader, SoundSpellingsPass) {
  const auto text = [](std::string_view t) {
    return std::vector<std::uint8_t>(t.begin(), t.end());
  };
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    ImageHeader header;
  } cases[] = {
      {"comments and mixed blanks",
       text("P5\r\n# by hand\n# two\n 4\t3 \r\n255\n012345678901"),
       {ImageFormat::Pnm, 4, 3, 12}},
      {"bitmap without a sample range", text("P4 9 2\n\1\2\3\4"), {ImageFormat::Pnm, 9, 2, 18}},
      {"fill bytes before a marker",
       test::hostile_detail::jpeg(std::string_view("\xFF\xFF\xFF\xFE\x00\x04hi", 8), 40, 30),
       {ImageFormat::Jpeg, 40, 30, 1200}},
      {"tiled TIFF",
       test::hostile_detail::tiff({{256, 3, 40},
                                   {257, 3, 30},
                                   {258, 3, 8},
                                   {273, 4, 0},
                                   {277, 3, 1},
                                   {322, 3, 16},
                                   {323, 3, 16}}),
       {ImageFormat::Tiff, 40, 30, 1200}},
  };
  for (const auto& c : cases) {
    const auto header = read_image_header(c.bytes);
    ASSERT_TRUE(header.has_value()) << c.name << ": " << header.error();
    EXPECT_EQ(*header, c.header) << c.name;
  }
}

// The programs set the decoder library's limits before they load it
// (tests/app/decoder_limits_test.sh shows it takes them); a limit the user set is kept only when it
// is stricter.
TEST(ImageDecoderLimits, AStricterLimitOfTheUserIsKept) {
  const struct {
    const char* set;
    const char* kept;
  } cases[] = {
      {"4000", "4000"},           {"67108864", "67108864"}, {"67108865", "67108864"},
      {"1073741824", "67108864"}, {"0", "67108864"},        {"lots", "67108864"},
      {"-5", "67108864"},         {nullptr, "67108864"},
  };
  for (const auto& c : cases) {
    test::ScopedEnv width("OPENCV_IO_MAX_IMAGE_WIDTH", c.set);
    test::ScopedEnv height("OPENCV_IO_MAX_IMAGE_HEIGHT", nullptr);
    set_image_decoder_limits();
    EXPECT_STREQ(std::getenv("OPENCV_IO_MAX_IMAGE_WIDTH"), c.kept) << (c.set ? c.set : "unset");
    EXPECT_STREQ(std::getenv("OPENCV_IO_MAX_IMAGE_HEIGHT"), "67108864");
  }
}

}  // namespace
}  // namespace kestrova::media
