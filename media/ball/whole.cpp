#include "media/ball/whole.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>

#include <spdlog/spdlog.h>

#include "media/ball/frames.hpp"
#include "media/ball/guided.hpp"
#include "media/ball/scan_key.hpp"
#include "media/ball/scan_mode.hpp"
#include "media/ball/scan_pass.hpp"
#include "media/ball/solution.hpp"
#include "media/ball/stage_timings.hpp"
#include "media/ball/window_solve.hpp"
#include "project/numeric.hpp"

namespace kestrova::media::ball::whole {

namespace {

using Point = std::array<double, 2>;

constexpr std::string_view kShotSuffix = ":whole-shot";
constexpr std::string_view kRescueSuffix = ":rescue-shot";
constexpr double kSeedScore = 0.5;
constexpr double kLinkScore = 0.3;
constexpr std::size_t kLinkFrames = 3;
constexpr std::size_t kChainFrames = 5;
constexpr std::size_t kRescueFrames = 5;

std::int64_t frame_after(std::int64_t first, std::size_t offset) {
  return project::sat_add(first, static_cast<std::int64_t>(std::min<std::size_t>(
                                     offset, std::numeric_limits<std::int64_t>::max())));
}

template <typename T>
std::vector<T> slice(const std::vector<T>& list, std::size_t from, std::size_t to) {
  return std::vector<T>(list.begin() + static_cast<std::ptrdiff_t>(from),
                        list.begin() + static_cast<std::ptrdiff_t>(to));
}

double distance(Point a, Point b) {
  return std::hypot(a[0] - b[0], a[1] - b[1]);
}

// The candidate of `frame` nearest to `from` within `gate` with a link score, the first of equals.
const Candidate* link(const std::vector<Candidate>& frame, Point from, double gate) {
  const Candidate* best = nullptr;
  double least = std::numeric_limits<double>::infinity();
  for (const Candidate& c : frame) {
    if (!(c.detection.score >= kLinkScore)) continue;
    const double d = distance(c.stable, from);
    if (d <= gate && d < least) {
      least = d;
      best = &c;
    }
  }
  return best;
}

struct Chain {
  std::size_t links = 0;
  double score = 0.0;
  Point end{};
};

// Up to three links from `c` (in frame j) toward the first frame (step −1) or the last (step +1).
Chain chain(const Candidates& set, std::size_t j, const Candidate& c, double gate, bool forward) {
  Chain out{0, 0.0, c.stable};
  for (std::size_t step = 1; step <= kLinkFrames; ++step) {
    if (!forward && step > j) break;
    const std::size_t k = forward ? j + step : j - step;
    if (k >= set.frames.size()) break;
    const Candidate* next = link(set.frames[k], out.end, gate);
    if (!next) break;
    ++out.links;
    out.score += next->detection.score;
    out.end = next->stable;
  }
  return out;
}

void record(const BallDetector& detector, Stage stage, StageTimings::Clock::time_point start) {
  if (detector.timings) detector.timings->record(stage, start);
}

}  // namespace

std::string_view name_of(const WholeTrackUpdate& update) {
  return std::holds_alternative<WholeTrackUpdate::Progress>(update.value) ? "Progress" : "Partial";
}

BallScan shot_scan(const BallScan& scan, std::size_t start, std::size_t end, bool cut_frame) {
  const std::size_t extra = cut_frame ? 1 : 0;
  BallScan out;
  out.key = scan.key;
  out.key.source_revision += kShotSuffix;
  out.key.first_frame = frame_after(scan.key.first_frame, start);
  out.key.count = end - start + extra;
  out.base = slice(scan.base, start, end);
  if (cut_frame) out.base.emplace_back();
  out.camera = slice(scan.camera, start, end + extra);
  const std::int64_t first = out.key.first_frame;
  const std::int64_t last = frame_after(scan.key.first_frame, end);
  std::copy_if(scan.pruned.begin(), scan.pruned.end(), std::back_inserter(out.pruned),
               [&](std::int64_t p) { return p >= first && p < last; });
  if (scan.people) {
    out.people = slice(*scan.people, start, end);
    if (cut_frame) out.people->emplace_back();
  }
  out.crop_frames = scan.crops_in(start, end);
  out.people_coverage_known = scan.people_coverage_known || !scan.crop_frames.empty();
  out.calibrate_shots();
  return out;
}

std::expected<std::optional<SeedPoint>, MediaError> automatic_seed(const BallScan& scan) {
  const auto set = Candidates::create(scan.base, scan.camera);
  if (!set) return std::unexpected(MediaError::process("Invalid camera transforms for this shot"));

  double best_value = -std::numeric_limits<double>::infinity();
  std::optional<SeedPoint> best;
  for (std::size_t j = 0; j < set->frames.size(); ++j) {
    for (const Candidate& c : set->frames[j]) {
      if (!(c.detection.score >= kSeedScore)) continue;
      const double gate = std::min(60.0, std::max(12.0, 2.5 * c.detection.width));
      const Chain back = chain(*set, j, c, gate, false);
      const Chain ahead = chain(*set, j, c, gate, true);
      const std::size_t frames = 1 + back.links + ahead.links;
      if (frames < kChainFrames) continue;
      if (distance(back.end, ahead.end) < c.detection.width) continue;
      const double value =
          (c.detection.score + back.score + ahead.score) / static_cast<double>(frames);
      if (value > best_value) {
        best_value = value;
        best = SeedPoint{frame_after(scan.key.first_frame, j), c.detection.pos};
      }
    }
  }
  return best;
}

ShotSolver window_solver(const TrackRequest& request, const BallCache& cache,
                         const std::atomic<bool>& cancel, const std::atomic<bool>& scanning) {
  return [&request, &cache, &cancel, &scanning](
             const BallScan& shot, const SeedPoint& seed,
             BallDetector& detector) -> std::expected<ShotSolve, MediaError> {
    // The last shot is solved when nothing is left to scan.
    const bool last = static_cast<project::i128>(shot.key.first_frame) +
                          static_cast<project::i128>(shot.key.count) >
                      static_cast<project::i128>(request.last_frame);
    const std::size_t refiners = scanning.load() && !last ? 1 : pipelined_refiners();
    auto solution = solve_video_window(
        request, shot, seed, detector, cache, cancel, [](float) {}, refiners);
    if (!solution) return std::unexpected(std::move(solution.error()));
    return ShotSolve{solution->project_samples(shot), solution->drawing_path(shot),
                     solution->seed_point};
  };
}

// A shot handed to the worker; `result` and `done` are guarded by the worker's mutex.
struct WholeVideoFrameHandler::Shot {
  BallScan scan;
  std::size_t start = 0;
  std::size_t end = 0;
  bool done = false;
  std::expected<WholeTrackUpdate, MediaError> result = std::unexpected(MediaError::cancelled());
};

struct WholeVideoFrameHandler::Worker {
  explicit Worker(BallDetector d) : detector(std::move(d)) {}

