#include "app/jobs/job_thread.hpp"

#include <pthread.h>

#include <atomic>
#include <system_error>
#include <thread>

#include <spdlog/spdlog.h>

namespace kestrova::app {

namespace {

std::atomic<int> g_running{0};

}  // namespace

std::expected<void, std::string> start_job_thread(const std::string& name,
                                                  std::function<void()> body) {
  g_running.fetch_add(1);
  try {
    std::thread thread([name, body = std::move(body)] {
      spdlog::debug("job thread {} started", name);
      body();
      spdlog::debug("job thread {} ended", name);
      g_running.fetch_sub(1);
    });
    ::pthread_setname_np(thread.native_handle(), name.substr(0, 15).c_str());
    thread.detach();
    return {};
  } catch (const std::system_error& error) {
    g_running.fetch_sub(1);
    spdlog::error("could not start job thread {}: {}", name, error.what());
    return std::unexpected(error.code().message());
  }
}

int running_job_threads() {
  return g_running.load();
}

bool wait_for_job_threads(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (g_running.load() > 0) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace kestrova::app
