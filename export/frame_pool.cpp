#include "export/frame_pool.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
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

// One compositor and the thread that composes on it, one frame at a time.
struct Worker {
  render::Compositor compositor;
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<FrameJob> job;
  std::optional<FrameResult> result;
  std::vector<std::uint8_t> spare;  // a written frame's bytes, to compose the next one into
  bool stop = false;
  std::thread thread;

  explicit Worker(render::Compositor c) : compositor(std::move(c)) {}

  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return stop || job.has_value(); });
      if (stop) return;
      FrameJob taken = std::move(*job);
      job.reset();
      std::vector<std::uint8_t> storage = std::move(spare);
      spare = {};
      lock.unlock();
      FrameResult composed = compose(compositor, taken, std::move(storage));
      lock.lock();
      result = std::move(composed);
      changed.notify_all();
    }
  }
};

}  // namespace

std::size_t frame_pool_size(unsigned cores) {
  return std::clamp<std::size_t>(cores / 2, 1, 4);
}

struct FramePool::State {
  std::vector<std::unique_ptr<Worker>> workers;
  std::size_t submitted = 0;
  std::size_t taken = 0;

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

std::expected<FramePool, render::RenderError> FramePool::create(std::size_t size) {
  auto state = std::make_unique<State>();
  for (std::size_t i = 0; i < std::max<std::size_t>(size, 1); ++i) {
    auto compositor = render::Compositor::new_headless();
    if (!compositor) {
      if (i == 0) return std::unexpected(compositor.error());
      spdlog::warn("Export composes on {} compositors: {}", i, compositor.error().display());
      break;
    }
    auto worker = std::make_unique<Worker>(std::move(*compositor));
    try {
      worker->thread = std::thread([w = worker.get()] { w->run(); });
    } catch (const std::exception& e) {
      if (i == 0) {
        return std::unexpected(
            render::RenderError{{}, std::string("Starting the compositor failed: ") + e.what()});
      }
      spdlog::warn("Export composes on {} compositors: {}", i, e.what());
      break;
    }
    state->workers.push_back(std::move(worker));
  }
  return FramePool(std::move(state));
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
  if (state_->taken == 0) return;
  Worker& w = *state_->workers[(state_->taken - 1) % state_->workers.size()];
  std::lock_guard lock(w.mutex);
  w.spare = std::move(frame);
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
