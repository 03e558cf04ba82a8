// Runs a call that is handed a FIFO nobody writes to. A call that blocks on it is let go by
// opening the writing end after a generous wait, so that a fault fails the test instead of
// hanging it.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <thread>

namespace kestrova::test {

// Whether `call` returned without anybody writing to the FIFO at `fifo` (made here).
inline bool returns_without_a_writer(const std::filesystem::path& fifo,
                                     const std::function<void()>& call) {
  if (::mkfifo(fifo.c_str(), 0600) != 0) return false;
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  std::thread runner([&] {
    call();
    done.set_value();
  });
  const bool returned = finished.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  if (!returned) {
    // Unblock an open that waits for a writer, then a read that waits for data.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
  }
  runner.join();
  return returned;
}

}  // namespace kestrova::test
