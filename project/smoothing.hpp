// The Whittaker smoother of order 2 over a sequence of 2-D points.
#pragma once

#include <array>
#include <span>

namespace kestrova::project {

// Replaces `points` by the sequence z that minimises Σ wᵢ(zᵢ − yᵢ)² + λ Σ (second difference of
// z)², for x and y separately. Points of weight 0 are set by their neighbours alone. Fewer than
// three points, or fewer than two positive weights, leave the points unchanged. A point without a
// weight (a shorter weight list) weighs 0. `lambda` must be greater than 0.
void whittaker(std::span<std::array<double, 2>> points, std::span<const double> weights,
               double lambda);

}  // namespace kestrova::project
