// The second half of every tracking run: from a scan and a seed, a first path over the scan's own
// candidates positions a refine pass over the frames around it (or the refinement stored for this
// scan and seed is taken from the ball cache), and the final path is solved over the scan's
// candidates plus the refined detections, cleaned when the request asks for it.
#pragma once

#include <atomic>
#include <cstddef>
#include <expected>
#include <functional>

#include "media/ball/cache.hpp"
#include "media/ball/detector.hpp"
#include "media/ball/refine.hpp"
#include "media/ball/scan.hpp"
#include "media/ball/solution.hpp"
#include "media/ball/track.hpp"
#include "media/error.hpp"

namespace kestrova::media::ball {

// Reads the request's ffmpeg, video, mode and clean_path. A refine pass reports
// 0.8 + 0.2 × frames refined ÷ frames in its range to `progress`; a cached refinement reports
// nothing. A refinement is stored only after a complete refine pass; the frame source lives from
// the first path until it is stored. Fails with the errors of the cache, the frame source, the
// detector and the solve, "The initial ball path is discontinuous", and Cancelled. A pipelined
// refine pass refines with `refiners` threads.
std::expected<TrackSolution, MediaError> solve_video_window(
    const TrackRequest& request, const BallScan& scan, const SeedPoint& seed,
    BallDetector& detector, const BallCache& cache, const std::atomic<bool>& cancel,
    const std::function<void(float)>& progress, std::size_t refiners = pipelined_refiners());

}  // namespace kestrova::media::ball
