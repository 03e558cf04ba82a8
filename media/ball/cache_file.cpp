#include "media/ball/cache_file.hpp"

#include <string>
#include <system_error>

#include <spdlog/spdlog.h>

#include "project/atomic_file.hpp"

namespace kestrova::media::ball::cache_file {

namespace json = project::json;

void warn_unreadable(const json::Error& error, const std::filesystem::path& path) {
  spdlog::warn("[kestrova_media::ball::cache] Ignoring an unreadable ball cache error={} path={}",
               error.text(), json::quote(path.string()));
}

std::expected<std::optional<json::Value>, MediaError> read_value(
    const std::filesystem::path& path) {
  auto text = project::read_file(path, kMaxFileBytes);
  if (!text) {
    const std::error_code code = text.error().code;
    if (code == std::errc::no_such_file_or_directory || code == std::errc::not_a_directory) {
      return std::optional<json::Value>();
    }
    // Not a regular file (a FIFO, a device, a socket, a folder), too large, or a read that failed
    // midway: the same as a damaged file.
    if (code == std::errc::invalid_argument || code == std::errc::no_such_device_or_address ||
        code == std::errc::is_a_directory || code == std::errc::file_too_large ||
        code == std::errc::io_error) {
      warn_unreadable(json::Error{text.error().describe()}, path);
      return std::optional<json::Value>();
    }
    return std::unexpected(MediaError::io(std::move(text.error())));
  }
  auto value = json::parse(*text);
  if (!value) {
    warn_unreadable(value.error(), path);
    return std::optional<json::Value>();
  }
  return std::optional<json::Value>(std::move(*value));
}

std::expected<void, MediaError> write_value(const std::filesystem::path& path,
                                            const json::Value& value) {
  if (auto made = project::create_dirs(path.parent_path()); !made) {
    return std::unexpected(MediaError::io(made.error()));
  }
  const std::string bytes = json::write(value, {json::Layout::Compact, json::NonFinite::Null});
  project::AtomicWrite how;
  how.temp = project::TempName::around_uuid(path.stem().string() + ".", ".tmp");
  how.commit = project::Commit::Replace;
  how.sync = false;
  if (auto written = project::write_file_atomic(path, bytes, how); !written) {
    return std::unexpected(MediaError::io(written.error()));
  }
  return {};
}

}  // namespace kestrova::media::ball::cache_file
