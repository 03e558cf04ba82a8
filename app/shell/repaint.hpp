// Repaint requests. The frame loop keeps the earliest deadline any code asked for; threads get a
// RepaintHandle, which wakes the window's event loop and is dead once the window has gone.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace kestrova::app {

using Instant = std::chrono::steady_clock::time_point;
// The one clock of the application state; tests replace it.
using Clock = std::function<Instant()>;

// The earliest time a repaint was asked for, collected during one frame.
class RepaintSchedule {
 public:
  void request_at(Instant at) {
    if (!deadline_ || at < *deadline_) deadline_ = at;
  }
  const std::optional<Instant>& deadline() const { return deadline_; }
  // The deadline, cleared for the next frame.
  std::optional<Instant> take() { return std::exchange(deadline_, std::nullopt); }

 private:
  std::optional<Instant> deadline_;
};

// Wakes the window from any thread. Copies share one state; after kill, waking does nothing, so
// no thread reaches the window system once it is shut down.
class RepaintHandle {
 public:
  RepaintHandle() = default;
  explicit RepaintHandle(std::function<void()> wake) : state_(std::make_shared<State>()) {
    state_->alive = true;
    state_->wake = std::move(wake);
  }

  void wake() const {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    if (state_->alive && state_->wake) state_->wake();
  }
  void kill() const {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->alive = false;
  }

 private:
  struct State {
    std::mutex mutex;
    bool alive = false;
    std::function<void()> wake;
  };
  std::shared_ptr<State> state_;
};

}  // namespace kestrova::app
