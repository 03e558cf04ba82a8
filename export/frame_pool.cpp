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
};

// One compositor and the thread that composes on it, one frame at a time.
struct Worker {
  render::Compositor compositor;
  Spares& spares;
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<FrameJob> job;
  std::optional<FrameResult> result;
  bool stop = false;
  std::thread thread;

  Worker(render::Compositor c, Spares& s) : compositor(std::move(c)), spares(s) {}

  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return stop || job.has_value(); });
      if (stop) return;
      FrameJob taken = std::move(*job);
      job.reset();
      lock.unlock();
      FrameResult composed = compose(compositor, taken, spares.take());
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
  Spares spares;  // outlives the workers, which are stopped first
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
    auto worker = std::make_unique<Worker>(std::move(*compositor), state->spares);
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
  // No more than one for each compositor and each frame on its way to the encoder is kept.
  constexpr std::size_t kKept = 8;
  Spares& spares = state_->spares;
  std::lock_guard lock(spares.mutex);
  if (spares.frames.size() < kKept) spares.frames.push_back(std::move(frame));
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
