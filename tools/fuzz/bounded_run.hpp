// Runs one input's work in a forked child whose address space may grow by no more than a bound
// beyond what this process has mapped, and says whether the run is a finding: an allocation that
// failed (a text naming it, or std::bad_alloc), a signal, a time-out, an exit before the work
// ended, or a peak above the bound. The child measures its own peak (VmPeak, which starts at the
// mapped size when it is forked) and sends it back through a pipe, also from a crash handler; the
// parent reads it from /proc before it kills a child that ran out of time. An executable that links
// failed_allocations.cpp also sees the allocations that failed and were swallowed on the way.
#pragma once

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <functional>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

// Defined by failed_allocations.cpp where it is linked: how many allocations of this process
// failed, and the largest of them in bytes.
extern "C" [[gnu::weak]] void kestrova_fuzz_failed_allocations(std::uint64_t* count,
                                                               std::uint64_t* largest);

namespace kestrova::fuzz {

// 512 MiB of samples at the decoded depth, 256 MiB of the same picture as 8-bit RGBA, and 64 MiB
// for everything else.
inline constexpr std::uint64_t kDefaultBound = std::uint64_t{832} << 20;

struct RunLimits {
  std::uint64_t bound = kDefaultBound;
  std::chrono::milliseconds timeout{5000};
};

enum class Finding {
  None,
  AllocationFailed,  // a text naming an allocation that failed, or std::bad_alloc
  Threw,             // another exception left the work
  Signal,            // killed or crashed
  TimedOut,
  ExitedEarly,  // the child exited inside the work (a library that calls exit) or failed to start
  OverBound,    // the address space grew by more than the bound
};

struct RunResult {
  Finding finding = Finding::None;
  std::string text;  // what the work returned, then what the child wrote to stderr
  std::optional<std::uint64_t> growth;  // peak minus the mapped size at the fork, when known
  int status = 0;                       // the signal, or the exit status
  double seconds = 0;
};

inline std::string_view finding_name(Finding finding) {
  switch (finding) {
    case Finding::None:
      return "none";
    case Finding::AllocationFailed:
      return "allocation-failed";
    case Finding::Threw:
      return "threw";
    case Finding::Signal:
      return "signal";
    case Finding::TimedOut:
      return "timeout";
    case Finding::ExitedEarly:
      return "exited";
    case Finding::OverBound:
      return "over-bound";
  }
  return "unknown";
}

// Whether a decoder's message names an allocation that failed: OpenCV's "Failed to allocate",
// std::bad_alloc, and the wordings of the image libraries (libpng, libjpeg, libtiff, libwebp).
inline bool names_allocation_failure(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) {
    c = c == '_' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  static constexpr std::string_view kWordings[] = {
      "out of memory",     "failed to allocate", "bad alloc",          "insufficient memory",
      "cannot allocate",   "can't allocate",     "unable to allocate", "not enough memory",
      "allocation failed", "memory allocation",  "no space for",
  };
  return std::ranges::any_of(
      kWordings, [&](std::string_view w) { return folded.find(w) != std::string::npos; });
}

namespace run_detail {

// A line of /proc/<pid>/status in bytes, e.g. "VmSize:" or "VmPeak:".
inline std::optional<std::uint64_t> status_bytes(std::string_view status, std::string_view key) {
  const std::size_t at = status.rfind(key);
  if (at == std::string_view::npos) return std::nullopt;
  std::uint64_t kib = 0;
  bool digits = false;
  for (std::size_t i = at + key.size(); i < status.size() && status[i] != '\n'; ++i) {
    if (std::isdigit(static_cast<unsigned char>(status[i]))) {
      kib = kib * 10 + static_cast<std::uint64_t>(status[i] - '0');
      digits = true;
    } else if (digits) {
      break;
    }
  }
  if (!digits) return std::nullopt;
  return kib * 1024;
}

inline std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Written by the child after its work, or from a crash handler: a mark, then its status file.
inline constexpr char kStatusMark = '\x01';
inline int g_report_fd = -1;

inline void send_status() {
  static char buffer[8192];
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ssize_t size = 0;
  for (ssize_t n; (n = ::read(fd, buffer + size, sizeof buffer - size)) > 0;) size += n;
  ::close(fd);
  if (kestrova_fuzz_failed_allocations != nullptr) {
    std::uint64_t failed = 0, largest = 0;
    kestrova_fuzz_failed_allocations(&failed, &largest);
    if (failed != 0) {
      // Written as /proc writes its lines, in kB, so that status_bytes reads it.
      static constexpr char kKey[] = "FailedAllocation:\t";
      for (char c : kKey) {
        if (c != 0 && size < static_cast<ssize_t>(sizeof buffer)) buffer[size++] = c;
      }
      char digits[24];
      int n = 0;
      for (std::uint64_t v = (largest + 1023) / 1024; n == 0 || v != 0; v /= 10) {
        digits[n++] = static_cast<char>('0' + v % 10);
      }
      while (n > 0 && size < static_cast<ssize_t>(sizeof buffer) - 4) buffer[size++] = digits[--n];
      for (char c : {' ', 'k', 'B', '\n'}) buffer[size++] = c;
    }
  }
  if (::write(g_report_fd, &kStatusMark, 1) != 1) return;
  for (ssize_t sent = 0, n; sent < size; sent += n) {
    if ((n = ::write(g_report_fd, buffer + sent, size - sent)) <= 0) return;
  }
}

inline void on_crash(int signal) {
  send_status();
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

[[noreturn]] inline void run_child(const std::function<std::string()>& work, std::uint64_t limit,
                                   int report_fd, int error_fd) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  ::dup2(error_fd, STDERR_FILENO);
  g_report_fd = report_fd;
  // One malloc arena, so that threads the work starts do not reserve 64 MiB of address space each.
  ::mallopt(M_ARENA_MAX, 1);
  const rlimit as{limit, limit};
  if (::setrlimit(RLIMIT_AS, &as) != 0) ::_exit(125);
  // Handlers run on their own stack, so that a stack overflow is reported too.
  static std::array<char, 1 << 16> alternate;
  const stack_t stack{alternate.data(), 0, alternate.size()};
  ::sigaltstack(&stack, nullptr);
  struct sigaction crash {};
  crash.sa_handler = on_crash;
  crash.sa_flags = SA_ONSTACK | SA_RESETHAND;
  for (int signal : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL})
    ::sigaction(signal, &crash, nullptr);
  std::string text;
  try {
    text = work();
  } catch (const std::bad_alloc& e) {
    text = std::string("std::bad_alloc: ") + e.what();
  } catch (const std::exception& e) {
    text = std::string("exception: ") + e.what();
    (void)!::write(report_fd, "\x02", 1);
  } catch (...) {
    text = "an exception of unknown type";
    (void)!::write(report_fd, "\x02", 1);
  }
  for (std::size_t sent = 0; sent < text.size();) {
    const ssize_t n = ::write(report_fd, text.data() + sent, text.size() - sent);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  send_status();
  ::_exit(0);
}

}  // namespace run_detail

// The address space this process has mapped, in bytes (VmSize); 0 when /proc cannot tell.
inline std::uint64_t mapped_bytes() {
  return run_detail::status_bytes(run_detail::read_text("/proc/self/status"), "VmSize:")
      .value_or(0);
}

// Runs `work` in a forked child under the limits and returns what it found. `work` returns a text
// describing its result (an error text is searched for allocation failures) and must not rely on
// threads of this process, which the child does not have. At most 64 KiB of the child's stderr is
// kept.
inline RunResult run_bounded(const std::function<std::string()>& work, const RunLimits& limits) {
  using namespace run_detail;
  RunResult result;
  int report[2], errors[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return {Finding::ExitedEarly, "pipe failed", {}, -1, 0};
  if (::pipe2(errors, O_CLOEXEC) != 0) {
    ::close(report[0]);
    ::close(report[1]);
    return {Finding::ExitedEarly, "pipe failed", {}, -1, 0};
  }
  std::fflush(nullptr);
  const std::uint64_t baseline = mapped_bytes();
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    ::close(errors[0]);
    run_child(work, baseline + limits.bound, report[1], errors[1]);
  }
  ::close(report[1]);
  ::close(errors[1]);
  if (child < 0) {
    ::close(report[0]);
    ::close(errors[0]);
    return {Finding::ExitedEarly, "fork failed", {}, -1, 0};
  }

  std::string reported, printed;
  bool timed_out = false;
  std::optional<std::uint64_t> peak_at_kill;
  pollfd fds[2] = {{report[0], POLLIN, 0}, {errors[0], POLLIN, 0}};
  const auto until = start + limits.timeout;
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      peak_at_kill =
          status_bytes(read_text("/proc/" + std::to_string(child) + "/status"), "VmPeak:");
      ::kill(child, SIGKILL);
      break;
    }
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        continue;
      }
      std::string& into = i == 0 ? reported : printed;
      if (i == 0 || into.size() < (64u << 10)) into.append(buffer, static_cast<std::size_t>(n));
    }
  }
  for (const pollfd& p : fds) {
    if (p.fd >= 0) ::close(p.fd);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  const std::size_t mark = reported.find(kStatusMark);
  const bool threw = reported.starts_with('\x02');
  result.text = reported.substr(
      threw ? 1 : 0, mark == std::string::npos ? std::string::npos : mark - (threw ? 1 : 0));
  if (!printed.empty()) result.text += (result.text.empty() ? "" : "\n") + printed;
  const auto peak = mark == std::string::npos
                        ? peak_at_kill
                        : status_bytes(std::string_view(reported).substr(mark), "VmPeak:");
  if (peak) result.growth = *peak > baseline ? *peak - baseline : 0;
  if (mark != std::string::npos) {
    if (const auto failed =
            status_bytes(std::string_view(reported).substr(mark), "FailedAllocation:")) {
      if (!result.text.empty()) result.text += '\n';
      result.text += "failed to allocate " + std::to_string(*failed) + " bytes";
    }
  }

  if (timed_out) {
    result.finding = Finding::TimedOut;
  } else if (WIFSIGNALED(status)) {
    result.finding = Finding::Signal;
    result.status = WTERMSIG(status);
  } else if (WEXITSTATUS(status) != 0 || mark == std::string::npos) {
    result.finding = Finding::ExitedEarly;
    result.status = WEXITSTATUS(status);
  } else if (names_allocation_failure(result.text)) {
    result.finding = Finding::AllocationFailed;
  } else if (threw) {
    result.finding = Finding::Threw;
  } else if (result.growth && *result.growth > limits.bound) {
    result.finding = Finding::OverBound;
  }
  return result;
}

}  // namespace kestrova::fuzz
