// The scan key of a tracking run (which video file in which state, which frames at which size and
// rate, which detector setup, scan mode and seed) and the device route: whether this machine runs
// the detector's whole-frame search on its nano model, settled once per machine, detector setup
// and video geometry by timing the detector and remembered in the ball cache folder.
#pragma once

#include <atomic>
#include <expected>
#include <string>

#include "media/ball/cache.hpp"
#include "media/ball/detector.hpp"
#include "media/ball/scan.hpp"
#include "media/ball/track.hpp"
#include "media/error.hpp"

namespace kestrova::media::ball {

// The key of the request's scan window. Fails with Io when the video's metadata cannot be read,
// "The ball track window is empty" and "The shared ball scan does not cover the track window".
std::expected<ScanKey, MediaError> video_scan_key(const TrackRequest& request,
                                                  const BallDetector& detector);

// As video_scan_key, after settling the device route of an undecided detector that has the nano
// model: a stored route, or else a timed sample of up to 20 frames stored as a new route, turns
// its rescue on.
std::expected<ScanKey, MediaError> configured_scan_key(const TrackRequest& request,
                                                       BallDetector& detector,
                                                       const BallCache& cache,
                                                       const std::atomic<bool>& cancel);

// "device-v3:{execution}:({width}, {height}):FrameRate { num: n, den: d }:{model hash}:{machine}".
std::string device_key(const BallDetector& detector, const ScanKey& key);

// The machine model line and the processor line, each with its line end, or "x86_64" when neither
// can be read. Read once per process.
const std::string& machine_description();

}  // namespace kestrova::media::ball
