#include "media/ball/refine.hpp"

#include <algorithm>
#include <utility>

#include "media/ball/backend_error.hpp"
#include "media/ball/decoding_thread.hpp"
#include "media/channel.hpp"
#include "project/numeric.hpp"

namespace kestrova::media::ball {

namespace {

using FrameItem = std::expected<cv::Mat, MediaError>;

constexpr std::size_t kChannelFrames = 2;
constexpr std::int32_t kCropSize = 320;
constexpr float kCropThreshold = 0.03f;
constexpr std::int32_t kSecondCropSize = 214;
constexpr float kSecondCropThreshold = 0.02f;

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

std::expected<Refinement, MediaError> refine_frames(FirstPath path, PathSpan span,
                                                    BallDetector& detector,
                                                    const std::atomic<bool>& cancel,
                                                    const std::function<void(float)>& progress,
                                                    const NextFrame& next_frame) {
  if (!within(path, span)) return std::unexpected(discontinuous());
  return catch_backend([&]() -> std::expected<Refinement, MediaError> {
    const bool rescue = detector.rescue == Rescue::On;
    const PathSpan range = refine_range(span, path.size(), rescue);
    const PathSpan crops = refinement_bounds(span, path.size());
    const bool tighter = second_crop(detector);
    const auto frames = static_cast<float>(range.second - range.first + 1);
    Refinement result;
    std::size_t done = 0;
    for (std::size_t i = range.first; i <= range.second; ++i) {
      if (auto cancelled = check_cancel(cancel); !cancelled) {
        return std::unexpected(std::move(cancelled.error()));
      }
      auto frame = next_frame(i);
      if (!frame) return std::unexpected(std::move(frame.error()));
      const auto start = StageTimings::Clock::now();
      const auto& own = path[i];
      const bool detected = own && own->status == project::BallStatus::Seen;
      auto& out = result.detections;

      if (!detected && rescue) {
        if (auto ok = append(out, i, detector.rescue_frame(*frame)); !ok) {
          return std::unexpected(std::move(ok.error()));
        }
      }
      if (i >= crops.first && i <= crops.second) {
        const std::size_t j = std::clamp(i, span.first, span.second);
        if (!path[j]) return std::unexpected(discontinuous());
        const auto centre = path[j]->pos;
        if (auto ok = append(out, i, detector.around(*frame, centre, kCropSize, kCropThreshold));
            !ok) {
          return std::unexpected(std::move(ok.error()));
        }
        if (!detected && tighter) {
          auto closer = detector.around(*frame, centre, kSecondCropSize, kSecondCropThreshold);
          if (auto ok = append(out, i, std::move(closer)); !ok) {
            return std::unexpected(std::move(ok.error()));
          }
        }
      }
      if (detector.timings) detector.timings->record(Stage::Refine, start);
      ++done;
      if (progress) progress(0.8f + 0.2f * (static_cast<float>(done) / frames));
    }
    return result;
  });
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
                                                       const std::function<void(float)>& progress) {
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
    return refine_frames(path, span, detector, cancel, progress,
                         [&](std::size_t) { return receive(receiver); });
  });
}

}  // namespace kestrova::media::ball
