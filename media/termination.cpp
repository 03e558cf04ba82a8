#include "media/termination.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include <spdlog/spdlog.h>

namespace kestrova::media {

namespace {

std::atomic<bool> g_requested{false};
std::atomic<int> g_signal{0};
std::mutex g_handler_mutex;
std::function<void()> g_handler;

sigset_t termination_set() {
  sigset_t set;
  ::sigemptyset(&set);
  ::sigaddset(&set, SIGINT);
  ::sigaddset(&set, SIGTERM);
  ::sigaddset(&set, SIGHUP);
  return set;
}

void watch(sigset_t set, SecondSignal second) {
  for (;;) {
    int received = 0;
    if (const int rc = ::sigwait(&set, &received); rc != 0) {
      if (rc == EINTR) continue;
      spdlog::error("Waiting for termination signals failed: {}", std::strerror(rc));
      return;
    }
    int expected = 0;
    if (!g_signal.compare_exchange_strong(expected, received)) {
      // The run did not stop quickly enough for the user.
      if (second == SecondSignal::EndsProcess) ::_exit(128 + expected);
      spdlog::info("Signal {} ({}) ignored: still stopping", received, ::strsignal(received));
      continue;
    }
    g_requested.store(true);
    spdlog::info("Stopping on signal {} ({})", received, ::strsignal(received));
    std::function<void()> handler;
    {
      std::lock_guard lock(g_handler_mutex);
      handler = g_handler;
    }
    if (handler) {
      try {
        handler();
      } catch (...) {
        spdlog::error("The termination handler failed");
      }
    }
  }
}

}  // namespace

std::expected<void, std::string> watch_termination_signals(SecondSignal second) {
  static const std::expected<void, std::string> started =
      [second]() -> std::expected<void, std::string> {
    const sigset_t set = termination_set();
    if (const int rc = ::pthread_sigmask(SIG_BLOCK, &set, nullptr); rc != 0) {
      return std::unexpected(std::string("Could not block termination signals: ") +
                             std::strerror(rc));
    }
    try {
      std::thread watcher(watch, set, second);
      ::pthread_setname_np(watcher.native_handle(), "kestrova-signals");
      watcher.detach();
    } catch (const std::exception& e) {
      ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
      return std::unexpected(std::string("Could not watch termination signals: ") + e.what());
    }
    return {};
  }();
  return started;
}

const std::atomic<bool>& termination_flag() {
  return g_requested;
}

int termination_signal() {
  return g_signal.load();
}

int termination_exit_status() {
  return 128 + g_signal.load();
}

void on_termination(std::function<void()> handler) {
  std::lock_guard lock(g_handler_mutex);
  g_handler = std::move(handler);
}

}  // namespace kestrova::media
