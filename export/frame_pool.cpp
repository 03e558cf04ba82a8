#include "export/frame_pool.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace kestrova::exporter {

namespace {

// Into `storage` (a frame given back, whose pages are already there) unless nothing is composed.
FrameResult compose(render::Compositor& compositor, const FrameJob& job,
                    std::vector<std::uint8_t> storage) {
  try {
    render::RenderScene scene;
    scene.drawings = job.drawings;
    scene.zoom = job.zoom;
    if (job.video) {
      scene.video = render::VideoFrameRef{*job.video, job.video_id, job.video_width,
                                          job.video_height, media::PixelFormat::Rgba8};
    }
    scene.people = job.people;
    scene.explain = job.explain ? &*job.explain : nullptr;
    scene.output_aspect = job.output_aspect;
    if (auto frame = render::uncomposed_frame(scene, job.width, job.height))
      return std::move(*frame);
    if (auto done = compositor.render_to_rgba(scene, job.width, job.height, storage); !done) {
      return std::unexpected(std::move(done.error()));
    }
    return storage;
  } catch (const std::exception& e) {
    return std::unexpected(
        render::RenderError{{}, std::string("Composing a frame failed: ") + e.what()});
  }
}

// Written frames' bytes, to compose the next frames into.
struct Spares {
  std::mutex mutex;
  std::vector<std::vector<std::uint8_t>> frames;

  std::vector<std::uint8_t> take() {
    std::lock_guard lock(mutex);
    if (frames.empty()) return {};
    std::vector<std::uint8_t> frame = std::move(frames.back());
    frames.pop_back();
    return frame;
  }

  void give(std::vector<std::uint8_t> frame) {
    // No more than one for each compositor and each frame on its way to the encoder is kept.
    constexpr std::size_t kKept = 8;
    std::lock_guard lock(mutex);
    if (frames.size() < kKept) frames.push_back(std::move(frame));
  }
};

// One compositor and the thread that composes on it, one frame at a time. The thread makes its
// compositor first, so that the pool's compositors are set up side by side.
struct Worker {
  std::optional<render::Compositor> compositor;
  std::optional<render::RenderError> failed;  // why the compositor could not be made
  bool made = false;
  Spares& spares;
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<FrameJob> job;
  std::optional<FrameJob> warm_up;  // composed only while no frame waits, and thrown away
  std::optional<FrameResult> result;
  bool stop = false;
  std::thread thread;

  explicit Worker(Spares& s) : spares(s) {}

  void run() {
    auto created = render::Compositor::new_headless();
    std::unique_lock lock(mutex);
    if (created) {
      compositor.emplace(std::move(*created));
    } else {
      failed = std::move(created.error());
    }
    made = true;
    changed.notify_all();
    if (!compositor) return;
    for (;;) {
      changed.wait(lock, [&] { return stop || job.has_value() || warm_up.has_value(); });
      if (stop) return;
      const bool real = job.has_value();
      FrameJob taken = std::move(real ? *job : *warm_up);
      job.reset();
      warm_up.reset();
      lock.unlock();
      FrameResult composed = compose(*compositor, taken, spares.take());
      lock.lock();
      if (real) {
        result = std::move(composed);
        changed.notify_all();
      } else if (composed) {
        // Its bytes, already in memory, are what a later frame is composed into.
        spares.give(std::move(*composed));
      }
    }
  }
};

}  // namespace

std::size_t frame_pool_size(unsigned cores) {
  return std::clamp<std::size_t>(cores / 2, 1, 2);
}

struct FramePool::State {
  Spares spares;  // outlives the workers, which are stopped first
  std::vector<std::unique_ptr<Worker>> workers;
  std::size_t submitted = 0;
  std::size_t taken = 0;
  std::string not_started;  // why a worker's thread could not be started
  bool checked = false;     // whether `ready` has waited for the compositors
  std::optional<render::RenderError> failed;

  ~State() {
    for (auto& w : workers) {
      {
        std::lock_guard lock(w->mutex);
        w->stop = true;
      }
      w->changed.notify_all();
    }
    for (auto& w : workers) {
      if (w->thread.joinable()) w->thread.join();
    }
  }
};

FramePool::FramePool(std::unique_ptr<State> state) : state_(std::move(state)) {}
FramePool::FramePool(FramePool&&) noexcept = default;
FramePool& FramePool::operator=(FramePool&&) noexcept = default;
FramePool::~FramePool() = default;

FramePool FramePool::start(std::size_t size) {
  auto state = std::make_unique<State>();
  for (std::size_t i = 0; i < std::max<std::size_t>(size, 1); ++i) {
    auto worker = std::make_unique<Worker>(state->spares);
    try {
      worker->thread = std::thread([w = worker.get()] { w->run(); });
    } catch (const std::exception& e) {
      state->not_started = e.what();
      break;
    }
    state->workers.push_back(std::move(worker));
  }
  return FramePool(std::move(state));
}

std::expected<void, render::RenderError> FramePool::ready() {
  State& s = *state_;
  if (s.checked) {
    if (s.failed) return std::unexpected(*s.failed);
    return {};
  }
  s.checked = true;
  if (s.workers.empty()) {
    s.failed = render::RenderError{{}, "Starting the compositor failed: " + s.not_started};
    return std::unexpected(*s.failed);
  }
  // The first compositor's failure is the pool's; of the others, those that were made are kept.
  for (std::size_t i = 0; i < s.workers.size(); ++i) {
    Worker& w = *s.workers[i];
    std::unique_lock lock(w.mutex);
    w.changed.wait(lock, [&] { return w.made; });
    if (w.compositor) continue;
    if (i == 0) {
      s.failed = *w.failed;
      return std::unexpected(*s.failed);
    }
    spdlog::warn("Export composes without one of its compositors: {}", w.failed->display());
  }
  std::erase_if(s.workers, [](const auto& w) {
    if (w->compositor) return false;
    w->thread.join();
    return true;
  });
  if (!s.not_started.empty()) {
    spdlog::warn("Export composes on {} compositors: {}", s.workers.size(), s.not_started);
  }
  return {};
}

std::expected<FramePool, render::RenderError> FramePool::create(std::size_t size) {
  FramePool pool = start(size);
  if (auto made = pool.ready(); !made) return std::unexpected(std::move(made.error()));
  return pool;
}

std::size_t FramePool::size() const {
  return state_->workers.size();
}

bool FramePool::full() const {
  return state_->submitted - state_->taken >= state_->workers.size();
}

void FramePool::submit(FrameJob job) {
  Worker& w = *state_->workers[state_->submitted % state_->workers.size()];
  {
    std::lock_guard lock(w.mutex);
    w.job = std::move(job);
  }
  w.changed.notify_all();
  ++state_->submitted;
}

void FramePool::give_back(std::vector<std::uint8_t> frame) {
  state_->spares.give(std::move(frame));
}

void FramePool::warm_up(const FrameJob& sample) {
  for (auto& w : state_->workers) {
    {
      std::lock_guard lock(w->mutex);
      if (w->job) continue;
      w->warm_up = sample;
    }
    w->changed.notify_all();
  }
}

FrameResult FramePool::take() {
  Worker& w = *state_->workers[state_->taken % state_->workers.size()];
  std::unique_lock lock(w.mutex);
  w.changed.wait(lock, [&] { return w.result.has_value(); });
  FrameResult r = std::move(*w.result);
  w.result.reset();
  ++state_->taken;
  return r;
}

}  // namespace kestrova::exporter
