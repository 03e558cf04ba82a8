#include "export/pending.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "media/process.hpp"
#include "media/text.hpp"
#include "project/atomic_file.hpp"
#include "project/uuid.hpp"

namespace kestrova::exporter {

namespace fs = std::filesystem;
using project::IoError;

namespace {

std::string extension_of(const fs::path& target, std::string_view fallback) {
  const std::string ext = target.extension().native();
  if (ext.size() <= 1) return std::string(fallback);
  const std::string bare = ext.substr(1);
  if (!media::is_utf8(bare)) return std::string(fallback);
  return bare;
}

bool no_hard_links(int e) {
  return e == EPERM || e == ENOTSUP || e == EOPNOTSUPP || e == ENOSYS;
}

// Writes every byte, through partial writes and interruptions.
bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

project::IoStatus copy_exclusive(const fs::path& temp, const fs::path& target) {
  const std::string what = "copy " + temp.string() + " to " + target.string();
  media::UniqueFd in(::open(temp.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return std::unexpected(IoError::from_errno(what));
  media::UniqueFd out(::open(target.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666));
  if (!out.valid()) return std::unexpected(IoError::from_errno(what));
  std::vector<char> buffer(1 << 20);
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (n > 0 && !write_all(out.get(), buffer.data(), static_cast<std::size_t>(n)))) {
      ok = false;
      break;
    }
    if (n == 0) break;
  }
  if (ok && ::fsync(out.get()) != 0) ok = false;
  if (ok && ::close(out.release()) != 0) ok = false;
  if (!ok) {
    auto error = IoError::from_errno(what);
    out.reset();
    // The target was created by this call, so it is ours to take away again.
    ::unlink(target.c_str());
    return std::unexpected(std::move(error));
  }
  return {};
}

}  // namespace

std::expected<PendingExport, IoError> PendingExport::create(const fs::path& target,
                                                            std::string_view default_extension) {
  const fs::path folder = target.parent_path();
  const fs::path temp = folder / (".kestrova-" + project::Uuid::new_v4().to_string() + "." +
                                  extension_of(target, default_extension));
  const int fd = ::open(temp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(IoError::from_errno("create " + temp.string()));
  ::close(fd);
  return PendingExport(temp);
}

PendingExport::PendingExport(PendingExport&& other) noexcept
    : path_(std::exchange(other.path_, {})) {}

PendingExport& PendingExport::operator=(PendingExport&& other) noexcept {
  if (this != &other) {
    if (!path_.empty()) ::unlink(path_.c_str());
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

PendingExport::~PendingExport() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

project::IoStatus commit_no_replace(const fs::path& temp, const fs::path& target,
                                    const LinkFn& link) {
  const int linked =
      link ? link(temp.c_str(), target.c_str()) : ::link(temp.c_str(), target.c_str());
  if (linked == 0) return {};
  const int e = errno;
  if (!no_hard_links(e)) {
    errno = e;
    return std::unexpected(IoError::from_errno("link " + temp.string() + " as " + target.string()));
  }
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
    return {};
  }
  if (errno == EEXIST) {
    return std::unexpected(
        IoError::from_errno("rename " + temp.string() + " to " + target.string()));
  }
  return copy_exclusive(temp, target);
}

std::size_t remove_stale_pending(const fs::path& folder, fs::file_time_type now,
                                 std::chrono::seconds min_age) {
  constexpr std::string_view kPrefix = ".kestrova-";
  constexpr std::size_t kUuidText = 36;
  const auto ours = [&](const std::string& name) {
    if (!name.starts_with(kPrefix) || name.size() <= kPrefix.size() + kUuidText ||
        name[kPrefix.size() + kUuidText] != '.') {
      return false;
    }
    const std::string_view text = std::string_view(name).substr(kPrefix.size(), kUuidText);
    const auto id = project::Uuid::parse(text);
    return id && id->to_string() == text;
  };
  return project::remove_old_files(folder, ours, now, min_age);
}

}  // namespace kestrova::exporter
