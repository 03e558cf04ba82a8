#include "media/image.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <iterator>
#include <system_error>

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

}  // namespace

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
  std::vector<std::uint8_t> bytes;
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(std::error_code(errno, std::generic_category()).message());
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return std::unexpected("the file could not be read");
  } catch (const std::exception& e) {
    return std::unexpected(std::string("the file could not be read: ") + e.what());
  }
  return decode_image(bytes);
}

}  // namespace kestrova::media
