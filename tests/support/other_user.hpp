// Runs a piece of a test as a user other than the owner of the files the test made, so that
// permission bits truly refuse what they refuse. A root test process drops to `nobody` in a forked
// child (root ignores permission bits); any other user stays itself, and a file it made with mode
// 0 is then as closed to it as another user's file.
#pragma once

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kestrova::test {

inline constexpr uid_t kNobody = 65534;

// Whether the tests run as root and so must drop privileges to meet a permission error.
inline bool running_as_root() {
  return ::geteuid() == 0;
}

// Hands `path` (and what lies below it) to the user that run_as_other_user runs as; nothing when
// that user is the test's own.
inline void give_to_other_user(const std::filesystem::path& path) {
  if (!running_as_root()) return;
  (void)::lchown(path.c_str(), kNobody, kNobody);
  std::error_code ec;
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(path, ec))) return;
  for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    (void)::lchown(it->path().c_str(), kNobody, kNobody);
  }
}

// The text `body` returns, computed in a forked child that runs as another user when the test is
// root; none when the child could not be run or did not finish normally. The child only computes:
// it must not touch the test framework.
inline std::optional<std::string> run_as_other_user(const std::function<std::string()>& body) {
  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    ::close(out[0]);
    if (running_as_root() &&
        (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
         ::setresuid(kNobody, kNobody, kNobody) != 0)) {
      ::_exit(2);
    }
    const std::string text = body();
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(out[1], text.data() + done, text.size() - done);
      if (n <= 0) ::_exit(3);
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return text;
}

}  // namespace kestrova::test
