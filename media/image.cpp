#include "media/image.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include <fmt/format.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace kestrova::media {

namespace {

// Scale factor that maps a depth's full range onto 0..255; 0 for depths we do not read.
double to_8bit_scale(int depth) {
  switch (depth) {
    case CV_8U:
      return 1.0;
    case CV_16U:
      return 1.0 / 257.0;
    case CV_32F:
    case CV_64F:
      return 255.0;  // floating-point images hold 0..1
    default:
      return 0.0;
  }
}

std::expected<cv::Mat, std::string> to_rgba8(const cv::Mat& decoded) {
  const double scale = to_8bit_scale(decoded.depth());
  if (scale == 0.0) return std::unexpected("unsupported pixel depth");
  cv::Mat eight;
  if (decoded.depth() == CV_8U) {
    eight = decoded;
  } else {
    decoded.convertTo(eight, CV_8U, scale);  // saturates into 0..255
  }
  cv::Mat rgba;
  switch (eight.channels()) {
    case 1:
      cv::cvtColor(eight, rgba, cv::COLOR_GRAY2RGBA);
      break;
    case 2: {  // grey and alpha
      std::vector<cv::Mat> planes;
      cv::split(eight, planes);
      cv::merge(std::vector<cv::Mat>{planes[0], planes[0], planes[0], planes[1]}, rgba);
      break;
    }
    case 3:
      cv::cvtColor(eight, rgba, cv::COLOR_BGR2RGBA);
      break;
    case 4:
      cv::cvtColor(eight, rgba, cv::COLOR_BGRA2RGBA);
      break;
    default:
      return std::unexpected("unsupported channel count");
  }
  return rgba;
}

std::uint64_t big_endian(std::span<const std::uint8_t> b, std::size_t at, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | b[at + i];
  return v;
}

std::uint64_t little_endian(std::span<const std::uint8_t> b, std::size_t at, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = n; i-- > 0;) v = (v << 8) | b[at + i];
  return v;
}

bool starts_with(std::span<const std::uint8_t> b, std::string_view magic) {
  return b.size() >= magic.size() &&
         std::equal(magic.begin(), magic.end(), b.begin(),
                    [](char m, std::uint8_t c) { return static_cast<std::uint8_t>(m) == c; });
}

using Size = std::pair<std::uint64_t, std::uint64_t>;

// The first frame header (SOFn) of a JPEG stream.
std::optional<Size> jpeg_size(std::span<const std::uint8_t> b) {
  std::size_t at = 2;
  while (at + 4 <= b.size()) {
    if (b[at] != 0xFF) return std::nullopt;
    const std::uint8_t marker = b[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
      at += 2;
      continue;
    }
    const std::uint64_t length = big_endian(b, at + 2, 2);
    const bool frame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (at + 9 > b.size()) return std::nullopt;
      return Size{big_endian(b, at + 7, 2), big_endian(b, at + 5, 2)};
    }
    if (length < 2) return std::nullopt;
    at += 2 + length;
  }
  return std::nullopt;
}

// The image width and length tags of a TIFF file's first directory.
std::optional<Size> tiff_size(std::span<const std::uint8_t> b, bool little) {
  auto read = [&](std::size_t at, std::size_t n) {
    return little ? little_endian(b, at, n) : big_endian(b, at, n);
  };
  if (b.size() < 8) return std::nullopt;
  const std::uint64_t dir = read(4, 4);
  if (dir + 2 > b.size()) return std::nullopt;
  const std::uint64_t count = read(dir, 2);
  std::optional<std::uint64_t> width, height;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::size_t entry = dir + 2 + i * 12;
    if (entry + 12 > b.size()) return std::nullopt;
    const std::uint64_t tag = read(entry, 2);
    const std::uint64_t type = read(entry + 2, 2);
    const std::uint64_t value = type == 3 ? read(entry + 8, 2) : read(entry + 8, 4);
    if (tag == 256) width = value;
    if (tag == 257) height = value;
  }
  if (!width || !height) return std::nullopt;
  return Size{*width, *height};
}

