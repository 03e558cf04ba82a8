// Runs a piece of a test in a child process with little memory to spare: its address space may
// grow only by a given headroom beyond what the test process has mapped, so that a call that
// would allocate gigabytes fails there instead of passing on a machine with memory to spare.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace kestrova::test {

// The address space this process has mapped, in bytes (VmSize); 0 when /proc cannot tell.
inline std::uint64_t mapped_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmSize:")) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

// The exit status of a forked child; none when it did not exit by itself (a signal, or still
// running at `deadline`, when it is killed and reaped).
inline std::optional<int> exit_of_child(pid_t child, std::chrono::seconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (done < 0 || std::chrono::steady_clock::now() >= until) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

// The exit status of `body` run in a forked child limited to `headroom` more bytes of address
// space; none when the child did not exit by itself (a signal, or still running at `deadline`, a
// generous guard against a hang, when it is killed). `body` must not rely on other threads.
inline std::optional<int> run_in_limited_child(const std::function<int()>& body,
                                               std::uint64_t headroom,
                                               std::chrono::seconds deadline) {
  const std::uint64_t limit = mapped_bytes() + headroom;
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    const rlimit as{limit, limit};
    if (::setrlimit(RLIMIT_AS, &as) != 0) ::_exit(125);
    ::_exit(body());
  }
  return exit_of_child(child, deadline);
}

}  // namespace kestrova::test
