// The one still-image decoder: a PNG, JPEG, BMP, WebP, TIFF or PNM file whose header passes the
// header check (image_header.hpp), at any depth and channel count, becomes 8-bit RGBA no larger
// than the largest texture side.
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

// Sets the decoder library's own limits on a picture's pixels and sides to the same budget, as a
// second guard behind the header check. The library reads them from the environment when it is
// loaded, which the programs do at its first use (cmake/LazyLibraries.cmake): call this first
// thing in main, before any other thread starts. A stricter limit the user set is kept; a looser
// or unreadable one is replaced.
void set_image_decoder_limits();

struct DecodedImage {
  std::vector<std::uint8_t> rgba;  // rows of width × 4 bytes, top to bottom, no padding
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t original_width = 0;  // the size stored in the file, before any downscale
  std::uint32_t original_height = 0;
};

// The failure is a short reason that each caller puts into its own message; decode_image_file's
// begins with the file's path. A file whose header the check refuses, or whose header declares
// more than kMaxImagePixels, never reaches the decoder; a picture the decoder reads at another
// size than its header declared is refused too (but for a TIFF turned a quarter by its
// orientation, which comes out with its sides swapped). The file is read only when it is a regular
// file (a FIFO or device is refused with its path, without waiting).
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
