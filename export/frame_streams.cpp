#include "export/frame_streams.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace kestrova::exporter {

std::error_code write_all(int fd, std::span<const std::uint8_t> bytes) {
  const std::uint8_t* data = bytes.data();
  std::size_t size = bytes.size();
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {errno, std::generic_category()};
    if (n == 0) return std::make_error_code(std::errc::io_error);
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

struct ReadAhead::State {
  using Buffer = std::shared_ptr<std::vector<std::uint8_t>>;

  std::optional<media::SequentialFrameReader> reader;
  std::size_t depth = 1;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Buffer> ready;
  bool ended = false;  // no frame follows those in `ready`
  bool stop = false;
  std::vector<Buffer> buffers;  // every buffer read into; only the reading thread touches it
  std::thread thread;

  // A buffer that nothing else holds any longer, or a new one.
  Buffer free_buffer() {
    for (const auto& b : buffers) {
      if (b.use_count() == 1) {
        // Pairs with the release of the last holder, before its bytes are written again.
        std::atomic_thread_fence(std::memory_order_acquire);
        return b;
      }
    }
    buffers.push_back(std::make_shared<std::vector<std::uint8_t>>());
    return buffers.back();
  }

  void run() {
    for (;;) {
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stop || ready.size() < depth; });
        if (stop) return;
      }
      Buffer buffer = free_buffer();
      const bool read = reader->next_frame(*buffer);
      std::lock_guard lock(mutex);
      if (read) {
        ready.push_back(std::move(buffer));
      } else {
        ended = true;
      }
      changed.notify_all();
      if (!read) return;
    }
  }

  ~State() {
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    changed.notify_all();
    // A read waiting for the decoder ends with it.
    if (thread.joinable()) {
      reader->stop();
      thread.join();
    }
  }
};

ReadAhead::ReadAhead(std::unique_ptr<State> state) : state_(std::move(state)) {}
ReadAhead::ReadAhead(ReadAhead&&) noexcept = default;
ReadAhead& ReadAhead::operator=(ReadAhead&&) noexcept = default;
ReadAhead::~ReadAhead() = default;

std::expected<ReadAhead, std::string> ReadAhead::start(media::SequentialFrameReader reader,
                                                       std::size_t depth) {
  auto state = std::make_unique<State>();
  state->reader.emplace(std::move(reader));
  state->depth = std::max<std::size_t>(depth, 1);
  try {
    state->thread = std::thread([s = state.get()] { s->run(); });
  } catch (const std::exception& e) {
    return std::unexpected(std::string("Starting the frame reader failed: ") + e.what());
  }
  return ReadAhead(std::move(state));
}

ReadAhead::Frame ReadAhead::next() {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  s.changed.wait(lock, [&] { return !s.ready.empty() || s.ended; });
  if (s.ready.empty()) return nullptr;
  Frame frame = std::move(s.ready.front());
  s.ready.pop_front();
  s.changed.notify_all();
  return frame;
}

struct PipeWriter::State {
  int fd = -1;
  std::size_t depth = 1;
  Written written;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::vector<std::uint8_t>> queue;
  bool writing = false;  // a frame taken from the queue is being written
  bool stop = false;
  std::error_code failed;
  std::thread thread;

  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return stop || !queue.empty(); });
      if (stop || failed) return;
      std::vector<std::uint8_t> frame = std::move(queue.front());
      queue.pop_front();
      writing = true;
      lock.unlock();
      const std::error_code error = write_all(fd, frame);
      if (!error && written) written(std::move(frame));
      lock.lock();
      writing = false;
      if (error) {
        failed = error;
        queue.clear();
      }
      changed.notify_all();
      if (failed) return;
    }
  }

  ~State() {
    {
      std::lock_guard lock(mutex);
      stop = true;
      queue.clear();
    }
    changed.notify_all();
    if (thread.joinable()) thread.join();
  }
};

PipeWriter::PipeWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
PipeWriter::PipeWriter(PipeWriter&&) noexcept = default;
PipeWriter& PipeWriter::operator=(PipeWriter&&) noexcept = default;
PipeWriter::~PipeWriter() = default;

std::expected<PipeWriter, std::string> PipeWriter::start(int fd, std::size_t depth,
                                                         Written written) {
  auto state = std::make_unique<State>();
  state->fd = fd;
  state->depth = std::max<std::size_t>(depth, 1);
  state->written = std::move(written);
  try {
    state->thread = std::thread([s = state.get()] { s->run(); });
  } catch (const std::exception& e) {
    return std::unexpected(std::string("Starting the frame writer failed: ") + e.what());
  }
  return PipeWriter(std::move(state));
}

std::error_code PipeWriter::push(std::vector<std::uint8_t> frame) {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  s.changed.wait(lock, [&] { return s.failed || s.queue.size() < s.depth; });
  if (s.failed) return s.failed;
  s.queue.push_back(std::move(frame));
  s.changed.notify_all();
  return {};
}

std::error_code PipeWriter::finish() {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  s.changed.wait(lock, [&] { return s.failed || (s.queue.empty() && !s.writing); });
  return s.failed;
}

}  // namespace kestrova::exporter
