// Runs a piece of a test in a child process in which a folder is a small disk, so that writing
// into it fails as on a full disk.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/limited_child.hpp"

namespace kestrova::test {

namespace small_disk_detail {

inline bool write_text(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written;
}

// Mounts a tmpfs of `bytes` on `folder`, seen by this process and its children only.
inline bool mount_small_tmpfs(const std::filesystem::path& folder, std::uint64_t bytes) {
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWNS) != 0) {
    // Unprivileged: become root of a user namespace of our own first.
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    write_text("/proc/self/setgroups", "deny");
    if (!write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      return false;
    }
  }
  // Nothing mounted here may reach the other namespaces.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  const std::string options = "size=" + std::to_string(bytes);
  return ::mount("kestrova-small-disk", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

}  // namespace small_disk_detail

// The exit status of `body`, run in a forked child in which `folder` (made here) is a tmpfs of
// `bytes` in a mount namespace of the child's own; where no tmpfs can be mounted, no file the
// child or its children write may grow beyond `bytes` instead (SIGXFSZ ignored, so that such a
// write fails with EFBIG). `body` is told which: true for the tmpfs. None when the child did not
// exit by itself before `deadline` (a generous guard against a hang; it is killed then).
// `body` must not rely on other threads of the test.
inline std::optional<int> run_with_small_disk(const std::filesystem::path& folder,
                                              std::uint64_t bytes,
                                              const std::function<int(bool tmpfs)>& body,
                                              std::chrono::seconds deadline) {
  std::filesystem::create_directories(folder);
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    const bool tmpfs = small_disk_detail::mount_small_tmpfs(folder, bytes);
    if (!tmpfs) {
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit size{bytes, bytes};
      if (::setrlimit(RLIMIT_FSIZE, &size) != 0) ::_exit(125);
    }
    ::_exit(body(tmpfs));
  }
  return exit_of_child(child, deadline);
}

}  // namespace kestrova::test
