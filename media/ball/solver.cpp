#include "media/ball/solver.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "project/numeric.hpp"

namespace kestrova::media::ball {

namespace {

using Point = std::array<double, 2>;

constexpr std::size_t kLookBack = 25;
constexpr std::size_t kLongestEstimatedGap = 12;
constexpr double kMotionCap = 4.0;
constexpr double kParkedPenalty = 4.0;
constexpr double kScoreFloor = 0.02;

// One search state of one direction.
struct Node {
  std::optional<Point> velocity;  // on arrival; absent on the seed node only
  std::optional<std::size_t> parent;
  std::size_t frame = 0;
  Point pos{};  // stabilised
  double score = 0.0;
  double cost = 0.0;
};

double length(Point p) {
  return std::sqrt(p[0] * p[0] + p[1] * p[1]);
}

// A candidate's predecessor node, the path cost up to the candidate through it and the velocity
// on arrival.
struct Link {
  std::size_t node = 0;
  double total = 0.0;
  Point velocity{};
};

// The best predecessor of a candidate at `stable` among the nodes of the `look_back` frames before
// `frame` in the search direction: the least total, the smaller look-back and then the node made
// first winning ties.
std::optional<Link> best_link(const std::vector<Node>& nodes,
                              const std::vector<std::pair<std::size_t, std::size_t>>& ranges,
                              std::size_t frame, std::ptrdiff_t step, std::size_t look_back,
                              Point stable) {
  std::optional<Link> best;
  double best_total = std::numeric_limits<double>::infinity();
  for (std::size_t back = 1; back <= look_back; ++back) {
    const auto from = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(frame) -
                                               static_cast<std::ptrdiff_t>(back) * step);
    const double l = static_cast<double>(back);
    const auto [first, end] = ranges[from];
    for (std::size_t k = first; k < end; ++k) {
      const Node& n = nodes[k];
      const Point d{stable[0] - n.pos[0], stable[1] - n.pos[1]};
      const double h = length(d);
      // Written so that a NaN distance is not considered either.
      if (!(h <= 60.0 * l + 8.0)) continue;
      double motion = 0.0;
      Point velocity{d[0] / l, d[1] / l};
      if (n.velocity) {
        const Point& v = *n.velocity;
        const double residual = length({d[0] - l * v[0], d[1] - l * v[1]});
        const double scale = 1.5 * l + 4.0;
        const double r = residual / scale;
        motion = std::min(r * r, kMotionCap);
        if (back <= 3 && residual <= 2.5 * scale) {
          velocity = {0.6 * velocity[0] + 0.4 * v[0], 0.6 * velocity[1] + 0.4 * v[1]};
        }
      } else {
        const double r = h / (6.0 * l + 12.0);
        motion = std::min(r * r, kMotionCap);
      }
      const double total = n.cost + (l - 1.0) + motion;
      if (total < best_total) {
        best_total = total;
        best = Link{k, total, velocity};
      }
    }
  }
  return best;
}

// The cheapest chain from the seed toward `target`, seed node first.
std::vector<Node> solve_direction(const Candidates& candidates, std::size_t seed, Point seed_stable,
                                  std::size_t target) {
  const std::ptrdiff_t step = target >= seed ? 1 : -1;
  const std::size_t distance = target >= seed ? target - seed : seed - target;
  std::vector<Node> nodes;
  nodes.reserve(6 * distance + 6);
  nodes.push_back(Node{std::nullopt, std::nullopt, seed, seed_stable, 1.0, 0.0});
  std::vector<std::pair<std::size_t, std::size_t>> ranges(candidates.frames.size(), {0, 0});
  ranges[seed] = {0, 1};

  std::size_t end_frame = seed;
  for (std::size_t moved = 1; moved <= distance; ++moved) {
    const std::size_t f = step > 0 ? seed + moved : seed - moved;
    const std::size_t leaving = step > 0 ? f - 1 : f + 1;
    // Forward the cut sits on the frame entered, backward on the frame left.
    if (candidates.camera[step > 0 ? f : leaving].cut) break;
    end_frame = f;
    const std::size_t look_back = std::min(moved, kLookBack);
    const std::size_t first = nodes.size();
    for (const Candidate& c : candidates.frames[f]) {
      const auto link = best_link(nodes, ranges, f, step, look_back, c.stable);
      if (!link) continue;
      const double term = -0.5 - std::log(project::nan_max(c.detection.score, kScoreFloor));
      nodes.push_back(Node{link->velocity, link->node, f, c.stable, c.detection.score,
                           link->total + term + (c.parked ? kParkedPenalty : 0.0)});
    }
    ranges[f] = {first, nodes.size()};
  }

  std::size_t end = 0;
  double end_value = std::numeric_limits<double>::infinity();
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    const std::size_t gap =
        nodes[k].frame > end_frame ? nodes[k].frame - end_frame : end_frame - nodes[k].frame;
    const double value = nodes[k].cost + static_cast<double>(gap);
    if (value < end_value) {
      end_value = value;
      end = k;
    }
  }
  std::vector<Node> chain;
  for (std::optional<std::size_t> k = end; k; k = nodes[*k].parent) chain.push_back(nodes[*k]);
  std::reverse(chain.begin(), chain.end());
  return chain;
}

