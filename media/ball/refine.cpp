#include "media/ball/refine.hpp"

#include <algorithm>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "media/ball/backend_error.hpp"
#include "media/ball/decoding_thread.hpp"
#include "media/channel.hpp"
#include "media/cores.hpp"
#include "project/numeric.hpp"

namespace kestrova::media::ball {

namespace {

using FrameItem = std::expected<cv::Mat, MediaError>;

constexpr std::size_t kChannelFrames = 2;
constexpr std::int32_t kCropSize = 320;
constexpr float kCropThreshold = 0.03f;
constexpr std::int32_t kSecondCropSize = 214;
constexpr float kSecondCropThreshold = 0.02f;
// Below this many usable cores a second refiner only takes time from decoding.
constexpr int kCoresForTwoRefiners = 4;

std::int64_t window_frame(std::int64_t first, std::size_t index) {
  return project::sat_narrow(static_cast<project::i128>(first) + static_cast<project::i128>(index));
}

MediaError discontinuous() {
  return MediaError::process("The initial ball path is discontinuous");
}

// The span's samples lie in the path.
bool within(FirstPath path, PathSpan span) {
  return span.first <= span.second && span.second < path.size();
}

// Detectors without a primary whole-frame model, or with one of the small layouts, look at a
// frame without its own detection through a second, tighter crop.
bool second_crop(const BallDetector& detector) {
  if (!detector.whole) return true;
  switch (detector.whole->layout) {
    case TileInference::WholeSmall:
    case TileInference::WholeSmallSparse:
    case TileInference::WholeSmallSkip:
      return true;
    default:
      return false;
  }
}

// The detections of one detector call, paired with their window index.
std::expected<void, MediaError> append(RefinedDetections& out, std::size_t i,
                                       std::expected<std::vector<Detection>, MediaError> found) {
  if (!found) return std::unexpected(std::move(found.error()));
  for (const Detection& d : *found) out.emplace_back(static_cast<std::uint64_t>(i), d);
  return {};
}

}  // namespace

PathSpan refine_range(PathSpan span, std::size_t window_length, bool rescue) {
  if (rescue) return {0, window_length > 0 ? window_length - 1 : 0};
  return refinement_bounds(span, window_length);
}

namespace {

// What every frame of one pass shares.
struct Pass {
  FirstPath path;
  PathSpan span;
  PathSpan range;  // refined
  PathSpan crops;  // refined in crops around the path
  bool rescue = false;
  bool tighter = false;

  Pass(FirstPath p, PathSpan s, const BallDetector& detector)
      : path(p),
        span(s),
        range(refine_range(s, p.size(), detector.rescue == Rescue::On)),
        crops(refinement_bounds(s, p.size())),
        rescue(detector.rescue == Rescue::On),
        tighter(second_crop(detector)) {}

  std::size_t frames() const { return range.second - range.first + 1; }

