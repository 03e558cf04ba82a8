#include "media/ball/cache_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <spdlog/spdlog.h>

#include "project/atomic_file.hpp"

namespace kestrova::media::ball::cache_file {

namespace json = project::json;

namespace {

constexpr std::size_t kBufferSize = 8192;

struct Fd {
  int fd;
  ~Fd() { ::close(fd); }
};

}  // namespace

void warn_unreadable(const json::Error& error, const std::filesystem::path& path) {
  spdlog::warn("[kestrova_media::ball::cache] Ignoring an unreadable ball cache error={} path={}",
               error.text(), json::quote(path.string()));
}

std::expected<std::optional<json::Value>, MediaError> read_value(
    const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<json::Value>();
    return std::unexpected(MediaError::io(project::IoError::from_errno("open " + path.string())));
  }
  const Fd closer{fd};
  std::string text;
  char buffer[kBufferSize];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const auto error = project::IoError::from_errno("read " + path.string());
      warn_unreadable(json::Error{error.describe()}, path);
      return std::optional<json::Value>();
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  auto value = json::parse(text);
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
