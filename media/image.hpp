// The one still-image decoder: any file OpenCV can read, at any depth and channel count, becomes
// 8-bit RGBA no larger than the largest texture side.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kestrova::media {

// The largest side, in pixels, of a decoded image (and of a player frame).
inline constexpr std::uint32_t kMaxImageSide = 8192;
// The most pixels an image may declare: decoding allocates its full size before it is scaled
// down, so larger images are refused on their header alone.
inline constexpr std::uint64_t kMaxImagePixels = std::uint64_t{kMaxImageSide} * kMaxImageSide;

// The width and height an image file's header declares, for PNG, JPEG, BMP, WebP, TIFF and the
// PNM family; none for other formats or a header too short to tell.
std::optional<std::pair<std::uint64_t, std::uint64_t>> declared_image_size(
    std::span<const std::uint8_t> bytes);

struct DecodedImage {
  std::vector<std::uint8_t> rgba;  // rows of width × 4 bytes, top to bottom, no padding
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t original_width = 0;  // the size stored in the file, before any downscale
  std::uint32_t original_height = 0;
};

// The failure is a short reason that each caller puts into its own message. An image whose header
// declares more than kMaxImagePixels is refused before decoding; the file is read only when it is
// a regular file (a FIFO or device is refused with its path, without waiting).
std::expected<DecodedImage, std::string> decode_image(std::span<const std::uint8_t> bytes);
std::expected<DecodedImage, std::string> decode_image_file(const std::filesystem::path& path);

// The size that fits within max_side × max_side with the aspect kept (each side at least 1);
// the size itself when it already fits.
std::pair<std::uint32_t, std::uint32_t> fit_within(std::uint32_t width, std::uint32_t height,
                                                   std::uint32_t max_side);

// Four-byte pixels (any channel order) scaled down by area averaging from width × height to
// new_width × new_height; `pixels` holds exactly 4 × width × height bytes.
std::expected<std::vector<std::uint8_t>, std::string> downscale_4x8(
    std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
    std::uint32_t new_width, std::uint32_t new_height);

}  // namespace kestrova::media
