#include "app/explain/explain_data.hpp"

#include <pthread.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <random>
#include <system_error>

#include <spdlog/spdlog.h>

#include "app/jobs/ball_job.hpp"
#include "media/ball/explain.hpp"
#include "media/ball/people_cache.hpp"
#include "media/ball/people_detector.hpp"

namespace kestrova::app {

namespace fs = std::filesystem;
using media::MediaError;
using project::ExplainAnalysis;
using project::Ticks;
using project::Uuid;

namespace {

constexpr std::string_view kStoppedUnexpectedly = "Player preparation stopped unexpectedly.";

std::expected<std::pair<fs::path, fs::path>, MediaError> bundled_detector() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(MediaError::io(ec, "read /proc/self/exe"));
  auto assets = bundled_assets(exe);
  if (!assets) return std::unexpected(assets.error());
  return std::pair{assets->model, assets->runtime};
}

std::expected<std::thread, std::string> spawn_named(const std::string& name,
                                                    std::function<void()> body) {
  try {
    std::thread thread(std::move(body));
    ::pthread_setname_np(thread.native_handle(), name.substr(0, 15).c_str());
    return thread;
  } catch (const std::system_error& error) {
    return std::unexpected(error.code().message());
  }
}

// Everything a worker owns.
struct WorkerInput {
  ExplainBackend backend;
  media::Sender<ExplainUpdate> sender;
  RepaintHandle repaint;
  project::ProjectFolder folder;
  project::MediaAsset clip;
  Ticks time;
  std::optional<std::pair<std::vector<std::uint8_t>, media::PixelFormat>> seed;
  std::string ffmpeg;
  std::vector<project::PitchShot> saved_shots;
  std::shared_ptr<std::atomic<bool>> cancel;
};

std::expected<ExplainAnalysis, MediaError> work(WorkerInput& in) {
  // The cache is named after the model the scan runs, so the model is found first.
  auto assets = in.backend.assets();
  if (!assets) return std::unexpected(assets.error());
  auto cached = in.backend.load_cached(in.folder, in.clip, assets->first, in.time, *in.cancel);
  if (!cached) return std::unexpected(cached.error());
  if (*cached) return std::move(**cached);

  media::ball::PeopleScanRequest request;
  request.project = in.folder;
  request.media = in.clip;
  request.ffmpeg = in.ffmpeg;
  request.model = assets->first;
  request.runtime_library = assets->second;
  request.saved_shots = std::move(in.saved_shots);
  request.time = in.time;
  if (in.seed) request.frame = packed_rgb(in.seed->first, in.seed->second);
  in.seed.reset();

  const media::ball::PeopleCallback callback = [&](media::ball::PeopleUpdate update) {
    ExplainUpdate out;
    if (auto* partial = std::get_if<media::ball::PeopleUpdate::Partial>(&update.value)) {
      out.value = ExplainUpdate::Partial{std::move(partial->analysis)};
    } else {
      out.value = ExplainUpdate::Progress{
          std::get<media::ball::PeopleUpdate::Progress>(update.value).frames};
    }
    if (in.sender.send(std::move(out))) in.repaint.wake();
  };
  return in.backend.scan(request, *in.cancel, callback);
}

void run_worker(WorkerInput in) {
  ExplainUpdate::Finished finished;
  try {
    auto result = work(in);
    if (result) {
      finished.result = std::move(*result);
    } else {
      finished.result = std::unexpected(result.error().text());
    }
  } catch (const std::exception& error) {
    finished.result = std::unexpected(std::string(error.what()));
  } catch (...) {
    finished.result = std::unexpected(std::string(kStoppedUnexpectedly));
  }
  try {
    if (in.sender.send({std::move(finished)})) in.repaint.wake();
  } catch (...) {
    // Without memory for the update the channel closes unfinished, which collect reports.
  }
}

}  // namespace

std::vector<std::uint8_t> packed_rgb(std::span<const std::uint8_t> pixels,
                                     media::PixelFormat order) {
  const std::size_t count = pixels.size() / 4;
  std::vector<std::uint8_t> rgb;
  rgb.reserve(count * 3);
  const bool bgra = order == media::PixelFormat::Bgra8;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* p = pixels.data() + i * 4;
    rgb.push_back(bgra ? p[2] : p[0]);
    rgb.push_back(p[1]);
    rgb.push_back(bgra ? p[0] : p[2]);
  }
  return rgb;
}

