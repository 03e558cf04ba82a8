#include "media/image_header.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "media/image.hpp"
#include "tests/support/hostile_pictures.hpp"
#include "tests/support/limited_child.hpp"
#include "tests/support/made_pictures.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrova::media {
namespace {

namespace fs = std::filesystem;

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

std::vector<std::uint8_t> file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An EXIF block: a TIFF structure in either byte order whose first directory holds an orientation
// tag of `value`.
std::vector<std::uint8_t> exif_block(std::uint16_t value, bool little = false) {
  std::vector<std::uint8_t> b;
  auto put = [&](std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) {
      b.push_back(static_cast<std::uint8_t>(v >> (8 * (little ? i : n - 1 - i))));
    }
  };
  test::hostile_detail::put(b,
                            little ? std::string_view("II*\0", 4) : std::string_view("MM\0*", 4));
  put(8, 4);
  put(2, 2);  // two entries: the description before the orientation, as cameras write them
  for (const std::uint64_t v : {0x010E, 2, 4}) put(v, v == 4 ? 4 : 2);
  test::hostile_detail::put(b, std::string_view("man\0", 4));
  for (const std::uint64_t v : {0x0112, 3}) put(v, 2);
  put(1, 4);
  put(value, 2);
  put(0, 2);
  put(0, 4);  // no next directory
  return b;
}

// `picture` with an EXIF block written where its format keeps it: a JPEG's Exif segment after the
// start of image, a PNG's eXIf chunk after the image header, a WebP's EXIF chunk in an extended
// file (a simple one is made extended first).
std::vector<std::uint8_t> with_exif(std::vector<std::uint8_t> picture,
                                    const std::vector<std::uint8_t>& exif) {
  using namespace test::hostile_detail;
  std::vector<std::uint8_t> out;
  if (picture[0] == 0xFF) {
    out.assign(picture.begin(), picture.begin() + 2);
    out.insert(out.end(), {0xFF, 0xE1});
    put_be(out, exif.size() + 8, 2);
    put(out, std::string_view("Exif\0\0", 6));
    out.insert(out.end(), exif.begin(), exif.end());
    out.insert(out.end(), picture.begin() + 2, picture.end());
  } else if (picture[0] == 0x89) {
    out.assign(picture.begin(), picture.begin() + 33);
    png_chunk(out, "eXIf", exif);
    out.insert(out.end(), picture.begin() + 33, picture.end());
  } else {
    const auto header = read_image_header(picture);
    EXPECT_TRUE(header.has_value());
    put(out, "RIFF");
    put_le(out, 0, 4);
    put(out, "WEBPVP8X");
    put_le(out, 10, 4);
    put_le(out, 0x08 | (header && header->channels == 4 ? 0x10 : 0), 4);  // EXIF and alpha
    put_le(out, header ? header->width - 1 : 0, 3);
    put_le(out, header ? header->height - 1 : 0, 3);
    out.insert(out.end(), picture.begin() + 12, picture.end());
    put(out, "EXIF");
    put_le(out, exif.size(), 4);
    out.insert(out.end(), exif.begin(), exif.end());
    if (exif.size() % 2 != 0) out.push_back(0);
    const std::size_t riff = out.size() - 8;
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<std::uint8_t>(riff >> (8 * i));
  }
  return out;
}

fs::path made_from_bytes(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  static const test::TempDir folder;
  const fs::path path = folder.path() / name;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return path;
}

struct ToolPicture {
  fs::path file;
  ImageFormat format;
  std::uint8_t orientation = 1;
};