// "P1" to "P7" followed by the width and height as decimal text, with comments.
std::optional<Size> pnm_size(std::span<const std::uint8_t> b) {
  std::size_t at = 2;
  std::uint64_t values[2];
  for (std::uint64_t& value : values) {
    for (;;) {
      while (at < b.size() && std::isspace(b[at])) ++at;
      if (at < b.size() && b[at] == '#') {
        while (at < b.size() && b[at] != '\n') ++at;
        continue;
      }
      break;
    }
    if (at >= b.size() || !std::isdigit(b[at])) return std::nullopt;
    value = 0;
    while (at < b.size() && std::isdigit(b[at])) {
      value = std::min<std::uint64_t>(value * 10 + (b[at] - '0'), std::uint64_t{1} << 40);
      ++at;
    }
  }
  return Size{values[0], values[1]};
}

}  // namespace

std::optional<std::pair<std::uint64_t, std::uint64_t>> declared_image_size(
    std::span<const std::uint8_t> b) {
  if (starts_with(b, "\x89PNG\r\n\x1a\n")) {
    if (b.size() < 24) return std::nullopt;
    return Size{big_endian(b, 16, 4), big_endian(b, 20, 4)};
  }
  if (starts_with(b, "\xff\xd8")) return jpeg_size(b);
  if (starts_with(b, "BM")) {
    if (b.size() < 26) return std::nullopt;
    const std::uint64_t header = little_endian(b, 14, 4);
    if (header == 12) return Size{little_endian(b, 18, 2), little_endian(b, 20, 2)};
    const auto height = static_cast<std::int32_t>(little_endian(b, 22, 4));  // negative: top-down
    return Size{little_endian(b, 18, 4),
                static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(height)))};
  }
  if (starts_with(b, "RIFF") && b.size() >= 30 &&
      std::equal(b.begin() + 8, b.begin() + 12, std::string_view("WEBP").begin())) {
    const std::string_view chunk(reinterpret_cast<const char*>(b.data()) + 12, 4);
    if (chunk == "VP8X") return Size{little_endian(b, 24, 3) + 1, little_endian(b, 27, 3) + 1};
    if (chunk == "VP8L") {
      const std::uint64_t bits = little_endian(b, 21, 4);
      return Size{(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
    }
    if (chunk == "VP8 ")
      return Size{little_endian(b, 26, 2) & 0x3FFF, little_endian(b, 28, 2) & 0x3FFF};
    return std::nullopt;
  }
  if (starts_with(b, std::string_view("II*\0", 4))) return tiff_size(b, true);
  if (starts_with(b, std::string_view("MM\0*", 4))) return tiff_size(b, false);
  if (b.size() >= 3 && b[0] == 'P' && b[1] >= '1' && b[1] <= '6' && std::isspace(b[2])) {
    return pnm_size(b);
  }
  return std::nullopt;
}

std::pair<std::uint32_t, std::uint32_t> fit_within(std::uint32_t width, std::uint32_t height,
                                                   std::uint32_t max_side) {
  const std::uint32_t longest = std::max(width, height);
  if (longest <= max_side || longest == 0) return {width, height};
  const double scale = static_cast<double>(max_side) / static_cast<double>(longest);
  auto side = [&](std::uint32_t v) {
    const double scaled = std::round(static_cast<double>(v) * scale);
    return std::clamp<std::uint32_t>(static_cast<std::uint32_t>(scaled), 1, max_side);
  };
  return {side(width), side(height)};
}

std::expected<std::vector<std::uint8_t>, std::string> downscale_4x8(
    std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
    std::uint32_t new_width, std::uint32_t new_height) {
  if (pixels.size() != 4ull * width * height || width == 0 || height == 0 || new_width == 0 ||
      new_height == 0) {
    return std::unexpected("the pixel count does not match the size");
  }
  try {
    const cv::Mat input(static_cast<int>(height), static_cast<int>(width), CV_8UC4,
                        const_cast<std::uint8_t*>(pixels.data()));
    cv::Mat fitted;
    cv::resize(input, fitted, cv::Size(static_cast<int>(new_width), static_cast<int>(new_height)),
               0, 0, cv::INTER_AREA);
    return std::vector<std::uint8_t>(fitted.data, fitted.data + fitted.total() * fitted.elemSize());
  } catch (const cv::Exception& e) {
    return std::unexpected(std::string("image scaling failed: ") + e.what());
  } catch (...) {
    return std::unexpected("out of memory");
  }
}

std::expected<DecodedImage, std::string> decode_image(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return std::unexpected("the file is empty");
  if (const auto declared = declared_image_size(bytes)) {
    const auto [w, h] = *declared;
    const bool too_big =
        w != 0 && h != 0 && (w > kMaxImagePixels || h > kMaxImagePixels || w * h > kMaxImagePixels);
    if (too_big) {
      return std::unexpected(fmt::format(
          "the image is {} × {} pixels; Kestrova opens images of at most {} pixels ({} × {})", w, h,
          kMaxImagePixels, kMaxImageSide, kMaxImageSide));
    }
  }
  try {
    const cv::Mat input(1, static_cast<int>(bytes.size()), CV_8U,
                        const_cast<std::uint8_t*>(bytes.data()));
    const cv::Mat decoded = cv::imdecode(input, cv::IMREAD_UNCHANGED);
    if (decoded.empty() || decoded.dims != 2) {
      return std::unexpected("not a readable image");
    }
    auto rgba = to_rgba8(decoded);
    if (!rgba) return std::unexpected(rgba.error());

    DecodedImage image;
    image.original_width = static_cast<std::uint32_t>(rgba->cols);
    image.original_height = static_cast<std::uint32_t>(rgba->rows);
    const auto [width, height] =
        fit_within(image.original_width, image.original_height, kMaxImageSide);
    if (!rgba->isContinuous()) *rgba = rgba->clone();
    image.width = width;
    image.height = height;
    image.rgba.assign(rgba->data, rgba->data + rgba->total() * rgba->elemSize());
    if (width != image.original_width || height != image.original_height) {
      auto fitted =
          downscale_4x8(image.rgba, image.original_width, image.original_height, width, height);
      if (!fitted) return std::unexpected(fitted.error());
      image.rgba = std::move(*fitted);
    }
    return image;
  } catch (const cv::Exception& e) {
    return std::unexpected(std::string("image decoder failed: ") + e.what());
  } catch (...) {
    return std::unexpected("out of memory");
  }
}

std::expected<DecodedImage, std::string> decode_image_file(const std::filesystem::path& path) {
  // Non-blocking, so that a FIFO without a writer is refused instead of waited for.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    return std::unexpected(fmt::format("{}: {}", path.string(),
                                       std::error_code(errno, std::generic_category()).message()));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    return std::unexpected(fmt::format("{}: {}", path.string(),
                                       std::error_code(errno, std::generic_category()).message()));
  }
  if (!S_ISREG(info.st_mode)) return std::unexpected(path.string() + " is not a regular file");
  std::vector<std::uint8_t> bytes;
  try {
    bytes.reserve(static_cast<std::size_t>(std::max<off_t>(info.st_size, 0)));
    std::uint8_t buffer[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) {
        bytes.insert(bytes.end(), buffer, buffer + n);
      } else if (n == 0) {
        break;
      } else if (errno != EINTR) {
        return std::unexpected(
            fmt::format("{}: the file could not be read: {}", path.string(),
                        std::error_code(errno, std::generic_category()).message()));
      }
    }
  } catch (const std::exception& e) {
    return std::unexpected(std::string("the file could not be read: ") + e.what());
  }
  return decode_image(bytes);
}

}  // namespace kestrova::media