  BallDetector detector;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::shared_ptr<Shot>> waiting;
  bool stop = false;
  bool failed = false;
  // The updates not yet delivered, in order; only the calling thread touches it.
  std::deque<std::variant<WholeTrackUpdate, std::shared_ptr<Shot>>> outbox;
  std::thread thread;
};

WholeVideoFrameHandler::WholeVideoFrameHandler(const TrackRequest& request, const ScanKey& key,
                                               const BallCache& cache,
                                               const std::atomic<bool>& cancel, ShotSolver solve,
                                               UpdateCallback on_update)
    : request_(request),
      cache_(cache),
      cancel_(cancel),
      solve_(std::move(solve)),
      on_update_(std::move(on_update)),
      user_seed_(video_seed(request.seed, key)),
      frame_total_(key.count) {
  track_.model = key.model_hash;
  track_.seed = request.seed;
}

WholeVideoFrameHandler::~WholeVideoFrameHandler() {
  if (!worker_) return;
  {
    const std::lock_guard lock(worker_->mutex);
    worker_->stop = true;
  }
  worker_->changed.notify_all();
  worker_->thread.join();
}

void WholeVideoFrameHandler::solve_beside(BallDetector detector) {
  worker_ = std::make_unique<Worker>(std::move(detector));
  worker_->thread = std::thread([this, &w = *worker_] {
    for (;;) {
      std::shared_ptr<Shot> shot;
      bool skip = false;
      {
        std::unique_lock lock(w.mutex);
        w.changed.wait(lock, [&w] { return w.stop || !w.waiting.empty(); });
        if (w.waiting.empty()) return;
        shot = std::move(w.waiting.front());
        w.waiting.pop_front();
        skip = w.stop || w.failed;
      }
      std::expected<WholeTrackUpdate, MediaError> result = std::unexpected(MediaError::cancelled());
      if (!skip) {
        try {
          result = solve_shot(std::move(shot->scan), shot->start, shot->end, w.detector);
        } catch (const std::exception& e) {
          result = std::unexpected(MediaError::process(e.what()));
        }
      }
      {
        const std::lock_guard lock(w.mutex);
        if (!result) w.failed = true;
        shot->result = std::move(result);
        shot->done = true;
      }
      w.changed.notify_all();
    }
  });
}

std::expected<void, MediaError> WholeVideoFrameHandler::step(const BallScan& scan,
                                                             std::uint64_t done,
                                                             BallDetector& detector) {
  if (auto running = check_cancel(cancel_); !running) return running;
  if (done == 0) return {};
  const auto c = static_cast<std::size_t>(done - 1);
  if (c > shot_start_ && c < scan.camera.size() && scan.camera[c].cut) {
    if (auto closed = close_shot(scan, shot_start_, c, true, detector); !closed) return closed;
  }
  if (done == frame_total_) {
    const auto end = static_cast<std::size_t>(done);
    if (auto closed = close_shot(scan, shot_start_, end, false, detector); !closed) return closed;
  }
  WholeTrackUpdate progress{
      WholeTrackUpdate::Progress{static_cast<float>(done) / static_cast<float>(frame_total_)}};
  if (!worker_) {
    deliver(std::move(progress));
    return {};
  }
  worker_->outbox.emplace_back(std::move(progress));
  return drain(false);
}

std::expected<void, MediaError> WholeVideoFrameHandler::finish() {
  if (!worker_) return {};
  return drain(true);
}

void WholeVideoFrameHandler::deliver(WholeTrackUpdate update) {
  if (on_update_) on_update_(std::move(update));
}

std::expected<void, MediaError> WholeVideoFrameHandler::drain(bool wait) {
  auto& outbox = worker_->outbox;
  while (!outbox.empty()) {
    if (auto* update = std::get_if<WholeTrackUpdate>(&outbox.front())) {
      WholeTrackUpdate next = std::move(*update);
      outbox.pop_front();
      deliver(std::move(next));
      continue;
    }
    const std::shared_ptr<Shot> shot = std::get<std::shared_ptr<Shot>>(outbox.front());
    {
      std::unique_lock lock(worker_->mutex);
      if (!shot->done && !wait) return {};
      worker_->changed.wait(lock, [&shot] { return shot->done; });
    }
    // A failed shot stays at the head: whatever follows it is never delivered.
    if (!shot->result) return std::unexpected(shot->result.error());
    WholeTrackUpdate partial = std::move(*shot->result);
    outbox.pop_front();
    deliver(std::move(partial));
  }
  return {};
}

std::expected<void, MediaError> WholeVideoFrameHandler::close_shot(const BallScan& scan,
                                                                   std::size_t start,
                                                                   std::size_t end, bool cut_frame,
                                                                   BallDetector& detector) {
  BallScan shot = shot_scan(scan, start, end, cut_frame);
  if (worker_) {
    auto handed = std::make_shared<Shot>();
    handed->scan = std::move(shot);
    handed->start = start;
    handed->end = end;
    worker_->outbox.emplace_back(handed);
    {
      const std::lock_guard lock(worker_->mutex);
      worker_->waiting.push_back(std::move(handed));
    }
    worker_->changed.notify_all();
  } else {
    auto partial = solve_shot(std::move(shot), start, end, detector);
    if (!partial) return std::unexpected(std::move(partial.error()));
    deliver(*std::move(partial));
  }
  shot_start_ = end;
  return {};
}

std::expected<WholeTrackUpdate, MediaError> WholeVideoFrameHandler::solve_shot(
    BallScan shot, std::size_t start, std::size_t end, BallDetector& detector) {
  const ScanKey& key = shot.key;
  const std::int64_t first = key.first_frame;
  const std::int64_t end_frame = frame_after(first, end - start);
  const project::Ticks start_time = project::Ticks::from_frame(first, key.fps);

  std::optional<SeedPoint> seed;
  const bool users_shot = user_seed_.frame >= first && user_seed_.frame < end_frame;
  if (users_shot) {
    seed = user_seed_;
  } else {
    auto found = automatic_seed(shot);
    if (!found) return std::unexpected(std::move(found.error()));
    seed = *found;
    if (!seed && end - start >= kRescueFrames && detector.rescue == Rescue::On &&
        shot.pruned.empty()) {
      auto rescued = rescue(shot, end - start, detector);
      if (!rescued) return std::unexpected(std::move(rescued.error()));
      seed = *rescued;
    }
  }

  std::size_t detections = 0;
  for (const auto& frame : shot.base) detections += frame.size();
  spdlog::debug("whole-video shot {}..{}: {} seed {}, {} detections, {} pruned frames", first,
                end_frame, users_shot ? "click" : "automatic", seed ? "found" : "none", detections,
                shot.pruned.size());

  ShotSolve solved;
  if (seed) {
    auto solution = solve_(shot, *seed, detector);
    if (!solution) return std::unexpected(std::move(solution.error()));
    solved = *std::move(solution);
    if (users_shot) track_.seed.pos = normalize(solved.seed_point, key.dims[0], key.dims[1]);
  }

  if (start != 0) track_.cut_times.push_back(start_time);
  auto shots = shot.pitch_shots();
  solved.path.shots.clear();
  if (!shots.empty()) solved.path.shots.push_back(std::move(shots.front()));
  track_.path.append(project::BallPath(solved.path));

  const project::Ticks end_time = project::Ticks::from_frame(end_frame, key.fps);
  return WholeTrackUpdate{
      WholeTrackUpdate::Partial{std::move(solved.samples), std::move(solved.path),
                                std::min(start_time, end_time), std::max(start_time, end_time)}};
}

std::expected<std::optional<SeedPoint>, MediaError> WholeVideoFrameHandler::rescue(
    BallScan& shot, std::size_t frames_of_shot, BallDetector& detector) const {
  shot.key.source_revision += kRescueSuffix;
  auto stored = cache_.load(shot.key);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (*stored) {
    shot = std::move(**stored);
  } else {
    auto frames = VideoFrames::open(request_.ffmpeg, request_.video, shot.key);
    if (!frames) return std::unexpected(std::move(frames.error()));
    frames->timed(detector.timings);
    // The added cut frame, if any, keeps its empty list.
    for (std::size_t i = 0; i < frames_of_shot; ++i) {
      if (auto running = check_cancel(cancel_); !running) return std::unexpected(running.error());
      auto frame = frames->frame(frame_after(shot.key.first_frame, i));
      if (!frame) return std::unexpected(std::move(frame.error()));
      const auto started = StageTimings::Clock::now();
      auto found = detector.rescue_frame(*frame);
      if (!found) return std::unexpected(std::move(found.error()));
      record(detector, Stage::Refine, started);
      shot.base[i] = std::move(*found);
    }
    if (auto saved = cache_.store(shot); !saved) return std::unexpected(saved.error());
  }
  return automatic_seed(shot);
}

std::expected<VideoTrack, MediaError> track_whole_video(const TrackRequest& request,
                                                        BallDetector& detector,
                                                        const BallCache& cache,
                                                        const std::atomic<bool>& cancel,
                                                        const UpdateCallback& on_update) {
  if (auto running = check_cancel(cancel); !running) return std::unexpected(running.error());
  auto key = configured_scan_key(request, detector, cache, cancel);
  if (!key) return std::unexpected(key.error());
  std::atomic<bool> scanning{false};
  WholeVideoFrameHandler handler(request, *key, cache, cancel,
                                 window_solver(request, cache, cancel, scanning), on_update);

  auto cached = cache.load(*key);
  if (!cached) return std::unexpected(cached.error());
  if (*cached) {
    for (std::uint64_t n = 1; n <= key->count; ++n) {
      if (auto done = handler.step(**cached, n, detector); !done) {
        return std::unexpected(done.error());
      }
    }
    return handler.track();
  }

  auto frames = VideoFrames::for_mode(request.ffmpeg, request.video, *key, request.mode);
  if (!frames) return std::unexpected(frames.error());
  frames->timed(detector.timings);
  std::optional<GuidedScan> guided = guide(request.mode, video_seed(request.seed, *key), key->fps);
  const ScanFrameCallback on_frame = [&handler](const BallScan& scan, std::uint64_t done,
                                                BallDetector& d) {
    return handler.step(scan, done, d);
  };
  // Shots are seeded, rescued and solved on a thread of their own while the scan goes on; the
  // detector's sessions are shared, not loaded again.
  handler.solve_beside(detector.share());
  scanning = true;
  auto scan =
      is_pipelined(request.mode)
          ? scan_pipelined(*key, *std::move(frames), detector, cancel, std::move(guided), on_frame)
          : scan_frames(*key, *frames, detector, cancel, std::move(guided), on_frame);
  scanning = false;
  // Shots closed before a failure are delivered first, as they would be one after the other.
  if (auto finished = handler.finish(); !finished) return std::unexpected(finished.error());
  if (!scan) return std::unexpected(scan.error());
  if (auto stored = cache.store(*scan); !stored) return std::unexpected(stored.error());
  return handler.track();
}

}  // namespace kestrova::media::ball::whole
