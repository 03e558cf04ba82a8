#include "media/image.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "media/image_header.hpp"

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

// The decoder library's limits, which it reads from its environment when it is loaded.
constexpr std::pair<const char*, std::uint64_t> kDecoderLimits[] = {
    {"OPENCV_IO_MAX_IMAGE_PIXELS", kMaxImagePixels},
    {"OPENCV_IO_MAX_IMAGE_WIDTH", kMaxImagePixels},
    {"OPENCV_IO_MAX_IMAGE_HEIGHT", kMaxImagePixels},
};

}  // namespace

void set_image_decoder_limits() {
  for (const auto& [name, limit] : kDecoderLimits) {
    if (const char* set = std::getenv(name)) {
      const std::string_view text(set);
      std::uint64_t value = 0;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (ec == std::errc() && end == text.data() + text.size() && value > 0 && value <= limit) {
        continue;
      }
    }
    ::setenv(name, std::to_string(limit).c_str(), 1);
  }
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
  const auto header = read_image_header(bytes);
  if (!header) return std::unexpected(header.error());
  const auto [w, h] = std::pair(header->width, header->height);
  if (w * h > kMaxImagePixels) {
    return std::unexpected(fmt::format(
        "the image is {} × {} pixels; Kestrova opens images of at most {} pixels ({} × {})", w, h,
        kMaxImagePixels, kMaxImageSide, kMaxImageSide));
  }
  if (header->piece_pixels > kMaxImagePixels) {
    return std::unexpected(fmt::format("the {} file declares a strip or tile of {} pixels",
                                       image_format_name(header->format), header->piece_pixels));
  }
  try {
    const cv::Mat input(1, static_cast<int>(bytes.size()), CV_8U,
                        const_cast<std::uint8_t*>(bytes.data()));
    const cv::Mat decoded = cv::imdecode(input, cv::IMREAD_UNCHANGED);
    if (decoded.empty() || decoded.dims != 2) {
      return std::unexpected("not a readable image");
    }
    const auto cols = static_cast<std::uint64_t>(decoded.cols);
    const auto rows = static_cast<std::uint64_t>(decoded.rows);
    // A TIFF whose orientation turns it a quarter comes out with its sides swapped.
    const bool turned = header->format == ImageFormat::Tiff && cols == h && rows == w;
    if ((cols != w || rows != h) && !turned) {
      return std::unexpected(
          fmt::format("the {} header declares {} × {} pixels but the picture holds {} × {}",
                      image_format_name(header->format), w, h, decoded.cols, decoded.rows));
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
    return std::unexpected(
        fmt::format("{}: the file could not be read: {}", path.string(), e.what()));
  }
  auto image = decode_image(bytes);
  if (!image) return std::unexpected(fmt::format("{}: {}", path.string(), image.error()));
  return image;
}

}  // namespace kestrova::media
