// The refine pass: a second look at the frames around a first ball path, re-detecting in square
// crops centred on the path and, with the detector's rescue on, over whole frames where the path
// has no detection. Sequentially, or pipelined with a decoding thread feeding frames through a
// channel of two to one or two refining threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <utility>

#include <opencv2/core.hpp>

#include "media/ball/detector.hpp"
#include "media/ball/frames.hpp"
#include "media/ball/scan.hpp"
#include "media/ball/track.hpp"
#include "media/error.hpp"

namespace kestrova::media::ball {

// The first path: one optional sample per window index. Its span: the window indexes of its first
// and last present samples, both inclusive.
using FirstPath = std::span<const std::optional<SolvedSample>>;
using PathSpan = std::pair<std::size_t, std::size_t>;

// Window indexes refined (inclusive): the whole window with rescue on, else refinement_bounds of
// the span.
PathSpan refine_range(PathSpan span, std::size_t window_length, bool rescue);

// Yields the BGR frame of a window index; called once per index of the refine range, in order.
using NextFrame = std::function<std::expected<cv::Mat, MediaError>(std::size_t index)>;

// The worker loop shared by both forms. Progress gets 0.8 + 0.2 × done ÷ frames after each frame.
std::expected<Refinement, MediaError> refine_frames(FirstPath path, PathSpan span,
                                                    BallDetector& detector,
                                                    const std::atomic<bool>& cancel,
                                                    const std::function<void(float)>& progress,
                                                    const NextFrame& next_frame);

// The same detections with `refiners` threads refining frames side by side, each with its own
// share of the detector (the calling thread is one of them); next_frame is called in order, one
// call at a time. With one refiner it is refine_frames.
std::expected<Refinement, MediaError> refine_across(
    FirstPath path, PathSpan span, BallDetector& detector, const std::atomic<bool>& cancel,
    const std::function<void(float)>& progress, const NextFrame& next_frame, std::size_t refiners);

// The refiners of a pipelined pass on a machine with `cores` usable cores: two from four cores
// up, else one.
std::size_t refiners_for_cores(int cores);

// refiners_for_cores of the cores this process may run on.
std::size_t pipelined_refiners();

// Sequential: `frames` must be opened on the scan window (the key's first frame); the caller keeps
// it.
std::expected<Refinement, MediaError> refine(Frames& frames, const ScanKey& key, FirstPath path,
                                             PathSpan span, BallDetector& detector,
                                             const std::atomic<bool>& cancel,
                                             const std::function<void(float)>& progress);

// Pipelined: `frames` moves into the decoding thread, which has ended (ffmpeg stopped) before the
// pass returns; `refiners` threads refine the frames (refine_across).
std::expected<Refinement, MediaError> refine_pipelined(VideoFrames frames, const ScanKey& key,
                                                       FirstPath path, PathSpan span,
                                                       BallDetector& detector,
                                                       const std::atomic<bool>& cancel,
                                                       const std::function<void(float)>& progress,
                                                       std::size_t refiners);

}  // namespace kestrova::media::ball
