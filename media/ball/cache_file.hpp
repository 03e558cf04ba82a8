// The one reader and writer of the ball engine's cache files (ball scans, refinements, device
// routes and the people cache). Every file holds one compact JSON value. Reading turns every kind
// of damage into a miss, so the caller computes the value again; writing publishes a complete file
// in one rename, so a reader sees either the old or the new file, never a mixture.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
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

// Arrays longer than this are held as their text while a file is read and read item by item into
// the file's type, so that reading a file costs its text, its typed value and one item at a time.
inline constexpr std::size_t kHeldArrayBytes = 64 * 1024;

// Reads the file at `path` and hands its one JSON value to `into`. Returns whether a value was
// read: false when the file or a folder on its way is missing (silently) or when it is unreadable:
// not a regular file (a FIFO, device, socket or folder, which is never waited for), larger than
// kMaxFileBytes, empty, not JSON, followed by anything but white space, nested deeper than 128
// levels, cut short by a read error, refused by `into`, or beyond the memory left (one warning
// "Ignoring an unreadable ball cache" with the error and the path). When `cancel` is set while the
// file is read, the result is a Cancelled error. Any other failure to open it is an Io error.
std::expected<bool, MediaError> read_with(
    const std::filesystem::path& path, const std::atomic<bool>* cancel,
    const std::function<project::json::Status(const project::json::Value&)>& into);

// Logs the warning of an unreadable cache file.
void warn_unreadable(const project::json::Error& error, const std::filesystem::path& path);

// The file's value read as T; a value of the wrong shape (a missing or repeated member, a null
// where a number belongs, an integer out of range) is unreadable too.
template <class T>
std::expected<std::optional<T>, MediaError> read(const std::filesystem::path& path,
                                                 const std::atomic<bool>* cancel = nullptr) {
  T out{};
  auto found = read_with(path, cancel, [&](const project::json::Value& value) {
    using project::json::from_json;
    return from_json(value, out);
  });
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return std::optional<T>();
  return std::optional<T>(std::move(out));
}

// `read` for one of several files tried in turn: a file that cannot be opened either (a permission
// refused, say) is logged like an unreadable one and is none, so the next one is tried. Only a
// cancel is an error.
template <class T>
std::expected<std::optional<T>, MediaError> read_entry(const std::filesystem::path& path,
                                                       const std::atomic<bool>* cancel) {
  auto got = read<T>(path, cancel);
  if (!got && !got.error().is_cancelled()) {
    warn_unreadable(project::json::Error{got.error().text()}, path);
    return std::optional<T>();
  }
  return got;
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
