#include "media/ball/path_post.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <set>
#include <span>

#include "project/numeric.hpp"
#include "project/smoothing.hpp"

namespace kestrova::media::ball {

namespace {

using Point = std::array<double, 2>;
using project::BallStatus;

constexpr std::size_t kVelocityEntries = 5;  // the entry itself and up to 4 more
constexpr std::size_t kVelocityReach = 6;
constexpr std::size_t kSuppression = 3;
constexpr double kSmoothing = 6.0;
constexpr double kEndWeight = 25.0;
constexpr std::size_t kLongestBridge = 20;
constexpr double kBridgeSpeed = 20.0;

// A Seen sample of a segment: its local frame and raw stabilised position.
struct SeenPoint {
  std::size_t frame = 0;
  Point pos{};
};

double length(Point p) {
  return std::sqrt(p[0] * p[0] + p[1] * p[1]);
}
Point minus(Point a, Point b) {
  return {a[0] - b[0], a[1] - b[1]};
}
Point along(Point p, double t, Point v) {
  return {p[0] + t * v[0], p[1] + t * v[1]};
}

// The least-squares slope of position over frame through seen entry i and up to four more in one
// direction, all within 6 frames of it.
std::optional<Point> velocity(const std::vector<SeenPoint>& seen, std::size_t i, int direction) {
  std::array<const SeenPoint*, kVelocityEntries> taken{};
  std::size_t count = 0;
  for (std::size_t step = 0; step < kVelocityEntries; ++step) {
    if (direction < 0 && step > i) break;
    const std::size_t at = direction < 0 ? i - step : i + step;
    if (at >= seen.size()) break;
    const std::size_t apart = seen[at].frame > seen[i].frame ? seen[at].frame - seen[i].frame
                                                             : seen[i].frame - seen[at].frame;
    if (apart > kVelocityReach) break;
    taken[count++] = &seen[at];
  }
  if (count < 2) return std::nullopt;
  double mean = 0.0;
  for (std::size_t k = 0; k < count; ++k) mean += static_cast<double>(taken[k]->frame);
  mean /= static_cast<double>(count);
  double spread = 0.0;
  Point weighted{};
  for (std::size_t k = 0; k < count; ++k) {
    const double dt = static_cast<double>(taken[k]->frame) - mean;
    spread += dt * dt;
    weighted[0] += dt * taken[k]->pos[0];
    weighted[1] += dt * taken[k]->pos[1];
  }
  return Point{weighted[0] / spread, weighted[1] / spread};
}

// The velocity change when it is large enough to be a touch.
std::optional<double> touch_change(const std::optional<Point>& before,
                                   const std::optional<Point>& after) {
  if (!before || !after) return std::nullopt;
  const double change = length(minus(*before, *after));
  const double speed = std::max(length(*before), length(*after));
  if (change > std::max(0.45 * speed, 5.0)) return change;
  return std::nullopt;
}

struct TouchCandidate {
  std::size_t frame = 0;
  double change = 0.0;
};

// The touch candidates of the seen entries between the first and the last, largest change first
// (equal changes in frame order), each kept unless an accepted touch lies within 3 frames.
std::set<std::size_t> find_touches(const std::vector<SeenPoint>& seen) {
  std::vector<TouchCandidate> candidates;
  for (std::size_t i = 1; i + 1 < seen.size(); ++i) {
    if (auto change = touch_change(velocity(seen, i, -1), velocity(seen, i, +1))) {
      candidates.push_back({seen[i].frame, *change});
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const TouchCandidate& a, const TouchCandidate& b) {
                     return project::total_cmp(a.change, b.change) > 0;
                   });
  std::set<std::size_t> touches;
  for (const TouchCandidate& c : candidates) {
    const std::size_t low = c.frame > kSuppression ? c.frame - kSuppression : 0;
    const auto near = touches.lower_bound(low);
    if (near != touches.end() && *near <= c.frame + kSuppression) continue;
    touches.insert(c.frame);
  }
  return touches;
}

// Whittaker smoothing of raw[a..b] into working[a..b], the ends held firmly and interior frames
// that are not Seen left to their neighbours.
void smooth_between(std::size_t a, std::size_t b, const std::vector<Point>& raw,
                    const std::vector<BallStatus>& status, std::vector<Point>& working) {
  std::vector<Point> points(raw.begin() + static_cast<std::ptrdiff_t>(a),
                            raw.begin() + static_cast<std::ptrdiff_t>(b) + 1);
  if (points.size() >= 3) {
    std::vector<double> weights(points.size());
    for (std::size_t j = 0; j < points.size(); ++j) {
      const bool end = j == 0 || j + 1 == points.size();
      weights[j] = end ? kEndWeight : (status[a + j] == BallStatus::Seen ? 1.0 : 0.0);
    }
    project::whittaker(std::span(points), weights, kSmoothing);
  }
  std::copy(points.begin(), points.end(), working.begin() + static_cast<std::ptrdiff_t>(a));
}

// a + quarter / 4 rounded to the nearest frame, halves to even.
std::size_t round_quarter_frame(std::size_t a, std::size_t quarters) {
  const std::size_t whole = a + quarters / 4;
  switch (quarters % 4) {
    case 0:
    case 1:
      return whole;
    case 2:
      return whole % 2 == 0 ? whole : whole + 1;
    default:
      return whole + 1;
  }
}

// Rebuilds the ball's corner inside each gap between two Seen samples whose velocities on either
// side meet: the gap follows the incoming line up to the meeting point and the outgoing line after
// it, and the meeting frame becomes a touch.
void rebuild_corners(const std::vector<SeenPoint>& seen, std::vector<Point>& working,
                     std::set<std::size_t>& touches) {
  for (std::size_t k = 0; k + 1 < seen.size(); ++k) {
    const std::size_t a = seen[k].frame;
    const std::size_t b = seen[k + 1].frame;
    if (b - a < 2) continue;
    const auto vb = velocity(seen, k, -1);
    const auto va = velocity(seen, k + 1, +1);
    if (!touch_change(vb, va)) continue;
    const Point pa = seen[k].pos;
    const Point pb = seen[k + 1].pos;
    const std::size_t g = b - a;
    std::optional<std::size_t> best;
    double least = std::numeric_limits<double>::infinity();
    for (std::size_t q = 0; q <= 4 * g; ++q) {
      const double t = static_cast<double>(q) / 4.0;
      const double gap =
          length(minus(along(pa, t, *vb), along(pb, t - static_cast<double>(g), *va)));
      if (gap < least) {
        least = gap;
        best = q;
      }
    }
    if (!best || !(least <= 0.6 * length(minus(pa, pb)) + 6.0)) continue;
    const double t = static_cast<double>(*best) / 4.0;
    for (std::size_t j = 1; j < g; ++j) {
      const double dj = static_cast<double>(j);
      working[a + j] = dj <= t ? along(pa, dj, *vb) : along(pb, dj - static_cast<double>(g), *va);
    }
    touches.insert(round_quarter_frame(a, *best));
  }
}

// Re-marks short, slow runs of Uncertain samples inside the segment as Estimated.
void bridge(std::span<std::optional<SolvedSample>> segment, const std::vector<Point>& working) {
  const std::size_t n = segment.size();
  std::size_t o = 0;
  while (o < n) {
    if (segment[o]->status != BallStatus::Uncertain) {
      ++o;
      continue;
    }
    const std::size_t first = o;
    while (o < n && segment[o]->status == BallStatus::Uncertain) ++o;
    if (first == 0) continue;
    if (o == n) break;
    const std::size_t run = o - first;
    if (run > kLongestBridge) continue;
    const double speed =
        length(minus(working[o], working[first - 1])) / static_cast<double>(run + 1);
    if (!(speed < kBridgeSpeed)) continue;
    for (std::size_t j = first; j < o; ++j) segment[j]->status = BallStatus::Estimated;
  }
}

}  // namespace

std::vector<std::pair<std::size_t, std::size_t>> path_segments(
    const std::vector<std::optional<SolvedSample>>& samples,
    const std::vector<CameraFrame>& camera) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  const std::size_t n = std::min(samples.size(), camera.size());
  std::size_t i = 0;
  while (i < n) {
    if (!samples[i]) {
      ++i;
      continue;
    }
    const std::size_t first = i++;
    while (i < n && samples[i] && !camera[i].cut) ++i;
    out.emplace_back(first, i - first);
  }
  return out;
}

