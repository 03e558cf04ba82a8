// How closely a candidate ball track follows a reference track, sample by sample: the whole-clip
// verification compares a new track with the saved full scan, the guided comparison a guided run
// with a full one.
#pragma once

#include <cstdint>
#include <vector>

#include "project/ball.hpp"
#include "project/json.hpp"

namespace kestrova::app::comparison {

// A candidate sample matches when it lies within this many pixels of the reference sample.
inline constexpr double kMatchPx = 3.0;

struct Parity {
  std::uint64_t matched = 0;
  std::uint64_t compared = 0;  // reference samples plus extra_in_guided
  std::uint64_t missing_from_guided = 0;
  std::uint64_t extra_in_guided = 0;
  std::vector<double> first_mismatched_seconds;  // at most 20, in reference sample order

  bool operator==(const Parity&) const = default;
};

project::json::Value to_json(const Parity& parity);

// Samples are paired by time within one tick; distances in width × height pixels.
Parity parity(const project::BallTrack& reference, const project::BallTrack& candidate,
              std::uint32_t width, std::uint32_t height);

}  // namespace kestrova::app::comparison
