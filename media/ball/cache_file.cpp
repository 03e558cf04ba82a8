#include "media/ball/cache_file.hpp"

#include <memory>
#include <new>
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

std::expected<bool, MediaError> read_with(
    const std::filesystem::path& path, const std::atomic<bool>* cancel,
    const std::function<json::Status(const json::Value&)>& into) {
  const auto cancelled = [&] { return cancel != nullptr && cancel->load(); };
  try {
    auto text = project::read_file(path, kMaxFileBytes, cancel);
    if (!text) {
      const std::error_code code = text.error().code;
      if (code == std::errc::no_such_file_or_directory || code == std::errc::not_a_directory) {
        return false;
      }
      if (code == std::errc::operation_canceled) return std::unexpected(MediaError::cancelled());
      // Not a regular file (a FIFO, a device, a socket, a folder), too large, or a read that
      // failed midway: the same as a damaged file.
      if (code == std::errc::invalid_argument || code == std::errc::no_such_device_or_address ||
          code == std::errc::is_a_directory || code == std::errc::file_too_large ||
          code == std::errc::io_error) {
        warn_unreadable(json::Error{text.error().describe()}, path);
        return false;
      }
      return std::unexpected(MediaError::io(std::move(text.error())));
    }
    auto shared = std::make_shared<const std::string>(std::move(*text));
    json::ParseOptions options;
    options.held_array_bytes = kHeldArrayBytes;
    options.cancel = cancel;
    auto value = json::parse_held(std::move(shared), options);
    if (!value) {
      if (cancelled()) return std::unexpected(MediaError::cancelled());
      warn_unreadable(value.error(), path);
      return false;
    }
    if (auto status = into(*value); !status) {
      if (cancelled()) return std::unexpected(MediaError::cancelled());
      warn_unreadable(status.error(), path);
      return false;
    }
    return true;
  } catch (const std::bad_alloc&) {
    warn_unreadable(json::Error{"out of memory"}, path);
    return false;
  }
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