// Sound 37 × 11 stills written by OpenCV, ffmpeg and ImageMagick (and a few with an EXIF block
// written into them), at every depth and channel count they write.
std::vector<ToolPicture> tool_pictures() {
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
  cv::Mat deep_grey(11, 37, CV_16UC1);
  cv::randu(deep_grey, 0, 65535);
  const std::vector<std::uint8_t> exif6 = exif_block(6), exif8 = exif_block(8, true);
  std::vector<ToolPicture> cases = {
      {made_by_opencv("cv.png", colour), ImageFormat::Png},
      {made_by_opencv("cv16.png", deep), ImageFormat::Png},
      {made_by_opencv("cv-alpha.png", alpha), ImageFormat::Png},
      {made_by_opencv("cv.jpg", colour, {cv::IMWRITE_JPEG_QUALITY, 90}), ImageFormat::Jpeg},
      {made_by_opencv("cv-progressive.jpg", colour,
                      {cv::IMWRITE_JPEG_PROGRESSIVE, 1, cv::IMWRITE_JPEG_OPTIMIZE, 1,
                       cv::IMWRITE_JPEG_RST_INTERVAL, 2}),
       ImageFormat::Jpeg},
      {made_by_opencv("cv-grey.jpg", grey), ImageFormat::Jpeg},
      {made_by_opencv("cv.webp", colour, {cv::IMWRITE_WEBP_QUALITY, 80}), ImageFormat::WebP},
      {made_by_opencv("cv-lossless.webp", alpha, {cv::IMWRITE_WEBP_QUALITY, 101}),
       ImageFormat::WebP},
      {made_by("ff.png", ffmpeg), ImageFormat::Png},
      {made_by("ff.jpg", ffmpeg + " -pix_fmt yuvj420p"), ImageFormat::Jpeg},
      {made_by("ff.webp", ffmpeg + " -c:v libwebp"), ImageFormat::WebP},
      {made_by("ff-lossless.webp", ffmpeg + " -c:v libwebp -lossless 1"), ImageFormat::WebP},
      {made_by("im.jpg", magick + " -comment 'taken at the match' -quality 85"), ImageFormat::Jpeg},
      {made_by("im-progressive.jpg", magick + " -interlace Plane"), ImageFormat::Jpeg},
      {made_by("im-cmyk.jpg", magick + " -colorspace CMYK"), ImageFormat::Jpeg},
      {made_by("im.png", magick_alpha), ImageFormat::Png},
      {made_by("im-interlaced.png", magick + " -interlace PNG"), ImageFormat::Png},
      {made_by("im.webp", magick_alpha), ImageFormat::WebP},
      {made_by("im-lossless.webp", magick + " -define webp:lossless=true"), ImageFormat::WebP},
      {made_by_opencv("cv16-grey.png", deep_grey), ImageFormat::Png},
      {made_by("im-palette.png", magick, "PNG8:"), ImageFormat::Png},
      {made_by("im-palette-alpha.png", magick_alpha, "PNG8:"), ImageFormat::Png},
      {made_by("im-grey-alpha.png",
               "convert -size 37x11 gradient:white-none -colorspace Gray -define png:color-type=4"),
       ImageFormat::Png},
      {made_by("im-lossless-alpha.webp", magick_alpha + " -define webp:lossless=true"),
       ImageFormat::WebP},
  };
  // ImageMagick writes no orientation into JPEG, PNG or WebP files: the EXIF block is written
  // here, in both byte orders.
  const struct {
    const char* name;
    std::size_t from;  // the picture above it is written into
    const std::vector<std::uint8_t>* exif;
    std::uint8_t orientation;
  } turned[] = {
      {"turned.jpg", 3, &exif6, 6},  {"turned-progressive.jpg", 4, &exif8, 8},
      {"turned.png", 0, &exif6, 6},  {"turned-alpha.png", 2, &exif8, 8},
      {"turned.webp", 6, &exif6, 6}, {"turned-lossless.webp", 7, &exif8, 8},
  };
  for (const auto& t : turned) {
    const ToolPicture& from = cases[t.from];
    cases.push_back({made_from_bytes(t.name, with_exif(file_bytes(from.file), *t.exif)),
                     from.format, t.orientation});
  }
  return cases;
}

