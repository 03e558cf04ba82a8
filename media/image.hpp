// The one still-image decoder: any file OpenCV can read, at any depth and channel count, becomes
// 8-bit RGBA no larger than the largest texture side.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace kestrova::media {

// The largest side, in pixels, of a decoded image (and of a player frame).
inline constexpr std::uint32_t kMaxImageSide = 8192;

struct DecodedImage {
  std::vector<std::uint8_t> rgba;  // rows of width × 4 bytes, top to bottom, no padding
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t original_width = 0;  // the size stored in the file, before any downscale
  std::uint32_t original_height = 0;
};

// The failure is a short reason that each caller puts into its own message.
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