Point lerp(Point a, Point b, double w) {
  return {a[0] + w * (b[0] - a[0]), a[1] + w * (b[1] - a[1])};
}

}  // namespace

std::vector<std::optional<SolvedSample>> solve_at(Candidates& candidates, std::size_t seed_frame,
                                                  Point seed_point, bool snapped) {
  const std::size_t count = candidates.camera.size();
  std::vector<std::optional<SolvedSample>> out(count);
  if (seed_frame >= count || candidates.frames.size() != count) return out;

  const Point seed_stable = candidates.camera[seed_frame].to_reference.apply(seed_point);
  candidates.mark_parked(seed_stable);

  std::vector<Node> chain = solve_direction(candidates, seed_frame, seed_stable, 0);
  std::reverse(chain.begin(), chain.end());
  chain.pop_back();
  std::vector<Node> forward = solve_direction(candidates, seed_frame, seed_stable, count - 1);
  chain.insert(chain.end(), std::make_move_iterator(forward.begin()),
               std::make_move_iterator(forward.end()));

  const auto pixels = [&](std::size_t frame, Point stable) {
    return candidates.camera[frame].from_reference.apply(stable);
  };
  for (const Node& n : chain) {
    out[n.frame] = SolvedSample{pixels(n.frame, n.pos), n.score, project::BallStatus::Seen};
  }
  for (std::size_t k = 0; k + 1 < chain.size(); ++k) {
    const std::size_t i = chain[k].frame;
    const std::size_t j = chain[k + 1].frame;
    if (j <= i + 1) continue;
    const std::size_t missing = j - i - 1;
    const auto status = missing <= kLongestEstimatedGap ? project::BallStatus::Estimated
                                                        : project::BallStatus::Uncertain;
    for (std::size_t step = 1; step < j - i; ++step) {
      const double w = static_cast<double>(step) / static_cast<double>(j - i);
      out[i + step] =
          SolvedSample{pixels(i + step, lerp(chain[k].pos, chain[k + 1].pos, w)), 0.0, status};
    }
  }
  if (!snapped) out[seed_frame] = SolvedSample{seed_point, 0.0, project::BallStatus::Estimated};

  // The shot's last frame, missed right before a cut, continues the chain's last step.
  if (chain.size() >= 2) {
    const Node& before = chain[chain.size() - 2];
    const Node& last = chain.back();
    const std::size_t p = before.frame;
    const auto seen = [&](std::size_t f) {
      return out[f] && out[f]->status == project::BallStatus::Seen;
    };
    if (last.frame == p + 1 && p + 3 < count && candidates.camera[p + 3].cut && seen(p) &&
        seen(p + 1)) {
      const Point ahead{2.0 * last.pos[0] - before.pos[0], 2.0 * last.pos[1] - before.pos[1]};
      out[p + 2] = SolvedSample{pixels(p + 2, ahead), 0.0, project::BallStatus::Estimated};
    }
  }
  return out;
}

}  // namespace kestrova::media::ball