std::vector<std::size_t> clean(std::vector<std::optional<SolvedSample>>& samples,
                               const std::vector<CameraFrame>& camera) {
  std::vector<std::size_t> out;
  for (const auto& [k, n] : path_segments(samples, camera)) {
    std::span<std::optional<SolvedSample>> segment(samples.data() + k, n);
    std::vector<Point> raw(n);
    std::vector<BallStatus> status(n);
    std::vector<SeenPoint> seen;
    for (std::size_t o = 0; o < n; ++o) {
      raw[o] = camera[k + o].to_reference.apply(segment[o]->pos);
      status[o] = segment[o]->status;
      if (status[o] == BallStatus::Seen) seen.push_back({o, raw[o]});
    }
    std::vector<Point> working = raw;
    std::set<std::size_t> touches = find_touches(seen);

    if (seen.size() >= 3) {
      std::vector<std::size_t> bounds{seen.front().frame};
      bounds.insert(bounds.end(), touches.begin(), touches.end());
      bounds.push_back(seen.back().frame);
      for (std::size_t b = 0; b + 1 < bounds.size(); ++b) {
        smooth_between(bounds[b], bounds[b + 1], raw, status, working);
      }
      rebuild_corners(seen, working, touches);
      for (std::size_t o = seen.front().frame; o <= seen.back().frame; ++o) {
        segment[o]->pos = camera[k + o].from_reference.apply(working[o]);
      }
    }
    bridge(segment, working);
    for (std::size_t t : touches) out.push_back(k + t);
  }
  return out;
}

}  // namespace kestrova::media::ball
