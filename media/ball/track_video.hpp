// The click-seeded tracking driver: one tracking request from a click on the ball to a finished
// path. The scan of the frames comes from the ball cache or from a scan pass (then stored), a
// shared scan is cut down to the track's frames, and the window solve refines and solves the path
// from the seed; a second run of the same click decodes nothing.
#pragma once

#include <atomic>
#include <expected>
#include <functional>

#include "media/ball/cache.hpp"
#include "media/ball/detector.hpp"
#include "media/ball/scan.hpp"
#include "media/ball/track.hpp"
#include "media/error.hpp"

namespace kestrova::media::ball {

// Progress: 0.8 × frames scanned ÷ frames in the scan during a scan pass, 0.8 + 0.2 × frames
// refined ÷ frames in the refine range during a refine pass, and 1.0 once the solve succeeded;
// nothing at the start and nothing for a step served from the cache. A cancel flag set before the
// call builds no key, touches no cache and starts no decoder.
std::expected<VideoTrack, MediaError> track_video(const TrackRequest& request,
                                                  BallDetector& detector, const BallCache& cache,
                                                  const std::atomic<bool>& cancel,
                                                  const std::function<void(float)>& progress);

// The scan cut to the frames first_frame … last_frame (absolute, inclusive), which it must
// contain: per-frame lists and crop frames cut, shots recalibrated, and the key's source revision
// marked ":camera-origin={the scan's first frame}" when the first frame moves. The scan itself
// when it covers exactly those frames; "The shared ball scan does not cover the track window" when
// it does not contain them.
std::expected<BallScan, MediaError> cut_scan(BallScan scan, std::int64_t first_frame,
                                             std::int64_t last_frame);

}  // namespace kestrova::media::ball
