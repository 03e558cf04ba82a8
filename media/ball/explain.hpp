// The camera shots that a clip's saved ball tracks carry, for Explain mode and the export.
#pragma once

#include <vector>

#include "project/ball.hpp"
#include "project/follow.hpp"
#include "project/uuid.hpp"

namespace kestrova::media::ball::explain {

// Copies of the pitch shots with camera transforms of the clip's tracks other than legacy ones,
// the newest track first, each track's shots in stored order.
std::vector<project::PitchShot> saved_shots(const std::vector<project::BallTrack>& tracks,
                                            const project::Uuid& clip_id);

}  // namespace kestrova::media::ball::explain
