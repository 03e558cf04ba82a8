#include "media/ball/solution.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "media/ball/path_post.hpp"
#include "media/ball/solver.hpp"

namespace kestrova::media::ball {

namespace {

using Point = std::array<double, 2>;

constexpr double kSnapPixels = 45.0;
constexpr double kWidthPixels = 6.0;

double length(double x, double y) {
  return std::sqrt(x * x + y * y);
}
double distance(Point a, Point b) {
  return length(a[0] - b[0], a[1] - b[1]);
}

struct Seed {
  Candidates candidates;
  std::size_t index = 0;
  Point point{};
  bool snapped = false;
};

// The candidate set and the seed moved onto the detection of its frame within 45 pixels with the
// greatest score − distance ÷ 100 (the first of equals), when there is one.
std::expected<Seed, MediaError> snap(const BallScan& scan, const SeedPoint& seed) {
  auto set = candidate_set(scan, seed.frame);
  if (!set) return std::unexpected(set.error());
  Seed out{std::move(set->first), set->second, seed.click, false};
  double best = -std::numeric_limits<double>::infinity();
  for (const Candidate& c : out.candidates.frames[out.index]) {
    const double d = distance(c.detection.pos, seed.click);
    if (!(d < kSnapPixels)) continue;
    const double value = c.detection.score - d / 100.0;
    if (value > best) {
      best = value;
      out.point = c.detection.pos;
      out.snapped = true;
    }
  }
  return out;
}

}  // namespace

std::expected<InitialPath, MediaError> refinement_window(const BallScan& scan,
                                                         const SeedPoint& seed) {
  auto snapped = snap(scan, seed);
  if (!snapped) return std::unexpected(snapped.error());
  InitialPath out;
  out.samples = solve_at(snapped->candidates, snapped->index, snapped->point, snapped->snapped);
  out.first = snapped->index;
  out.last = snapped->index;
  for (std::size_t i = 0; i < out.samples.size(); ++i) {
    if (out.samples[i]) {
      out.first = i;
      break;
    }
  }
  for (std::size_t i = out.samples.size(); i-- > 0;) {
    if (out.samples[i]) {
      out.last = i;
      break;
    }
  }
  return out;
}

std::expected<TrackSolution, MediaError> solve_cached(const BallScan& scan, const SeedPoint& seed,
                                                      const RefinedDetections& refined) {
  auto snapped = snap(scan, seed);
  if (!snapped) return std::unexpected(snapped.error());
  Candidates& candidates = snapped->candidates;
  for (const auto& [frame, detection] : refined) {
    if (!candidates.add(frame, detection)) {
      return std::unexpected(MediaError::process("Refined detection is outside the ball scan"));
    }
  }

  TrackSolution out;
  out.samples = solve_at(candidates, snapped->index, snapped->point, snapped->snapped);
  const std::size_t n = std::min(out.samples.size(), candidates.frames.size());
  out.widths.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& sample = out.samples[i];
    if (!sample || sample->status != project::BallStatus::Seen) continue;
    const Candidate* nearest = nullptr;
    double least = std::numeric_limits<double>::infinity();
    for (const Candidate& c : candidates.frames[i]) {
      const double d = distance(c.detection.pos, sample->pos);
      if (d < least) {
        least = d;
        nearest = &c;
      }
    }
    if (nearest && least < kWidthPixels) out.widths[i] = nearest->detection.width;
  }
  out.camera = std::move(candidates.camera);
  out.seed_point = snapped->point;
  return out;
}

std::vector<std::size_t> TrackSolution::clean_path() {
  touches = clean(samples, camera);
  return touches;
}

std::vector<double> TrackSolution::seen_acceleration() const {
  std::vector<double> out;
  const std::size_t n = std::min(samples.size(), camera.size());
  const auto seen = [&](std::size_t i) {
    return samples[i] && samples[i]->status == project::BallStatus::Seen;
  };
  for (std::size_t i = 0; i + 2 < n; ++i) {
    if (!seen(i) || !seen(i + 1) || !seen(i + 2)) continue;
    const Point a = camera[i].to_reference.apply(samples[i]->pos);
    const Point b = camera[i + 1].to_reference.apply(samples[i + 1]->pos);
    const Point c = camera[i + 2].to_reference.apply(samples[i + 2]->pos);
    out.push_back(length(a[0] - 2.0 * b[0] + c[0], a[1] - 2.0 * b[1] + c[1]));
  }
  return out;
}

}  // namespace kestrova::media::ball
