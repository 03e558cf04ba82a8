// The one reader and writer of the ball engine's cache files (ball scans, refinements, device
// routes and the people cache). Every file holds one compact JSON value. Reading turns every kind
// of damage into a miss, so the caller computes the value again; writing publishes a complete file
// in one rename, so a reader sees either the old or the new file, never a mixture.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <utility>

#include "media/error.hpp"
#include "project/json.hpp"

namespace kestrova::media::ball::cache_file {

// The largest cache file that is read. The largest this program writes for a two-hour match at
// 60 fps are about 3.2 GB, the analysis of one uncut shot with 25 players in every frame (7.3 KB
// a frame), and 1.4 GB, the ball scan of the whole match (3.3 KB a frame with 12 candidates and
// 30 people); anything beyond is not one of its files.
inline constexpr std::uint64_t kMaxFileBytes = std::uint64_t{8} << 30;

// The one JSON value of the file at `path`. None when the file or a folder on its way is missing
// (silently) or when it is unreadable: not a regular file (a FIFO, device, socket or folder, which
// is never waited for), larger than kMaxFileBytes, empty, not JSON, followed by anything but white
// space, nested deeper than 128 levels, or cut short by a read error (one warning "Ignoring an
// unreadable ball cache" with the error and the path). Any other failure to open it is an Io error.
std::expected<std::optional<project::json::Value>, MediaError> read_value(
    const std::filesystem::path& path);

// Logs the warning of an unreadable cache file.
void warn_unreadable(const project::json::Error& error, const std::filesystem::path& path);

// The file's value read as T; a value of the wrong shape (a missing or repeated member, a null
// where a number belongs, an integer out of range) is unreadable too.
template <class T>
std::expected<std::optional<T>, MediaError> read(const std::filesystem::path& path) {
  auto value = read_value(path);
  if (!value) return std::unexpected(std::move(value.error()));
  if (!*value) return std::optional<T>();
  T out{};
  if (auto status = from_json(**value, out); !status) {
    warn_unreadable(status.error(), path);
    return std::optional<T>();
  }
  return std::optional<T>(std::move(out));
}

// Writes `value` (compact; a non-finite float becomes null) as the file at `path`: creates the
// missing folders, writes the temporary file "{stem}.{uuid}.tmp" beside it and renames it over the
// target. On failure the temporary file is gone and an older target is untouched. Not synced.
std::expected<void, MediaError> write_value(const std::filesystem::path& path,
                                            const project::json::Value& value);

template <class T>
std::expected<void, MediaError> write(const std::filesystem::path& path, const T& value) {
  using project::json::to_json;
  return write_value(path, to_json(value));
}

}  // namespace kestrova::media::ball::cache_file