  // The detections of window index i, appended to `out`, timed as refinement.
  std::expected<void, MediaError> frame(std::size_t i, const cv::Mat& frame, BallDetector& detector,
                                        RefinedDetections& out) const {
    const auto start = StageTimings::Clock::now();
    const auto& own = path[i];
    const bool detected = own && own->status == project::BallStatus::Seen;
    if (!detected && rescue) {
      if (auto ok = append(out, i, detector.rescue_frame(frame)); !ok) return ok;
    }
    if (i >= crops.first && i <= crops.second) {
      const std::size_t j = std::clamp(i, span.first, span.second);
      if (!path[j]) return std::unexpected(discontinuous());
      const auto centre = path[j]->pos;
      if (auto ok = append(out, i, detector.around(frame, centre, kCropSize, kCropThreshold));
          !ok) {
        return ok;
      }
      if (!detected && tighter) {
        auto closer = detector.around(frame, centre, kSecondCropSize, kSecondCropThreshold);
        if (auto ok = append(out, i, std::move(closer)); !ok) return ok;
      }
    }
    if (detector.timings) detector.timings->record(Stage::Refine, start);
    return {};
  }
};

}  // namespace

std::size_t refiners_for_cores(int cores) {
  return cores >= kCoresForTwoRefiners ? 2 : 1;
}

std::size_t pipelined_refiners() {
  return refiners_for_cores(static_cast<int>(usable_cores()));
}

std::expected<Refinement, MediaError> refine_frames(FirstPath path, PathSpan span,
                                                    BallDetector& detector,
                                                    const std::atomic<bool>& cancel,
                                                    const std::function<void(float)>& progress,
                                                    const NextFrame& next_frame) {
  if (!within(path, span)) return std::unexpected(discontinuous());
  return catch_backend([&]() -> std::expected<Refinement, MediaError> {
    const Pass pass(path, span, detector);
    const auto frames = static_cast<float>(pass.frames());
    Refinement result;
    std::size_t done = 0;
    for (std::size_t i = pass.range.first; i <= pass.range.second; ++i) {
      if (auto cancelled = check_cancel(cancel); !cancelled) {
        return std::unexpected(std::move(cancelled.error()));
      }
      auto frame = next_frame(i);
      if (!frame) return std::unexpected(std::move(frame.error()));
      if (auto ok = pass.frame(i, *frame, detector, result.detections); !ok) {
        return std::unexpected(std::move(ok.error()));
      }
      ++done;
      if (progress) progress(0.8f + 0.2f * (static_cast<float>(done) / frames));
    }
    return result;
  });
}

std::expected<Refinement, MediaError> refine_across(
    FirstPath path, PathSpan span, BallDetector& detector, const std::atomic<bool>& cancel,
    const std::function<void(float)>& progress, const NextFrame& next_frame, std::size_t refiners) {
  if (refiners <= 1) return refine_frames(path, span, detector, cancel, progress, next_frame);
  if (!within(path, span)) return std::unexpected(discontinuous());
  const Pass pass(path, span, detector);
  const std::size_t count = pass.frames();

  // Frames are handed out in window order under the lock; each refiner works on its own frame
  // with its own detector, and the detections are put together in window order at the end. A
  // failure stops the handing out, and the failure of the lowest window index is the pass's, as
  // it would be one frame after the other.
  std::mutex mutex;
  std::size_t next = pass.range.first;
  std::size_t done = 0;
  std::optional<std::pair<std::size_t, MediaError>> failure;
  std::vector<RefinedDetections> found(count);
  const auto fail = [&](std::size_t i, MediaError error) {
    const std::lock_guard lock(mutex);
    if (!failure || i < failure->first) failure.emplace(i, std::move(error));
  };
  const auto work = [&](BallDetector& own) {
    for (;;) {
      std::size_t i = 0;
      std::expected<cv::Mat, MediaError> frame = std::unexpected(MediaError::cancelled());
      {
        const std::lock_guard lock(mutex);
        if (failure || next > pass.range.second) return;
        i = next++;
        if (auto cancelled = check_cancel(cancel); !cancelled) {
          failure.emplace(i, std::move(cancelled.error()));
          return;
        }
        frame = catch_backend([&] { return next_frame(i); });
      }
      if (!frame) return fail(i, std::move(frame.error()));
      auto ok = catch_backend([&]() -> std::expected<void, MediaError> {
        return pass.frame(i, *frame, own, found[i - pass.range.first]);
      });
      if (!ok) return fail(i, std::move(ok.error()));
      const std::lock_guard lock(mutex);
      ++done;
      if (progress) {
        progress(0.8f + 0.2f * (static_cast<float>(done) / static_cast<float>(count)));
      }
    }
  };

  std::vector<BallDetector> shared;
  std::vector<std::thread> threads;
  shared.reserve(refiners - 1);
  threads.reserve(refiners - 1);
  // Joins the refiners on every way out, an exception of the calling thread's own work included.
  struct Join {
    std::vector<std::thread>& threads;
    ~Join() {
      for (std::thread& t : threads) t.join();
    }
  } join{threads};
  auto started = catch_backend([&]() -> std::expected<void, MediaError> {
    for (std::size_t k = 1; k < refiners; ++k) {
      shared.push_back(detector.share());
      threads.emplace_back(work, std::ref(shared.back()));
    }
    return {};
  });
  // Refiners that could not start leave their frames to the others.
  (void)started;
  work(detector);
  for (std::thread& t : threads) t.join();
  threads.clear();

  if (failure) return std::unexpected(std::move(failure->second));
  Refinement result;
  for (RefinedDetections& frame : found) {
    result.detections.insert(result.detections.end(), frame.begin(), frame.end());
  }
  return result;
}

std::expected<Refinement, MediaError> refine(Frames& frames, const ScanKey& key, FirstPath path,
                                             PathSpan span, BallDetector& detector,
                                             const std::atomic<bool>& cancel,
                                             const std::function<void(float)>& progress) {
  return refine_frames(path, span, detector, cancel, progress, [&](std::size_t i) {
    return frames.frame(window_frame(key.first_frame, i));
  });
}

std::expected<Refinement, MediaError> refine_pipelined(VideoFrames frames, const ScanKey& key,
                                                       FirstPath path, PathSpan span,
                                                       BallDetector& detector,
                                                       const std::atomic<bool>& cancel,
                                                       const std::function<void(float)>& progress,
                                                       std::size_t refiners) {
  if (!within(path, span)) return std::unexpected(discontinuous());
  return catch_backend([&]() -> std::expected<Refinement, MediaError> {
    const PathSpan range = refine_range(span, path.size(), detector.rescue == Rescue::On);
    auto [sender, receiver] = bounded_channel<FrameItem>(kChannelFrames);
    DecodingThread<FrameItem> decoder(receiver);
    // The decoding thread owns the source and its sending end, and drops both when it ends.
    auto started =
        decoder.start([frames = std::move(frames), out = std::move(sender), &cancel,
                       first = key.first_frame, range](const std::atomic<bool>& stop) mutable {
          VideoFrames source = std::move(frames);
          Sender<FrameItem> channel = std::move(out);
          feed(channel, stop, range.second - range.first + 1, [&](std::uint64_t k) -> FrameItem {
            if (auto cancelled = check_cancel(cancel); !cancelled) {
              return std::unexpected(std::move(cancelled.error()));
            }
            return source.frame(window_frame(first, range.first + k));
          });
        });
    if (!started) return std::unexpected(std::move(started.error()));
    return refine_across(
        path, span, detector, cancel, progress, [&](std::size_t) { return receive(receiver); },
        refiners);
  });
}

}  // namespace kestrova::media::ball
