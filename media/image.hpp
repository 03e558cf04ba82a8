// The one still-image decoder: a PNG, JPEG or WebP file whose header passes the header check
// (image_header.hpp), at any depth and channel count, becomes 8-bit RGBA no larger than the
// largest texture side. Other picture formats (BMP, TIFF, PNM), whatever their name, are refused.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "media/image_header.hpp"

namespace kestrova::media {

// The largest side, in pixels, of a decoded image (and of a player frame).
inline constexpr std::uint32_t kMaxImageSide = 8192;
// The most pixels an image may declare, so that its 8-bit RGBA takes at most 256 MiB; larger
// images are refused on their header alone.
inline constexpr std::uint64_t kMaxImagePixels = std::uint64_t{kMaxImageSide} * kMaxImageSide;

// The longest side a picture may declare (JPEG's own limit). A reduced read keeps a row and a
// table entry per column, so a picture far longer than it is tall must not cost what its pixel
// count allows in one row.
inline constexpr std::uint32_t kMaxImageLength = 65'535;

// The most bytes a picture's samples may take at the depth the decoder gives them: an 8192 × 8192
// picture of four 16-bit samples. The same budget holds for each piece the decoder fills at once.
inline constexpr std::uint64_t kMaxDecodedBytes = std::uint64_t{512} << 20;

// Why a picture whose header reads `header` is not decoded: more than kMaxImagePixels pixels or
// kMaxImageLength a side, or samples or a piece over kMaxDecodedBytes; none when it is within the
// budget.
std::optional<std::string> over_budget(const ImageHeader& header);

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
  // The picture's full size as shown (its orientation applied), before any downscale.
  std::uint32_t original_width = 0;
  std::uint32_t original_height = 0;
};

// A picture at its full size (no larger than kMaxImageSide on a side), turned and mirrored by the
// orientation it carries so that it shows as a photo viewer shows it. The failure is a short
// reason that each caller puts into its own message; decode_image_file's begins with the file's
// path. A file whose header the check refuses, that is no still (not_a_still), or that is
// over_budget, never reaches a decoder; a picture the decoder reads at another size than its
// header declared is refused too. Memory: the picture once as 8-bit RGBA (twice while it is turned
// a quarter; a lossless WebP also once inside libwebp); the file is read a piece at a time as it
// is decoded, never whole, and PNG chunks the decoder does not use are passed over unread. One
// full-size picture is decoded at a time in the process; others wait. The file is read only when
// it is a regular file (a FIFO or device is refused with its path, without waiting).
std::expected<DecodedImage, std::string> decode_image(std::span<const std::uint8_t> bytes);
std::expected<DecodedImage, std::string> decode_image_file(const std::filesystem::path& path);

// The same picture scaled down while it is read, to fit within max_side × max_side: for thumbnails
// and for checking a picture and reading its size. Every pixel is decoded, so a damaged picture
// is refused as decode_image refuses it; original_width and original_height are the full size as
// shown. Memory: the reduced picture and a piece of the file's rows at a time (a lossless WebP is
// held whole inside libwebp while it is decoded).
std::expected<DecodedImage, std::string> decode_image_reduced(std::span<const std::uint8_t> bytes,
                                                              std::uint32_t max_side);
std::expected<DecodedImage, std::string> decode_image_file_reduced(
    const std::filesystem::path& path, std::uint32_t max_side);

// The picture format a file's first bytes announce; none for any other file and for a file that
// cannot be read (or is not a regular file).
std::optional<ImageFormat> image_format_of_file(const std::filesystem::path& path);

// The largest side of a thumbnail: the media panel and the sheets show pictures a few dozen
// points wide.
inline constexpr std::uint32_t kThumbnailSide = 256;

// Turns and mirrors 8-bit RGBA pixels (width × height, rows top to bottom) from the way they are
// stored to the way an EXIF orientation (1 to 8) says they show; for 5 to 8 the sides swap.
// Other values leave the pixels as they are.
void apply_orientation(std::vector<std::uint8_t>& rgba, std::uint32_t& width, std::uint32_t& height,
                       std::uint8_t orientation);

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
