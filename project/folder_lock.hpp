// One writer per project folder: an exclusive advisory lock (flock) on a lock file inside the
// folder. The kernel drops the lock when its holder exits, however it exits, so a crash never
// leaves a folder locked. Two opens in one process exclude each other as well.
#pragma once

#include <expected>
#include <filesystem>

#include "project/atomic_file.hpp"

namespace kestrova::project {

// The lock file's name inside the project folder; it is never removed, only locked.
inline constexpr const char* kFolderLockName = ".kestrova.lock";

class FolderLock {
 public:
  FolderLock() = default;
  FolderLock(FolderLock&& o) noexcept;
  FolderLock& operator=(FolderLock&& o) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

  // Takes the lock of `root` (which must exist) without waiting. The lock file is opened for
  // reading only and never through a link; it is created only where no entry of its name is. A
  // lock that another holder has gives a FolderLock that does not hold it. The error is for a
  // lock file that cannot be used: a link (ELOOP), a folder (EISDIR), another kind of file that
  // is not a regular one (EINVAL), one that cannot be read or created, or a failed lock.
  static std::expected<FolderLock, IoError> try_acquire(const std::filesystem::path& root);

  bool held() const { return fd_ >= 0; }
  // Gives the lock up; nothing when none is held.
  void release();

 private:
  explicit FolderLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace kestrova::project
