#include "project/explain_ground.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "project/numeric.hpp"

namespace kestrova::project {
namespace {

constexpr float kConfidentScore = 0.6f;
constexpr std::size_t kMinRatios = 5;
constexpr float kFloatEpsilon = 1.1920929e-7f;  // 2^-23
constexpr float kOccluderReach = 0.55f;         // metres

struct Occupant {
  std::size_t player = 0;
  PersonBox box;
};

bool overlap(const PersonBox& p, const PersonBox& q) {
  return std::fabs(p.feet.x - q.feet.x) < (p.width + q.width) / 2.0f &&
         std::min(p.feet.y, q.feet.y) > std::max(p.feet.y - p.height, q.feet.y - q.height);
}

// Pixel height of a standing person with feet at row y.
float standing_height(const ShotScale& scale, float y) {
  return nan_max(scale.a * y + scale.b, 1.0f);
}

// Linear interpolation between the sorted values around p × (n − 1).
float quantile(const std::vector<float>& sorted, double p) {
  const double at = p * static_cast<double>(sorted.size() - 1);
  const auto lo = static_cast<std::size_t>(std::floor(at));
  const auto hi = static_cast<std::size_t>(std::ceil(at));
  const auto fraction = static_cast<float>(at - std::floor(at));
  return sorted[lo] + (sorted[hi] - sorted[lo]) * fraction;
}

}  // namespace

void mark_hidden_feet(const ShotScale& scale, std::uint64_t frame_count,
                      std::vector<ExplainPlayer>& players) {
  std::vector<std::vector<Occupant>> occupants(static_cast<std::size_t>(frame_count));
  for (std::size_t i = 0; i < players.size(); ++i) {
    for (const ExplainObservation& o : players[i].observations) {
      if (o.frame < frame_count)
        occupants[static_cast<std::size_t>(o.frame)].push_back({i, o.bounds});
    }
  }
  // Whether another player's box at the observation's frame passes `test`.
  const auto any_other = [&](std::size_t player, const ExplainObservation& o, auto&& test) {
    if (o.frame >= frame_count) return false;
    const auto& here = occupants[static_cast<std::size_t>(o.frame)];
    return std::any_of(here.begin(), here.end(), [&](const Occupant& other) {
      return other.player != player && test(other.box);
    });
  };
  const auto ratio_of = [&](const PersonBox& box) {
    return box.height / standing_height(scale, box.feet.y);
  };

  for (std::size_t i = 0; i < players.size(); ++i) {
    ExplainPlayer& p = players[i];
    std::vector<float> ratios;
    for (const ExplainObservation& o : p.observations) {
      if (!(o.bounds.score > kConfidentScore)) continue;
      const bool covered =
          any_other(i, o, [&](const PersonBox& other) { return overlap(o.bounds, other); });
      if (!covered) ratios.push_back(ratio_of(o.bounds));
    }
    if (ratios.size() < kMinRatios) continue;
    std::sort(ratios.begin(), ratios.end(), TotalLess{});
    const float q1 = quantile(ratios, 0.25);
    const float median = quantile(ratios, 0.5);
    const float q3 = quantile(ratios, 0.75);
    const float fence = q1 - 1.5f * (q3 - q1);
    // The feet row of a box of the median ratio with a given top is (top + median·b) ÷ q.
    const float q = 1.0f - median * scale.a;
    if (q <= kFloatEpsilon) continue;
    const float tilt = nan_max(scale.tilt, kFloatEpsilon);

    std::vector<std::uint64_t> hidden;
    for (const ExplainObservation& o : p.observations) {
      if (!(ratio_of(o.bounds) < fence)) continue;
      const PersonBox& box = o.bounds;
      const float feet_row = (box.feet.y - box.height + median * scale.b) / q;
      const bool occluded = any_other(i, o, [&](const PersonBox& front) {
        if (!(front.score > kConfidentScore) || !(box.feet.y < front.feet.y) ||
            !overlap(box, front)) {
          return false;
        }
        const float s = standing_height(scale, front.feet.y) / 1.8f * kOccluderReach;
        return std::hypot((box.feet.x - front.feet.x) / s,
                          (feet_row - front.feet.y) / (tilt * s)) <= 1.0f;
      });
      if (occluded) hidden.push_back(o.frame);
    }
    p.hidden_feet = std::move(hidden);
  }
}

}  // namespace kestrova::project
