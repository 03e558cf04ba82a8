// Hidden feet: the frames in which a player's box is abnormally short because a player standing in
// front, lower in the image, hides their feet.
#pragma once

#include <cstdint>
#include <vector>

#include "project/explain_tracks.hpp"
#include "project/pitch.hpp"

namespace kestrova::project {

// Replaces each player's hidden_feet with the frames whose box height, as a share of a standing
// person's height at its feet row, lies below the low fence of the player's clear, confident
// boxes while an overlapping confident player stands lower, where the player's feet would be.
// Players with fewer than 5 such boxes keep their list.
void mark_hidden_feet(const ShotScale& scale, std::uint64_t frame_count,
                      std::vector<ExplainPlayer>& players);

}  // namespace kestrova::project