// Stills as cameras, editors and converters write them pass the header check and decode at the
// size their header declares.
TEST(ImageHeader, PicturesWrittenByCommonToolsPass) {
  for (const auto& c : tool_pictures()) {
    if (c.orientation != 1) continue;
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

// Other kinds of picture as the tools write them are told by their first bytes and refused as
// what they are, so that the refusal can name the kind.
TEST(ImageHeader, OtherKindsAreToldByTheirFirstBytesAndRefused) {
  cv::Mat colour(11, 37, CV_8UC3);
  cv::randu(colour, 0, 255);
  const std::string ffmpeg =
      "ffmpeg -nostdin -y -v error -f lavfi -i testsrc=size=37x11 -frames:v 1";
  const std::string magick = "convert -size 37x11 gradient:red-blue";
  const ToolPicture cases[] = {
      {made_by_opencv("cv.bmp", colour), ImageFormat::Bmp},
      {made_by("im-os2.bmp", magick, "BMP2:"), ImageFormat::Bmp},
      {made_by("ff.tiff", ffmpeg), ImageFormat::Tiff},
      {made_by("im-big-endian.tiff", magick + " -endian MSB"), ImageFormat::Tiff},
      {made_by_opencv("cv.ppm", colour), ImageFormat::Pnm},
      {made_by("im-ascii.ppm", magick + " -compress none"), ImageFormat::Pnm},
      {made_by("ff.pbm", ffmpeg + " -pix_fmt monow"), ImageFormat::Pnm},
  };
  for (const auto& c : cases) {
    const std::string name = c.file.filename().string();
    const auto bytes = file_bytes(c.file);
    EXPECT_EQ(image_format_of(bytes), c.format) << name;
    EXPECT_EQ(image_format_of_file(c.file), c.format) << name;
    const auto header = read_image_header(bytes);
    ASSERT_FALSE(header.has_value()) << name;
    EXPECT_EQ(header.error(), not_a_still(c.format)) << name;
    const auto image = decode_image_file(c.file);
    ASSERT_FALSE(image.has_value()) << name;
    EXPECT_EQ(image.error(), c.file.string() + ": " + not_a_still(c.format)) << name;
  }
}

// Pictures of kinds that are not told by their first bytes (a GIF, a HEIF photo) under a still's
// name are refused naming the file and the kinds that are read.
TEST(ImageHeader, UnknownKindsAreRefusedNamingTheFileAndTheKindsRead) {
  const std::vector<std::uint8_t> heif = {0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c',
                                          0, 0, 0, 0,    'm', 'i', 'f', '1', 'h', 'e', 'i', 'c'};
  const fs::path files[] = {
      made_by("gif.jpg",
              "ffmpeg -nostdin -y -v error -f lavfi -i color=c=red:size=16x16 -frames:v 1 -f gif"),
      made_from_bytes("heif.png", heif),
  };
  for (const fs::path& file : files) {
    ASSERT_EQ(image_format_of_file(file), std::nullopt) << file.filename();
    for (const auto& read : {decode_image_file(file), decode_image_file_reduced(file, 64)}) {
      ASSERT_FALSE(read.has_value()) << file.filename();
      EXPECT_EQ(read.error(),
                file.string() + ": not a picture format Kestrova opens (PNG, JPEG or WebP)");
    }
  }
}

// Every hostile picture is refused by the header check itself (so the decoder never sees it), or,
// over the budget in a format that is read, on the size its header declares.
TEST(ImageHeader, HostilePicturesAreRefusedBeforeTheDecoder) {
  for (const auto& c : test::hostile_pictures()) {
    const auto header = read_image_header(c.bytes);
    const auto image = decode_image(c.bytes);
    ASSERT_FALSE(image.has_value()) << c.name;
    const auto format = image_format_of(c.bytes);
    if (format && !is_still_format(*format)) {
      EXPECT_EQ(image.error(), not_a_still(*format)) << c.name;
      continue;
    }
    EXPECT_NE(image.error().find(c.refusal), std::string::npos) << c.name << ": " << image.error();
    if (header) {
      EXPECT_TRUE(over_budget(*header).has_value()) << c.name;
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
          const auto format = image_format_of(c.bytes);
          const std::string why =
              format && !is_still_format(*format) ? not_a_still(*format) : c.refusal;
          if (image || image.error().find(why) == std::string::npos) ++failures;
        }
        return failures;
      },
      std::uint64_t{64} << 20, std::chrono::seconds(60));
  ASSERT_TRUE(status.has_value()) << "the child did not finish";
  EXPECT_EQ(*status, 0) << "pictures not refused for their header";
}

// Each hostile picture is refused for its own reason by the header check, or by the budget on what
// its header declares: a length or offset past the end by the walk, whatever the decoder would
// have made of it.
TEST(ImageHeader, HostilePicturesAreRefusedForTheirReason) {
  const auto pictures = test::hostile_pictures();
  for (const auto& c : pictures) {
    const auto header = read_image_header(c.bytes);
    const std::string why = header ? over_budget(*header).value_or("passed") : header.error();
    EXPECT_NE(why.find(c.refusal), std::string::npos) << c.name << ": " << why;
  }
  // The text chunk that took 2 GiB before this walk: 76 bytes in all.
  const auto text = std::ranges::find(pictures, "long-tEXt.png", &test::HostilePicture::name);
  ASSERT_NE(text, pictures.end());
  EXPECT_EQ(text->bytes.size(), 76u);
}

// The header declares at least the channels and the sample size the decoder gives each picture
// (so that the budget on it is never too low), its stored sides and the orientation it carries.
TEST(ImageHeader, HeadersDeclareAtLeastWhatTheDecoderGives) {
  for (const auto& c : tool_pictures()) {
    const std::string name = c.file.filename().string();
    const auto bytes = file_bytes(c.file);
    const auto header = read_image_header(bytes);
    ASSERT_TRUE(header.has_value()) << name << ": " << header.error();
    EXPECT_EQ(header->width, 37u) << name;
    EXPECT_EQ(header->height, 11u) << name;
    EXPECT_EQ(header->orientation, c.orientation) << name;
    EXPECT_FALSE(over_budget(*header).has_value()) << name;
    cv::Mat decoded;
    try {
      decoded = cv::imdecode(cv::Mat(1, static_cast<int>(bytes.size()), CV_8U,
                                     const_cast<std::uint8_t*>(bytes.data())),
                             cv::IMREAD_UNCHANGED);
    } catch (const cv::Exception& e) {
      ADD_FAILURE() << name << ": " << e.what();
      continue;
    }
    ASSERT_FALSE(decoded.empty()) << name;
    EXPECT_LE(static_cast<std::uint32_t>(decoded.channels()), header->channels) << name;
    EXPECT_LE(decoded.elemSize1(), header->sample_bytes) << name;
    EXPECT_LE(decoded.total() * decoded.elemSize(), header->decoded_bytes()) << name;
  }
}

// The orientation is read from the first EXIF block of each format, in either byte order; a block
// damaged on the way to the tag, or a value out of range, reads as 1 and the picture still passes.
TEST(ImageHeader, OrientationIsReadFromTheExifBlock) {
  using namespace test::hostile_detail;
  const auto bytes = [](std::initializer_list<int> list) {
    std::vector<std::uint8_t> b;
    for (int v : list) b.push_back(static_cast<std::uint8_t>(v));
    return b;
  };
  const auto as_text = [](const std::vector<std::uint8_t>& b) {
    return std::string(b.begin(), b.end());
  };
  const auto jpeg_with = [&](const std::vector<std::uint8_t>& exif,
                             std::string_view mark = std::string_view("Exif\0\0", 6)) {
    std::vector<std::uint8_t> segment{0xFF, 0xE1};
    put_be(segment, exif.size() + mark.size() + 2, 2);
    put(segment, mark);
    segment.insert(segment.end(), exif.begin(), exif.end());
    return jpeg(as_text(segment), 40, 30);
  };
  const auto png_with = [&](const std::vector<std::uint8_t>& exif) {
    std::vector<std::uint8_t> b = png_start(1, 1);
    png_chunk(b, "eXIf", exif);
    png_one_pixel(b);
    png_chunk(b, "IEND", {});
    return b;
  };
  const auto webp_with = [&](const std::vector<std::uint8_t>& exif) {
    std::vector<std::uint8_t> chunk;
    put(chunk, "EXIF");
    put_le(chunk, exif.size(), 4);
    chunk.insert(chunk.end(), exif.begin(), exif.end());
    if (exif.size() % 2 != 0) chunk.push_back(0);
    return webp(as_text(chunk));
  };
  std::vector<std::uint8_t> prefixed;
  put(prefixed, std::string_view("Exif\0\0", 6));
  const auto six = exif_block(6);
  prefixed.insert(prefixed.end(), six.begin(), six.end());
  auto directory_past_end = exif_block(6);
  directory_past_end[7] = 0x40;  // the first directory at 64, past the block
  auto entries_past_end = exif_block(6, true);
  entries_past_end[8] = 0x30;  // 48 entries
  auto as_long = exif_block(6);
  as_long[25] = 4;  // the orientation's type
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::uint8_t orientation;
  } cases[] = {
      {"JPEG, big-endian", jpeg_with(exif_block(6)), 6},
      {"JPEG, little-endian", jpeg_with(exif_block(8, true)), 8},
      {"JPEG, mirrored", jpeg_with(exif_block(2, true)), 2},
      {"JPEG, an XMP segment is no Exif", jpeg_with(exif_block(6), "http://ns.adobe.com/"), 1},
      {"JPEG, the directory past the block", jpeg_with(directory_past_end), 1},
      {"JPEG, entries past the block", jpeg_with(entries_past_end), 1},
      {"JPEG, the orientation as a long", jpeg_with(as_long), 1},
      {"JPEG, out of range", jpeg_with(exif_block(9)), 1},
      {"JPEG, zero", jpeg_with(exif_block(0, true)), 1},
      {"JPEG, cut inside the structure", jpeg_with(bytes({'M', 'M', 0, '*', 0, 0})), 1},
      {"PNG", png_with(exif_block(6)), 6},
      {"PNG, after the Exif mark", png_with(prefixed), 6},
      {"PNG, damaged", png_with(directory_past_end), 1},
      {"WebP", webp_with(exif_block(8, true)), 8},
      {"WebP, after the Exif mark", webp_with(prefixed), 6},
      {"WebP, damaged", webp_with(bytes({'I', 'I', '*', 0, 200, 0, 0, 0})), 1},
  };
  for (const auto& c : cases) {
    const auto header = read_image_header(c.bytes);
    ASSERT_TRUE(header.has_value()) << c.name << ": " << header.error();
    EXPECT_EQ(header->orientation, c.orientation) << c.name;
    EXPECT_EQ(header->turned(), c.orientation >= 5) << c.name;
  }
}

