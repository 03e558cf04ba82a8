#include "media/image.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "media/image_header.hpp"
#include "media/image_reduced.hpp"

namespace kestrova::media {

namespace {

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
    // Scaled straight into the result, so that no second copy of it is made.
    std::vector<std::uint8_t> scaled(std::size_t{new_width} * new_height * 4);
    cv::Mat fitted(static_cast<int>(new_height), static_cast<int>(new_width), CV_8UC4,
                   scaled.data());
    cv::resize(input, fitted, fitted.size(), 0, 0, cv::INTER_AREA);
    if (fitted.data != scaled.data()) return std::unexpected("image scaling failed");
    return scaled;
  } catch (const cv::Exception& e) {
    return std::unexpected(std::string("image scaling failed: ") + e.what());
  } catch (...) {
    return std::unexpected("out of memory");
  }
}

namespace {

// The decoders that hold a whole picture: one at a time in the process.
std::mutex& full_size_slot() {
  static std::mutex slot;
  return slot;
}

std::expected<ImageHeader, std::string> checked_header(const PictureSource& source) {
  if (source.size() == 0) return std::unexpected("the file is empty");
  auto header = read_image_header(source);
  if (!header) return std::unexpected(header.error());
  if (auto over = over_budget(*header)) return std::unexpected(*over);
  return header;
}

std::uint32_t pixel_at(const std::uint8_t* rgba, std::size_t index) {
  std::uint32_t pixel;
  std::memcpy(&pixel, rgba + index * 4, 4);
  return pixel;
}

void set_pixel(std::uint8_t* rgba, std::size_t index, std::uint32_t pixel) {
  std::memcpy(rgba + index * 4, &pixel, 4);
}

}  // namespace

void apply_orientation(std::vector<std::uint8_t>& rgba, std::uint32_t& width, std::uint32_t& height,
                       std::uint8_t orientation) {
  const std::size_t w = width;
  const std::size_t h = height;
  if (orientation < 2 || orientation > 8 || rgba.size() != w * h * 4) return;
  std::uint8_t* px = rgba.data();
  if (orientation == 2 || orientation == 3) {  // mirrored left to right (and, for 3, turned half)
    for (std::size_t y = 0; y < h; ++y) {
      for (std::size_t x = 0; x < w / 2; ++x) {
        const std::size_t a = y * w + x;
        const std::size_t b = y * w + (w - 1 - x);
        const std::uint32_t keep = pixel_at(px, a);
        set_pixel(px, a, pixel_at(px, b));
        set_pixel(px, b, keep);
      }
    }
  }
  if (orientation == 3 || orientation == 4) {  // upside down
    std::vector<std::uint8_t> row(w * 4);
    for (std::size_t y = 0; y < h / 2; ++y) {
      std::uint8_t* top = px + y * w * 4;
      std::uint8_t* bottom = px + (h - 1 - y) * w * 4;
      std::memcpy(row.data(), top, w * 4);
      std::memcpy(top, bottom, w * 4);
      std::memcpy(bottom, row.data(), w * 4);
    }
  }
  if (orientation <= 4) return;
  // Turned a quarter: the stored pixel (x, y) shows at (x', y') in a picture h wide and w high.
  std::vector<std::uint8_t> turned(rgba.size());
  constexpr std::size_t kBlock = 64;
  for (std::size_t y0 = 0; y0 < h; y0 += kBlock) {
    for (std::size_t x0 = 0; x0 < w; x0 += kBlock) {
      for (std::size_t y = y0; y < std::min(y0 + kBlock, h); ++y) {
        for (std::size_t x = x0; x < std::min(x0 + kBlock, w); ++x) {
          std::size_t tx = 0;
          std::size_t ty = 0;
          switch (orientation) {
            case 5:  // mirrored across the top-left to bottom-right diagonal
              tx = y, ty = x;
              break;
            case 6:  // turned a quarter clockwise
              tx = h - 1 - y, ty = x;
              break;
            case 7:  // mirrored across the other diagonal
              tx = h - 1 - y, ty = w - 1 - x;
              break;
            default:  // 8: turned a quarter anticlockwise
              tx = y, ty = w - 1 - x;
              break;
          }
          set_pixel(turned.data(), ty * h + tx, pixel_at(px, y * w + x));
        }
      }
    }
  }
  rgba = std::move(turned);
  std::swap(width, height);
}

