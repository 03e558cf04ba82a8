// Cleaning of a solved ball path, shot segment by shot segment in the stabilised plane: the frames
// where the ball was touched, smoothing between touches, the ball's corner rebuilt inside gaps,
// and short slow stretches across a long gap re-marked as estimated.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "media/ball/detection.hpp"
#include "media/ball/track.hpp"

namespace kestrova::media::ball {

// A segment of a solved path: a maximal run of present samples in which no frame after the first
// starts a shot. (first window index, frame count), in window order; frames beyond the shorter of
// the two lists are not looked at.
std::vector<std::pair<std::size_t, std::size_t>> path_segments(
    const std::vector<std::optional<SolvedSample>>& samples,
    const std::vector<CameraFrame>& camera);

// Cleans the path in place and returns the touch frames (window indexes, ascending). Samples are
// never added or removed and keep their scores; positions may move and some Uncertain samples
// become Estimated.
std::vector<std::size_t> clean(std::vector<std::optional<SolvedSample>>& samples,
                               const std::vector<CameraFrame>& camera);

}  // namespace kestrova::media::ball