// Spellings close to the hostile ones that are sound and must pass.
TEST(ImageHeader, SoundSpellingsPass) {
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    ImageHeader header;
  } cases[] = {
      // No scan follows the frame, so the coefficients of every scan are counted: 36 blocks.
      {"fill bytes before a marker",
       test::hostile_detail::jpeg(std::string_view("\xFF\xFF\xFF\xFE\x00\x04hi", 8), 40, 30),
       {ImageFormat::Jpeg, 40, 30, 3, 1, 36 * 128}},
      {"PNG with bytes after its end",
       [] {
         auto b = test::hostile_detail::png_start(1, 1);
         test::hostile_detail::png_one_pixel(b);
         test::hostile_detail::png_chunk(b, "IEND", {});
         test::hostile_detail::put(b, "trailing");
         return b;
       }(),
       {ImageFormat::Png, 1, 1, 1, 1, 1}},
      {"WebP chunk of odd length, padded",
       test::hostile_detail::webp(std::string_view("ICCP\x03\0\0\0abc\0", 12)),
       {ImageFormat::WebP, 1, 1, 3, 1, 3}},
  };
  for (const auto& c : cases) {
    const auto header = read_image_header(c.bytes);
    ASSERT_TRUE(header.has_value()) << c.name << ": " << header.error();
    EXPECT_EQ(*header, c.header) << c.name;
  }
}

