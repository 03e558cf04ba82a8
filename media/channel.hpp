// The one channel between threads: many senders, one receiver, items moved across. Unbounded for
// job messages; bounded (a sender waits while the channel is full) for the scan pipelines. Either
// side can close it: closing the receiving end wakes every waiting sender with a failed send, and
// when the last sender is gone (or closed) the receiver drains what is left and then sees the end.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace kestrova::media {

namespace detail {

template <class T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable readable;  // an item arrived or the last sender left
  std::condition_variable writable;  // room freed or the receiver left
  std::deque<T> items;
  std::size_t capacity = 0;  // 0: unbounded
  std::size_t senders = 0;
  bool receiver_open = true;
  // Called on the sending thread after each item is queued, outside the lock; set before any
  // sender exists and never changed.
  std::function<void()> on_send;
};

}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& o) : state_(o.state_) { attach(); }
  Sender(Sender&& o) noexcept = default;
  Sender& operator=(const Sender& o) {
    if (this != &o) {
      close();
      state_ = o.state_;
      attach();
    }
    return *this;
  }
  Sender& operator=(Sender&& o) noexcept {
    if (this != &o) {
      close();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  ~Sender() { close(); }

  // Hands the item over, waiting while a bounded channel is full. False, with the item dropped,
  // once the receiver has gone or this sender was closed. May throw std::bad_alloc.
  bool send(T item) {
    if (!state_) return false;
    std::unique_lock lock(state_->mutex);
    state_->writable.wait(lock, [&] {
      return !state_->receiver_open || state_->capacity == 0 ||
             state_->items.size() < state_->capacity;
    });
    if (!state_->receiver_open) return false;
    state_->items.push_back(std::move(item));
    lock.unlock();
    state_->readable.notify_one();
    if (state_->on_send) state_->on_send();
    return true;
  }

  // Leaves the channel; the receiver sees the end once every sender has left. Idempotent.
  void close() noexcept {
    if (!state_) return;
    bool last = false;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->readable.notify_all();
    state_.reset();
  }

 private:
  friend class Receiver<T>;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {
    attach();
  }
  void attach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      close();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // A new sender on this channel (for a channel whose senders have not all gone).
  Sender<T> sender() const { return Sender<T>(state_); }

  // The next item, waiting for one; none once the channel is empty and every sender has gone.
  std::optional<T> recv() {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    state_->readable.wait(lock, [&] { return !state_->items.empty() || state_->senders == 0; });
    return take(lock);
  }

  // The next item if one is waiting, without waiting.
  std::optional<T> try_recv() {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    return take(lock);
  }

  // Empty, and every sender has gone: nothing will ever arrive.
  bool disconnected() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->items.empty() && state_->senders == 0;
  }

  // Leaves the channel: waiting and later sends fail, and items still queued are dropped.
  // Idempotent.
  void close() noexcept {
    if (!state_) return;
    std::deque<T> dropped;  // destroyed outside the lock
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_open = false;
      dropped.swap(state_->items);
    }
    state_->writable.notify_all();
    state_.reset();
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t capacity,
                                                        std::function<void()> on_send);
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  std::optional<T> take(std::unique_lock<std::mutex>& lock) {
    if (state_->items.empty()) return std::nullopt;
    std::optional<T> item(std::move(state_->items.front()));
    state_->items.pop_front();
    lock.unlock();
    state_->writable.notify_one();
    return item;
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity,
                                               std::function<void()> on_send = {}) {
  auto state = std::make_shared<detail::ChannelState<T>>();
  state->capacity = capacity;
  state->on_send = std::move(on_send);
  Receiver<T> receiver(state);
  return {receiver.sender(), std::move(receiver)};
}

template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded_channel() {
  return make_channel<T>(0);
}

// An unbounded channel that calls `on_send` on the sending thread after every item it accepts,
// for a receiver that sleeps in an event loop of its own and must be woken by each item.
template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded_channel(std::function<void()> on_send) {
  return make_channel<T>(0, std::move(on_send));
}

// A channel that holds at most `capacity` items (at least 1).
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded_channel(std::size_t capacity) {
  return make_channel<T>(capacity == 0 ? 1 : capacity);
}

}  // namespace kestrova::media
