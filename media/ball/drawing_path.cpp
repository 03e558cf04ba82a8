// The two forms in which a track solution leaves the ball engine.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "media/ball/path_post.hpp"
#include "media/ball/solution.hpp"
#include "project/numeric.hpp"

namespace kestrova::media::ball {

namespace {

using Point = std::array<double, 2>;

// Pixel thresholds and sizes are given for a 1080-line video and scale with the frame height.
constexpr double kReferenceHeight = 1080.0;
constexpr std::size_t kShortestPass = 4;
constexpr double kPassDistance = 140.0;
constexpr double kPassSpeed = 7.0;
constexpr std::size_t kSizeReach = 6;
constexpr double kSmallestSize = 8.0;
constexpr double kLargestSize = 26.0;
constexpr double kDefaultSize = 12.0;

project::Ticks frame_time(const ScanKey& key, std::size_t index) {
  const auto offset = static_cast<std::int64_t>(
      std::min<std::uint64_t>(index, std::numeric_limits<std::int64_t>::max()));
  return project::Ticks::from_frame(project::sat_add(key.first_frame, offset), key.fps);
}

// The median of the widths (the mean of the two middle ones for an even count), limited to
// lo … hi; a NaN median gives lo.
double median_size(std::vector<double>& widths, double lo, double hi) {
  std::sort(widths.begin(), widths.end(), project::total_less_nan_last<double>);
  const std::size_t n = widths.size();
  const double median = n % 2 == 1 ? widths[n / 2] : (widths[n / 2 - 1] + widths[n / 2]) / 2.0;
  return project::nan_min(project::nan_max(median, lo), hi);
}

project::CameraTransform camera_entry(const Affine& a) {
  project::CameraTransform out{};
  for (std::size_t k = 0; k < out.size(); ++k) out[k] = static_cast<float>(a.m[k]);
  return out;
}

}  // namespace

std::vector<project::BallSample> TrackSolution::project_samples(const BallScan& scan) const {
  const ScanKey& key = scan.key;
  std::vector<project::BallSample> out;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (!samples[i]) continue;
    const SolvedSample& s = *samples[i];
    out.push_back({frame_time(key, i), normalize(s.pos, key.dims[0], key.dims[1]), s.status,
                   static_cast<float>(s.score), std::nullopt, std::nullopt});
  }
  return out;
}

project::BallPath TrackSolution::drawing_path(const BallScan& scan) const {
  const ScanKey& key = scan.key;
  const double u = static_cast<double>(key.dims[1]) / kReferenceHeight;
  project::BallPath out;
  for (const auto& [k, n] : path_segments(samples, camera)) {
    std::vector<Point> stable(n);
    for (std::size_t o = 0; o < n; ++o) {
      stable[o] = camera[k + o].to_reference.apply(samples[k + o]->pos);
    }

    const auto first_touch = std::lower_bound(touches.begin(), touches.end(), k);
    const auto end_touch = std::lower_bound(first_touch, touches.end(), k + n);
    std::vector<std::size_t> bounds{0};
    for (auto t = first_touch; t != end_touch; ++t) bounds.push_back(*t - k);
    bounds.push_back(n - 1);
    for (std::size_t b = 0; b + 1 < bounds.size(); ++b) {
      const std::size_t e = bounds[b];
      const std::size_t f = bounds[b + 1];
      if (f <= e || f - e < kShortestPass) continue;
      const double dx = stable[f][0] - stable[e][0];
      const double dy = stable[f][1] - stable[e][1];
      const double d = std::sqrt(dx * dx + dy * dy);
      if (d >= kPassDistance * u && d >= kPassSpeed * u * static_cast<double>(f - e)) {
        out.passes.emplace_back(frame_time(key, k + e), frame_time(key, k + f));
      }
    }
    for (auto t = first_touch; t != end_touch; ++t) out.touches.push_back(frame_time(key, *t));

    std::vector<double> nearby;
    for (std::size_t o = 0; o < n; ++o) {
      nearby.clear();
      const std::size_t from = k + (o > kSizeReach ? o - kSizeReach : 0);
      const std::size_t to = k + std::min(o + kSizeReach, n - 1);
      for (std::size_t i = from; i <= to && i < widths.size(); ++i) {
        if (widths[i]) nearby.push_back(*widths[i]);
      }
      const double size = nearby.empty() ? kDefaultSize * u
                                         : median_size(nearby, kSmallestSize * u, kLargestSize * u);
      const SolvedSample& s = *samples[k + o];
      out.samples.push_back(
          {frame_time(key, k + o), normalize(s.pos, key.dims[0], key.dims[1]), s.status,
           static_cast<float>(s.score),
           project::PixelPoint{static_cast<float>(stable[o][0]), static_cast<float>(stable[o][1])},
           static_cast<float>(size)});
      out.camera.push_back(camera_entry(camera[k + o].from_reference));
    }
  }
  return out;
}

}  // namespace kestrova::media::ball
