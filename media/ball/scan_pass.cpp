#include "media/ball/scan_pass.hpp"

#include <utility>

#include <spdlog/spdlog.h>

#include "media/ball/backend_error.hpp"
#include "media/ball/camera.hpp"
#include "media/ball/decoding_thread.hpp"
#include "media/channel.hpp"
#include "project/numeric.hpp"

namespace kestrova::media::ball {

namespace {

// A decoded frame with its camera step, or the error that ended decoding.
struct DecodedFrame {
  cv::Mat frame;
  CameraStep step;
};
using DecodeItem = std::expected<DecodedFrame, MediaError>;
using FrameItem = std::expected<cv::Mat, MediaError>;

constexpr std::size_t kChannelFrames = 2;

std::int64_t window_frame(std::int64_t first, std::uint64_t index) {
  return project::sat_narrow(static_cast<project::i128>(first) + static_cast<project::i128>(index));
}

std::expected<void, MediaError> check_key(const ScanKey& key, const BallDetector& detector) {
  if (key.count == 0 || key.first_frame < 0 || key.model_hash != detector.model_hash) {
    return std::unexpected(MediaError::process("Invalid frame range or model hash for ball scan"));
  }
  return {};
}

std::expected<void, MediaError> check_size(const cv::Mat& frame, const ScanKey& key) {
  if (static_cast<std::int64_t>(frame.cols) != key.dims[0] ||
      static_cast<std::int64_t>(frame.rows) != key.dims[1]) {
    return std::unexpected(MediaError::process("Video dimensions changed during ball scan"));
  }
  return {};
}

void record(const std::shared_ptr<StageTimings>& timings, Stage stage,
            StageTimings::Clock::time_point start) {
  if (timings) timings->record(stage, start);
}

BallScan empty_scan(ScanKey key) {
  BallScan scan;
  const auto count = static_cast<std::size_t>(key.count);
  scan.key = std::move(key);
  scan.base.reserve(count);
  scan.camera.reserve(count);
  scan.people.emplace().reserve(count);
  scan.people_coverage_known = true;
  return scan;
}

// The camera step of the frame, timed as the camera stage.
std::expected<CameraStep, MediaError> camera_step(CameraEstimator& camera, const cv::Mat& frame,
                                                  const std::shared_ptr<StageTimings>& timings) {
  const auto start = StageTimings::Clock::now();
  auto step = camera.update(frame);
  if (step) record(timings, Stage::Camera, start);
  return step;
}

// Detection, people and the frame callback of window index i, whose camera step is already in.
std::expected<void, MediaError> detect_frame(BallScan& scan, std::uint64_t i, const cv::Mat& frame,
                                             BallDetector& detector,
                                             std::optional<GuidedScan>& guided,
                                             const ScanFrameCallback& on_frame) {
  const auto start = StageTimings::Clock::now();
  std::vector<Detection> detections;
  if (guided) {
    auto found =
        guided->detect(window_frame(scan.key.first_frame, i), frame, scan.camera.back(), detector);
    if (!found) return std::unexpected(std::move(found.error()));
    record_coverage(found->coverage, scan, i);
    detections = std::move(found->detections);
  } else {
    auto found = detector.frame(frame);
    if (!found) return std::unexpected(std::move(found.error()));
    detections = std::move(*found);
  }
  record(detector.timings, Stage::Detect, start);
  scan.base.push_back(std::move(detections));
  scan.people->push_back(detector.take_people());
  if (on_frame) return on_frame(scan, i + 1, detector);
  return {};
}

void finish(BallScan& scan, const std::optional<GuidedScan>& guided, bool pipelined) {
  if (guided) {
    spdlog::info(
        "[kestrova_media::ball] {} frames={} full_frames={} crop_calls={} skipped_frames={}",
        pipelined ? "Pipelined guided tile scan" : "Guided tile scan", scan.key.count,
        guided->full_frames, guided->crop_calls, guided->skipped_frames);
  }
  scan.calibrate_shots();
}

// Frame i of the key's window with its camera step: the decoding half of a frame's work.
DecodeItem decode(Frames& frames, CameraEstimator& camera,
                  const std::shared_ptr<StageTimings>& timings, const ScanKey& key,
                  std::uint64_t i) {
  auto frame = frames.frame(window_frame(key.first_frame, i));
  if (!frame) return std::unexpected(std::move(frame.error()));
  if (auto size = check_size(*frame, key); !size) return std::unexpected(size.error());
  auto step = camera_step(camera, *frame, timings);
  if (!step) return std::unexpected(std::move(step.error()));
  return DecodedFrame{std::move(*frame), *step};
}

// The detecting half, shared by both forms: per window index, the cancel test, the decoded frame
// from `next` and the detection, then the finish.
std::expected<BallScan, MediaError> scan_loop(ScanKey key, BallDetector& detector,
                                              const std::atomic<bool>& cancel,
                                              std::optional<GuidedScan>& guided,
                                              const ScanFrameCallback& on_frame,
                                              const std::function<DecodeItem(std::uint64_t)>& next,
                                              bool pipelined) {
  BallScan scan = empty_scan(std::move(key));
  for (std::uint64_t i = 0; i < scan.key.count; ++i) {
    if (auto cancelled = check_cancel(cancel); !cancelled) {
      return std::unexpected(std::move(cancelled.error()));
    }
    auto item = next(i);
    if (!item) return std::unexpected(std::move(item.error()));
    scan.camera.push_back(item->step);
    if (auto done = detect_frame(scan, i, item->frame, detector, guided, on_frame); !done) {
      return std::unexpected(std::move(done.error()));
    }
  }
  finish(scan, guided, pipelined);
  return scan;
}

}  // namespace

ScanFrameCallback scan_progress(std::function<void(float)> progress) {
  return [progress = std::move(progress)](const BallScan& scan, std::uint64_t done,
                                          BallDetector&) -> std::expected<void, MediaError> {
    if (progress) {
      progress(static_cast<float>(done) * 0.8f / static_cast<float>(scan.key.count));
    }
    return {};
  };
}

std::expected<BallScan, MediaError> scan_frames(ScanKey key, Frames& frames, BallDetector& detector,
                                                const std::atomic<bool>& cancel,
                                                std::optional<GuidedScan> guided,
                                                const ScanFrameCallback& on_frame) {
  if (auto valid = check_key(key, detector); !valid) return std::unexpected(valid.error());
  return catch_backend([&]() -> std::expected<BallScan, MediaError> {
    CameraEstimator camera;
    const ScanKey range = key;
    return scan_loop(
        std::move(key), detector, cancel, guided, on_frame,
        [&](std::uint64_t i) { return decode(frames, camera, detector.timings, range, i); }, false);
  });
}

std::expected<BallScan, MediaError> scan_pipelined(ScanKey key, VideoFrames frames,
                                                   BallDetector& detector,
                                                   const std::atomic<bool>& cancel,
                                                   std::optional<GuidedScan> guided,
                                                   const ScanFrameCallback& on_frame) {
  if (auto valid = check_key(key, detector); !valid) return std::unexpected(valid.error());
  return catch_backend([&]() -> std::expected<BallScan, MediaError> {
    // Two threads feed the detecting one: the first reads frames, the second estimates their
    // camera steps, so that reading, estimating and detecting overlap. Each channel holds at most
    // two items; the guards, dropped in reverse order, stop the estimating thread and then the
    // reading one.
    auto [frame_sender, frame_receiver] = bounded_channel<FrameItem>(kChannelFrames);
    auto [sender, receiver] = bounded_channel<DecodeItem>(kChannelFrames);
    DecodingThread<FrameItem> reader(frame_receiver);
    DecodingThread<DecodeItem> estimator(receiver);
    const bool compact = frames.bgr();
    auto read = reader.start([frames = std::move(frames), out = std::move(frame_sender), &cancel,
                              range = key](const std::atomic<bool>& stop) mutable {
      VideoFrames source = std::move(frames);
      Sender<FrameItem> channel = std::move(out);
      feed(channel, stop, range.count, [&](std::uint64_t i) -> FrameItem {
        if (auto cancelled = check_cancel(cancel); !cancelled) {
          return std::unexpected(std::move(cancelled.error()));
        }
        auto frame = source.frame(window_frame(range.first_frame, i));
        if (!frame) return std::unexpected(std::move(frame.error()));
        if (auto size = check_size(*frame, range); !size) return std::unexpected(size.error());
        return frame;
      });
    });
    if (!read) return std::unexpected(std::move(read.error()));
    // The estimating thread owns its camera estimator, its sending end and a handle on the
    // timings, and drops them all when it ends.
    auto estimate =
        estimator.start([in = &frame_receiver, out = std::move(sender), timings = detector.timings,
                         compact, count = key.count](const std::atomic<bool>& stop) mutable {
          Sender<DecodeItem> channel = std::move(out);
          CameraEstimator camera(compact);
          feed(channel, stop, count, [&](std::uint64_t) -> DecodeItem {
            auto frame = receive(*in);
            if (!frame) return std::unexpected(std::move(frame.error()));
            auto step = camera_step(camera, *frame, timings);
            if (!step) return std::unexpected(std::move(step.error()));
            return DecodedFrame{std::move(*frame), *step};
          });
          in->close();
        });
    if (!estimate) return std::unexpected(std::move(estimate.error()));
    return scan_loop(
        std::move(key), detector, cancel, guided, on_frame,
        [&](std::uint64_t) { return receive(receiver); }, true);
  });
}

}  // namespace kestrova::media::ball
