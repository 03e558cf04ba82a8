// The scoped decoding thread of the pipelined passes and its guard: whatever way the pass ends (a
// result, an error, a cancel, an exception), the guard sets the pass's own stop signal, closes the
// receiving end of the channel, so that a thread waiting on a full channel wakes with a failed
// send, and joins the thread. The job's cancel flag is never touched.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <expected>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "media/ball/backend_error.hpp"
#include "media/channel.hpp"
#include "media/error.hpp"

namespace kestrova::media::ball {

template <class Item>
class DecodingThread {
 public:
  explicit DecodingThread(Receiver<Item>& receiver) : receiver_(receiver) {}
  DecodingThread(const DecodingThread&) = delete;
  DecodingThread& operator=(const DecodingThread&) = delete;
  ~DecodingThread() {
    stop_.store(true, std::memory_order_relaxed);
    receiver_.close();
    if (thread_.joinable()) {
      try {
        thread_.join();
      } catch (const std::system_error&) {
        // join fails only for a thread that is not joinable, which was tested above.
      }
    }
  }

  // Runs body(stop) on the thread, where `stop` is set once the pass no longer wants frames. The
  // body must not throw. A thread that cannot be started is a Process error; the body (and what
  // it owns) is dropped then.
  template <class Body>
  std::expected<void, MediaError> start(Body body) {
    try {
      thread_ = std::thread([this, body = std::move(body)]() mutable { body(stop_); });
    } catch (const std::exception& e) {
      return std::unexpected(MediaError::process(
          std::string("Could not start the frame decoding thread: ") + e.what()));
    }
    return {};
  }

 private:
  Receiver<Item>& receiver_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The decoding thread's loop: sends produce(i) for i from 0 to count − 1 until an item is an error
// (sent, then the loop ends), a send fails because the detecting side has gone, or `stop` is set.
// Nothing escapes: a failure of produce becomes its error item.
template <class T, class Produce>
void feed(Sender<std::expected<T, MediaError>>& out, const std::atomic<bool>& stop,
          std::uint64_t count, Produce&& produce) noexcept {
  try {
    for (std::uint64_t i = 0; i < count; ++i) {
      if (stop.load(std::memory_order_relaxed)) return;
      std::expected<T, MediaError> item =
          catch_backend([&]() -> std::expected<T, MediaError> { return produce(i); });
      const bool last = !item.has_value();
      if (!out.send(std::move(item)) || last) return;
    }
  } catch (const std::exception& e) {
    // Only a send that ran out of memory gets here; the detecting side hears of it if it can.
    try {
      out.send(std::unexpected(backend_error(e)));
    } catch (...) {
    }
  } catch (...) {
  }
}

// The detecting side's next item; a decoding thread that went away before sending it is the error
// "receiving on an empty and disconnected channel".
template <class T>
std::expected<T, MediaError> receive(Receiver<std::expected<T, MediaError>>& in) {
  auto item = in.recv();
  if (!item) {
    return std::unexpected(MediaError::process("receiving on an empty and disconnected channel"));
  }
  return std::move(*item);
}

}  // namespace kestrova::media::ball
