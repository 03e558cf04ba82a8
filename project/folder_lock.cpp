#include "project/folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace kestrova::project {

namespace {

// Read access is all flock needs, so a lock file of another user that we may read still works.
// Never through a link; O_NONBLOCK so that a FIFO in its place cannot hold the open up.
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;

IoError error_of(int err, std::string context) {
  return IoError{std::error_code(err, std::generic_category()), std::move(context)};
}

}  // namespace

FolderLock::FolderLock(FolderLock&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}

FolderLock& FolderLock::operator=(FolderLock&& o) noexcept {
  if (this != &o) {
    release();
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

FolderLock::~FolderLock() {
  release();
}

void FolderLock::release() {
  if (fd_ >= 0) ::close(fd_);  // closing the only descriptor drops the lock
  fd_ = -1;
}

std::expected<FolderLock, IoError> FolderLock::try_acquire(const std::filesystem::path& root) {
  const std::filesystem::path file = root / kFolderLockName;
  const std::string name = file.string();
  int fd = ::open(file.c_str(), kOpenFlags);
  if (fd < 0 && errno == ENOENT) {
    // O_EXCL creates the file only where nothing is, not even a dangling link.
    fd = ::open(file.c_str(), kOpenFlags | O_CREAT | O_EXCL, 0666);
    if (fd < 0 && errno == EEXIST) fd = ::open(file.c_str(), kOpenFlags);  // made by another
  }
  if (fd < 0) return std::unexpected(IoError::from_errno("open " + name));

  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    IoError error = IoError::from_errno("stat " + name);
    ::close(fd);
    return std::unexpected(std::move(error));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(error_of(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, "open " + name));
  }
  int rc;
  while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (rc == 0) return FolderLock(fd);
  const int error = errno;
  ::close(fd);
  if (error == EWOULDBLOCK) return FolderLock();
  return std::unexpected(error_of(error, "lock " + name));
}

}  // namespace kestrova::project
