#include "project/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <spdlog/spdlog.h>

#include "project/uuid.hpp"

namespace kestrova::project {

namespace {

constexpr std::size_t kMaxChunk = std::size_t{1} << 30;

IoError error_of(int err, std::string context) {
  return IoError{std::error_code(err, std::generic_category()), std::move(context)};
}

bool is_folder(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

IoStatus write_all(int fd, std::string_view bytes, const std::filesystem::path& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), std::min(bytes.size(), kMaxChunk));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno("write " + path.string()));
    }
    // A regular file never accepts nothing without an error; do not spin if one does.
    if (n == 0) return std::unexpected(error_of(EIO, "write " + path.string()));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

IoStatus sync_file(int fd, const std::filesystem::path& path) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return std::unexpected(IoError::from_errno("sync " + path.string()));
  }
  return {};
}

// Linux releases the descriptor even when close reports EINTR, so it is never retried and EINTR
// does not count as a failure; any other error (a deferred write error) does.
IoStatus close_file(int fd, const std::filesystem::path& path) {
  if (::close(fd) != 0 && errno != EINTR) {
    return std::unexpected(IoError::from_errno("close " + path.string()));
  }
  return {};
}

}  // namespace

std::string IoError::describe() const {
  return context.empty() ? text() : context + ": " + text();
}

IoError IoError::from_errno(std::string context) {
  return error_of(errno, std::move(context));
}

std::string TempName::resolve() const {
  if (!name.empty()) return name;
  return prefix + Uuid::new_v4().to_string() + suffix;
}

IoStatus write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                           const AtomicWrite& how) {
  const std::filesystem::path temp = target.parent_path() / how.temp.resolve();

  const int fd = ::open(temp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(IoError::from_errno("create " + temp.string()));

  // From here on the temporary name is ours and goes away on every path.
  auto written = write_all(fd, bytes, temp);
  if (written && how.sync) written = sync_file(fd, temp);
  const auto closed = close_file(fd, temp);
  if (written && !closed) written = closed;

  if (written) {
    if (how.commit == Commit::Replace) {
      if (::rename(temp.c_str(), target.c_str()) != 0) {
        written = std::unexpected(
            IoError::from_errno("rename " + temp.string() + " to " + target.string()));
      }
    } else if (::link(temp.c_str(), target.c_str()) != 0) {
      written =
          std::unexpected(IoError::from_errno("link " + temp.string() + " as " + target.string()));
    }
  }
  // After a successful rename the name is gone already; after a link the data stay reachable as
  // the target. Errors here change nothing for the caller.
  if (!written || how.commit == Commit::NoReplace) ::unlink(temp.c_str());
  return written;
}

std::expected<std::string, IoError> read_file(const std::filesystem::path& path,
                                              std::uint64_t max_bytes,
                                              const std::atomic<bool>* cancel) {
  // Opened without waiting, so that a FIFO without a writer cannot hold the open up; only a
  // regular file is read, then with blocking reads again.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(IoError::from_errno("open " + path.string()));
  const auto fail = [&](IoError error) {
    ::close(fd);
    return std::unexpected(std::move(error));
  };
  const auto too_large = [&] {
    return fail(error_of(
        EFBIG, "read " + path.string() + ": more than " + std::to_string(max_bytes) + " bytes"));
  };

  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(IoError::from_errno("stat " + path.string()));
  if (!S_ISREG(st.st_mode)) {
    return fail(error_of(S_ISDIR(st.st_mode) ? EISDIR : EINVAL,
                         "open " + path.string() + ": not a regular file"));
  }
  if (st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) > max_bytes) return too_large();
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  // A file may grow while it is read, and some (under /proc) report no size at all.
  char buffer[65536];
  for (;;) {
    if (cancel && cancel->load()) {
      return fail(error_of(ECANCELED, "read " + path.string() + ": cancelled"));
    }
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(IoError::from_errno("read " + path.string()));
    }
    if (n == 0) break;
    if (static_cast<std::uint64_t>(n) > max_bytes - out.size()) return too_large();
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

IoStatus create_dirs(const std::filesystem::path& path) {
  if (path.empty()) return {};
  const auto failure = [&](int err) {
    return std::unexpected(error_of(err, "create folder " + path.string()));
  };
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  int err = errno;
  if (err == EEXIST) return is_folder(path) ? IoStatus{} : failure(EEXIST);
  if (err != ENOENT) return failure(err);

  const std::filesystem::path parent = path.parent_path();
  if (parent.empty() || parent.native().size() >= path.native().size()) return failure(err);
  if (auto made = create_dirs(parent); !made) return made;

  if (::mkdir(path.c_str(), 0777) == 0) return {};
  err = errno;
  // Another writer may have created it in the meantime.
  if (err == EEXIST && is_folder(path)) return {};
  return failure(err);
}

std::size_t remove_old_files(const std::filesystem::path& folder,
                             const std::function<bool(const std::string& name)>& ours,
                             std::filesystem::file_time_type now, std::chrono::seconds min_age) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec);
  if (ec) return 0;
  std::size_t removed = 0;
  for (const fs::directory_entry& entry : it) {
    if (!ours(entry.path().filename().string())) continue;
    std::error_code entry_ec;
    if (!entry.is_regular_file(entry_ec) || entry.is_symlink(entry_ec)) continue;
    const auto written = entry.last_write_time(entry_ec);
    if (entry_ec || now - written <= min_age) continue;
    if (fs::remove(entry.path(), entry_ec)) {
      ++removed;
    } else if (entry_ec) {
      spdlog::warn("Could not remove the old file {}: {}", entry.path().string(),
                   entry_ec.message());
    }
  }
  return removed;
}

}  // namespace kestrova::project
