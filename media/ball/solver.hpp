// The ball path solver: from a seed, the cheapest chain of candidates toward the window's first
// frame and toward its last frame (skipping up to 24 frames between two members, never crossing a
// cut), joined at the seed, with every frame between two members filled in the stabilised plane.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "media/ball/detection.hpp"
#include "media/ball/track.hpp"

namespace kestrova::media::ball {

// One optional sample per camera frame of `candidates`. The parked flags of the candidates are
// recomputed for this seed. `seed_frame` is a window index below the number of frames (a call
// outside it returns a list of absent entries); `seed_point` is in that frame's pixels and
// `snapped` tells whether it is a detection's position.
std::vector<std::optional<SolvedSample>> solve_at(Candidates& candidates, std::size_t seed_frame,
                                                  std::array<double, 2> seed_point, bool snapped);

}  // namespace kestrova::media::ball
