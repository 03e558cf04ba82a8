// The scan key of a tracking run (which video file in which state, which frames at which size and
// rate, which detector setup, scan mode and seed) and the device route: whether this machine runs
// the detector's whole-frame search on its nano model, settled once per machine, detector setup
// and video geometry by timing the detector and remembered in the ball cache folder.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "media/ball/cache.hpp"
#include "media/ball/detector.hpp"
#include "media/ball/scan.hpp"
#include "media/ball/track.hpp"
#include "media/error.hpp"
#include "project/numeric.hpp"

namespace kestrova::media::ball {

// The video file's size and its modification time in nanoseconds since the Unix epoch (0 before
// it), as the key's source revision records them.
struct VideoFileState {
  std::uint64_t size = 0;
  project::u128 modified_nanos = 0;
};

// Io when the file's metadata cannot be read.
std::expected<VideoFileState, MediaError> video_file_state(const std::filesystem::path& video);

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