// A PNG holds an animation when an animation control chunk declaring more than one frame comes
// before its image data, as ffmpeg writes one; anything else, however damaged, is read as a still.
TEST(ImageHeader, APngIsAnAnimationByItsControlChunkBeforeTheImageData) {
  using namespace test::hostile_detail;
  const auto control = [](std::uint32_t frames, std::size_t length = 8) {
    std::vector<std::uint8_t> data;
    put_be(data, frames, 4);
    put_be(data, 0, 4);  // plays forever
    data.resize(length);
    return data;
  };
  // The signature and image header, `before` and then the one pixel's image data, `after` and the
  // image end.
  const auto png = [](const std::function<void(std::vector<std::uint8_t>&)>& before,
                      const std::function<void(std::vector<std::uint8_t>&)>& after = {}) {
    auto b = png_start(1, 1);
    before(b);
    png_one_pixel(b);
    if (after) after(b);
    png_chunk(b, "IEND", {});
    return b;
  };
  const auto with = [](std::string_view type, std::vector<std::uint8_t> data) {
    return [type, data](std::vector<std::uint8_t>& b) { png_chunk(b, type, data); };
  };
  const auto nothing = [](std::vector<std::uint8_t>&) {};
  const std::string ffmpeg = "ffmpeg -nostdin -y -v error -f lavfi -i testsrc=size=16x16:rate=5 ";
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool animated;
  } cases[] = {
      {"ten frames by ffmpeg", file_bytes(made_by("ten.apng", ffmpeg + "-frames:v 10 -f apng")),
       true},
      {"one frame by ffmpeg", file_bytes(made_by("one.apng", ffmpeg + "-frames:v 1 -f apng")),
       false},
      {"a still by ffmpeg", file_bytes(made_by("still.png", ffmpeg + "-frames:v 1")), false},
      {"two frames declared", png(with("acTL", control(2))), true},
      {"after other chunks", png([&](auto& b) {
         with("tEXt", text("Comment"))(b);
         with("pHYs", std::vector<std::uint8_t>(9))(b);
         with("acTL", control(3))(b);
       }),
       true},
      {"no control chunk", png(nothing), false},
      {"after the image data", png(nothing, with("acTL", control(2))), false},
      {"a control chunk of another length", png(with("acTL", control(2, 12))), false},
      {"a chunk before it that runs past the end", png([&](auto& b) {
         png_claim(b, "tEXt", 1'000'000);
         with("acTL", control(2))(b);
       }),
       false},
      {"cut inside the control chunk",
       [&] {
         auto b = png_start(1, 1);
         with("acTL", control(2))(b);
         b.resize(b.size() - 6);
         return b;
       }(),
       false},
      {"past the chunks a header holds", png([&](auto& b) {
         for (std::uint32_t i = 0; i < kMaxPngChunksBeforeData; ++i) with("tEXt", text("ab"))(b);
         with("acTL", control(2))(b);
       }),
       false},
      {"a WebP", webp(""), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_animated_png(PictureSource::of_bytes(c.bytes)), c.animated) << c.name;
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
