// The ball scan pass: visits every frame of a scan window once, in order, computing the camera
// step from the previous frame, finding ball candidates (whole frames, or the guided tile search)
// and keeping the people the detector saw on the way, into a BallScan. Sequentially on the calling
// thread, or pipelined: a decoding thread reads frames and computes camera steps while the calling
// thread detects, the two joined by a channel of two frames.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>

#include "media/ball/detector.hpp"
#include "media/ball/frames.hpp"
#include "media/ball/guided.hpp"
#include "media/ball/scan.hpp"
#include "media/error.hpp"

namespace kestrova::media::ball {

// Called on the detecting thread after each frame has been added: the scan so far, the number of
// frames done (1 to count; the frame just done has window index done − 1) and the detector. An
// error ends the pass with it.
using ScanFrameCallback = std::function<std::expected<void, MediaError>(
    const BallScan& scan, std::uint64_t done, BallDetector& detector)>;

// The sequential pass over `frames`, which must be opened on the key's range. Fails before reading
// with "Invalid frame range or model hash for ball scan" for an empty or negative range or a
// model hash other than the detector's.
std::expected<BallScan, MediaError> scan_frames(ScanKey key, Frames& frames, BallDetector& detector,
                                                const std::atomic<bool>& cancel,
                                                std::optional<GuidedScan> guided,
                                                const ScanFrameCallback& on_frame);

// The pipelined pass: `frames` moves into the decoding thread and is dropped (ffmpeg stopped)
// there; the thread has ended before the pass returns, whatever the outcome.
std::expected<BallScan, MediaError> scan_pipelined(ScanKey key, VideoFrames frames,
                                                   BallDetector& detector,
                                                   const std::atomic<bool>& cancel,
                                                   std::optional<GuidedScan> guided,
                                                   const ScanFrameCallback& on_frame);

// The click-seeded driver's frame callback: reports done × 0.8 ÷ count (32-bit floats) to
// `progress`.
ScanFrameCallback scan_progress(std::function<void(float)> progress);

}  // namespace kestrova::media::ball