ExplainBackend ExplainBackend::real() {
  ExplainBackend backend;
  backend.load_cached = [](const project::ProjectFolder& folder, const project::MediaAsset& clip,
                           const fs::path& model, Ticks t, const std::atomic<bool>& cancel) {
    return media::ball::load_cached(folder, clip, model, t, cancel);
  };
  backend.assets = bundled_detector;
  backend.scan = [](const media::ball::PeopleScanRequest& request, const std::atomic<bool>& cancel,
                    const media::ball::PeopleCallback& callback) {
    return media::ball::scan_shot(request, cancel, callback);
  };
  backend.warm = [](const fs::path& model, const fs::path& runtime, std::uint32_t w,
                    std::uint32_t h) {
    if (auto warmed = media::ball::warm_people_detector(model, runtime, w, h); !warmed) {
      spdlog::debug("people detector warm-up failed: {}", warmed.error().text());
    }
  };
  backend.spawn = spawn_named;
  return backend;
}

void ExplainData::Entry::apply(ExplainAnalysis incoming, bool mark_covered) {
  if (analysis.use_count() != 1) {
    analysis = std::make_shared<const ExplainAnalysis>(*analysis);
  }
  // The entry made this allocation as a mutable value and is its only holder.
  auto& own = const_cast<ExplainAnalysis&>(*analysis);
  if (incoming.kits) own.kits = incoming.kits;
  for (project::ExplainShot& shot : incoming.shots) {
    if (mark_covered) {
      const Ticks start = shot.start;
      const Ticks end =
          start +
          Ticks::from_frame(static_cast<std::int64_t>(std::min<std::uint64_t>(
                                shot.frame_count, std::numeric_limits<std::int64_t>::max())),
                            shot.fps);
      std::erase_if(covered,
                    [&](const project::TimeRange& r) { return r.end > start && r.start < end; });
      covered.push_back({std::min(start, end), std::max(start, end)});
    }
    own.upsert_shot(std::move(shot));
  }
}

std::size_t ExplainData::UuidHash::operator()(const Uuid& id) const noexcept {
  static const std::size_t seed = [] {
    std::random_device device;
    return (static_cast<std::size_t>(device()) << 32) ^ device();
  }();
  return std::hash<Uuid>{}(id) ^ (seed + 0x9E3779B97F4A7C15ULL);
}

ExplainData::ExplainData(ExplainBackend backend) : backend_(std::move(backend)) {}

ExplainData::~ExplainData() {
  job_.reset();
  for (Thread& thread : threads_) {
    if (thread.handle.joinable()) thread.handle.join();
  }
}

std::expected<void, std::string> ExplainData::start_thread(const std::string& name,
                                                           std::function<void()> body) {
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto spawned = backend_.spawn(name, [finished, body = std::move(body)] {
    body();
    finished->store(true);
  });
  if (!spawned) return std::unexpected(spawned.error());
  threads_.push_back({std::move(*spawned), std::move(finished)});
  return {};
}

void ExplainData::request(const project::MediaAsset& clip, Ticks t,
                          std::span<const project::BallTrack> ball_tracks,
                          const project::ProjectFolder& folder, std::string ffmpeg,
                          const std::optional<DisplayedFrame>& displayed,
                          const RepaintHandle& repaint) {
  if (complete(clip.id, t)) return;
  if (job_ && job_->clip == clip.id && job_->time == t) return;
  if (const Entry* found = entry(clip.id); found && found->error && found->error->first == t) {
    return;
  }
  job_.reset();
  Entry& slot = entries_[clip.id];
  slot.error.reset();

  std::optional<std::pair<std::vector<std::uint8_t>, media::PixelFormat>> seed;
  if (displayed && displayed->time && displayed->width == clip.width &&
      displayed->height == clip.height &&
      displayed->time->to_frame(clip.fps) == t.to_frame(clip.fps) &&
      displayed->pixels.size() ==
          static_cast<std::uint64_t>(displayed->width) * displayed->height * 4) {
    seed.emplace(std::vector<std::uint8_t>(displayed->pixels.begin(), displayed->pixels.end()),
                 displayed->order);
  }

  auto [sender, receiver] = media::unbounded_channel<ExplainUpdate>();
  Job job;
  job.receiver = std::move(receiver);
  job.cancel = std::make_shared<std::atomic<bool>>(false);
  job.clip = clip.id;
  job.time = t;

  std::vector<project::BallTrack> tracks(ball_tracks.begin(), ball_tracks.end());
  auto input = std::make_shared<WorkerInput>(WorkerInput{
      backend_, std::move(sender), repaint, folder, clip, t, std::move(seed), std::move(ffmpeg),
      media::ball::explain::saved_shots(tracks, clip.id), job.cancel});
  job_.emplace(std::move(job));
  auto started = start_thread("kestrova-explain", [input] { run_worker(std::move(*input)); });
  if (!started) {
    job_.reset();
    entries_[clip.id].error.emplace(t, started.error());
  }
}

