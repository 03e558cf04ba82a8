// The camera cuts of a run of frames, listed without measuring motion: a reading thread hands the
// frames to the calling thread, which applies the camera estimator's two cut tests. The motion
// fit never decides whether a frame is a cut, so the list is the one a camera estimator fed the
// same frames would flag.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <vector>

#include "media/ball/frames.hpp"
#include "media/ball/scan.hpp"
#include "media/error.hpp"

namespace kestrova::media::ball {

// Clip frame numbers after the key's first frame whose frame starts a new shot, in order, for the
// key's `count` frames read from `frames` (opened on the key's range). A frame or OpenCV error
// ends the listing with that error; the cancel flag is tested before every frame.
std::expected<std::vector<std::int64_t>, MediaError> list_cuts(VideoFrames frames,
                                                               const ScanKey& key,
                                                               const std::atomic<bool>& cancel);

}  // namespace kestrova::media::ball