namespace {

std::expected<DecodedImage, std::string> decode_fitted(const PictureSource& source,
                                                       std::uint32_t max_side, bool whole_slot) {
  const auto header = checked_header(source);
  if (!header) return std::unexpected(header.error());
  try {
    std::unique_lock<std::mutex> slot(full_size_slot(), std::defer_lock);
    if (whole_slot) slot.lock();
    const auto stored_width = static_cast<std::uint32_t>(header->width);
    const auto stored_height = static_cast<std::uint32_t>(header->height);
    const auto [width, height] = fit_within(stored_width, stored_height, max_side);
    // Scaling while reading keeps a sum of 32 bytes for each pixel of the result: when that would
    // take more than the whole picture at 8-bit RGBA (a picture scaled to the largest side), the
    // picture is read whole, one at a time, and scaled afterwards.
    const bool scale_after =
        (width != stored_width || height != stored_height) &&
        std::uint64_t{width} * height * 8 > std::uint64_t{stored_width} * stored_height;
    if (scale_after && !slot.owns_lock()) slot.lock();
    const std::uint32_t read_side = scale_after ? std::max(stored_width, stored_height) : max_side;
    auto streamed = decode_reduced(source, *header, read_side);
    if (!streamed) return std::unexpected(streamed.error());
    const auto [read_width, read_height] = fit_within(stored_width, stored_height, read_side);
    if (streamed->width != read_width || streamed->height != read_height ||
        streamed->rgba.size() != std::size_t{read_width} * read_height * 4) {
      return std::unexpected(
          fmt::format("the {} picture was read at another size than its "
                      "header declares",
                      image_format_name(header->format)));
    }
    DecodedImage image;
    image.rgba = std::move(streamed->rgba);
    image.width = read_width;
    image.height = read_height;
    if (scale_after) {
      auto fitted = downscale_4x8(image.rgba, read_width, read_height, width, height);
      if (!fitted) return std::unexpected(fitted.error());
      image.rgba = std::move(*fitted);
      image.width = width;
      image.height = height;
    }
    image.original_width = static_cast<std::uint32_t>(header->shown_width());
    image.original_height = static_cast<std::uint32_t>(header->shown_height());
    apply_orientation(image.rgba, image.width, image.height, header->orientation);
    return image;
  } catch (const cv::Exception& e) {
    return std::unexpected(std::string("image decoder failed: ") + e.what());
  } catch (const std::bad_alloc&) {
    return std::unexpected("out of memory");
  } catch (...) {
    return std::unexpected("image decoder failed");
  }
}

std::expected<DecodedImage, std::string> decode_file(const std::filesystem::path& path,
                                                     std::uint32_t max_side, bool whole_slot) {
  auto source = PictureSource::open_file(path);
  if (!source) return std::unexpected(source.error());
  auto image = decode_fitted(*source, max_side, whole_slot);
  if (!image) return std::unexpected(fmt::format("{}: {}", path.string(), image.error()));
  return image;
}

}  // namespace

std::optional<std::string> over_budget(const ImageHeader& header) {
  const std::uint64_t pixels = header.width * header.height;
  if (header.width > kMaxImagePixels || header.height > kMaxImagePixels ||
      pixels > kMaxImagePixels) {
    return fmt::format(
        "the image is {} × {} pixels; Kestrova opens images of at most {} pixels "
        "({} × {})",
        header.width, header.height, kMaxImagePixels, kMaxImageSide, kMaxImageSide);
  }
  if (header.width > kMaxImageLength || header.height > kMaxImageLength) {
    return fmt::format(
        "the image is {} × {} pixels; Kestrova opens images of at most {} pixels a side",
        header.width, header.height, kMaxImageLength);
  }
  if (header.decoded_bytes() > kMaxDecodedBytes) {
    return fmt::format(
        "the image is {} × {} pixels of {} samples of {} bits, {} MiB; Kestrova "
        "opens images of at most {} MiB of samples ({} × {} at four 16-bit samples)",
        header.width, header.height, header.channels, header.sample_bytes * 8,
        (header.decoded_bytes() + (1 << 20) - 1) >> 20, kMaxDecodedBytes >> 20, kMaxImageSide,
        kMaxImageSide);
  }
  if (header.piece_bytes > kMaxDecodedBytes) {
    return fmt::format(
        "the {} file needs {} MiB at once while it is decoded; Kestrova decodes pictures "
        "with at most {} MiB at once",
        image_format_name(header.format), (header.piece_bytes + (1 << 20) - 1) >> 20,
        kMaxDecodedBytes >> 20);
  }
  return std::nullopt;
}

std::expected<DecodedImage, std::string> decode_image(std::span<const std::uint8_t> bytes) {
  return decode_fitted(PictureSource::of_bytes(bytes), kMaxImageSide, true);
}

std::expected<DecodedImage, std::string> decode_image_reduced(std::span<const std::uint8_t> bytes,
                                                              std::uint32_t max_side) {
  return decode_fitted(PictureSource::of_bytes(bytes), std::max<std::uint32_t>(max_side, 1), false);
}

std::expected<DecodedImage, std::string> decode_image_file_reduced(
    const std::filesystem::path& path, std::uint32_t max_side) {
  return decode_file(path, std::max<std::uint32_t>(max_side, 1), false);
}

std::optional<ImageFormat> image_format_of_file(const std::filesystem::path& path) {
  const auto source = PictureSource::open_file(path);
  if (!source) return std::nullopt;
  std::array<std::uint8_t, 12> start{};
  const auto count =
      static_cast<std::size_t>(std::min<std::uint64_t>(start.size(), source->size()));
  if (!source->read(0, std::span(start.data(), count))) return std::nullopt;
  return image_format_of(std::span(start.data(), count));
}

std::expected<DecodedImage, std::string> decode_image_file(const std::filesystem::path& path) {
  return decode_file(path, kMaxImageSide, true);
}

}  // namespace kestrova::media