void ExplainData::collect() {
  std::erase_if(threads_, [](Thread& thread) {
    if (!thread.finished->load()) return false;
    if (thread.handle.joinable()) thread.handle.join();
    return true;
  });
  if (!job_) return;
  Entry& slot = entries_[job_->clip];
  while (true) {
    std::optional<ExplainUpdate> update = job_->receiver.try_recv();
    if (!update) {
      if (job_->receiver.disconnected()) {
        slot.error.emplace(job_->time, std::string(kStoppedUnexpectedly));
        job_.reset();
      }
      return;
    }
    if (auto* partial = std::get_if<ExplainUpdate::Partial>(&update->value)) {
      slot.apply(std::move(partial->analysis), false);
    } else if (auto* progress = std::get_if<ExplainUpdate::Progress>(&update->value)) {
      job_->progress = progress->frames;
    } else {
      auto& finished = std::get<ExplainUpdate::Finished>(update->value);
      if (finished.result) {
        slot.apply(std::move(*finished.result), true);
      } else {
        slot.error.emplace(job_->time, std::move(finished.result.error()));
      }
      job_.reset();
      return;
    }
  }
}

void ExplainData::prewarm(const project::MediaAsset& clip) {
  const std::pair size{clip.width, clip.height};
  if (warmed_size_ == size) return;
  warmed_size_ = size;
  auto started = start_thread("explain-warmup", [backend = backend_, size] {
    try {
      auto assets = backend.assets();
      if (!assets) return;
      backend.warm(assets->first, assets->second, size.first, size.second);
    } catch (...) {
      // A warm-up only saves time later; its failure is nobody's concern.
    }
  });
  if (!started) spdlog::debug("no warm-up thread: {}", started.error());
}

void ExplainData::cancel(const Uuid& clip) {
  if (job_ && job_->clip == clip) job_.reset();
  clear_error(clip);
}

void ExplainData::reset_for_project(const Uuid& project) {
  job_.reset();
  entries_.clear();
  project_ = project;
}

SharedAnalysis ExplainData::ready(const Uuid& clip) const {
  const Entry* found = entry(clip);
  if (!found || found->analysis->shots.empty()) return nullptr;
  return found->analysis;
}

bool ExplainData::complete(const Uuid& clip, Ticks t) const {
  const Entry* found = entry(clip);
  return found &&
         std::any_of(found->covered.begin(), found->covered.end(),
                     [&](const project::TimeRange& r) { return r.start <= t && t < r.end; });
}

std::optional<std::string> ExplainData::error(const Uuid& clip) const {
  const Entry* found = entry(clip);
  if (!found || !found->error) return std::nullopt;
  return found->error->second;
}

void ExplainData::clear_error(const Uuid& clip) {
  if (auto it = entries_.find(clip); it != entries_.end()) it->second.error.reset();
}

void ExplainData::merge_final(const Uuid& clip, ExplainAnalysis analysis) {
  entries_[clip].apply(std::move(analysis), true);
}

const ExplainData::Entry* ExplainData::entry(const Uuid& clip) const {
  const auto it = entries_.find(clip);
  return it == entries_.end() ? nullptr : &it->second;
}

}  // namespace kestrova::app
