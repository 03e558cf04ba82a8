#include "media/tracker.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "media/decoder.hpp"
#include "project/numeric.hpp"

namespace kestrova::media {

namespace {

using project::Ticks;

constexpr float kConfidentScore = 0.64f;
constexpr float kRefreshScore = 0.78f;
constexpr int kCoarseRadius = 24;
constexpr int kFineRadius = 2;

// v limited to [lo, hi]; lo wins when the range is empty.
int clamp_int(int v, int lo, int hi) {
  return std::max(lo, std::min(v, hi));
}

int round_to_int(float v) {
  return project::round_saturating<std::int32_t>(v);
}

std::size_t pixel_at(int width, int x, int y) {
  return (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
          static_cast<std::size_t>(x)) *
         4;
}

struct Best {
  int x;
  int y;
  float score;
};

}  // namespace

std::pair<std::uint32_t, std::uint32_t> tracking_dimensions(std::uint32_t clip_width,
                                                            std::uint32_t clip_height) {
  constexpr std::uint32_t kWidth = 480;
  const std::uint64_t w = std::max<std::uint32_t>(clip_width, 64);
  const std::uint64_t h = std::max<std::uint32_t>(clip_height, 64);
  const std::int64_t scaled =
      project::div_round_half_away(static_cast<project::i128>(h * kWidth), w);
  std::uint32_t height = static_cast<std::uint32_t>(std::max<std::int64_t>(scaled, 64));
  height -= height % 2;
  return {kWidth, height};
}

WeightedPatch extract_weighted_patch(std::span<const std::uint8_t> frame, int width, int height,
                                     int cx, int cy) {
  WeightedPatch patch;
  patch.colors.reserve(kPatchSamples * 3);
  patch.weights.reserve(kPatchSamples);
  for (int dy = -kPatchRadius; dy <= kPatchRadius; ++dy) {
    for (int dx = -kPatchRadius; dx <= kPatchRadius; ++dx) {
      const int x = clamp_int(cx + dx, 0, width - 1);
      const int y = clamp_int(cy + dy, 0, height - 1);
      const std::size_t at = pixel_at(width, x, y);
      const int r = frame[at];
      const int g = frame[at + 1];
      const int b = frame[at + 2];
      patch.colors.push_back(static_cast<float>(r));
      patch.colors.push_back(static_cast<float>(g));
      patch.colors.push_back(static_cast<float>(b));
      const int hi = std::max({r, g, b});
      const int lo = std::min({r, g, b});
      const bool green_dominant = g - std::max(r, b) > 12;
      const bool saturated =
          static_cast<float>(hi - lo) / static_cast<float>(std::max(hi, 1)) > 0.14f;
      const float favour = green_dominant && saturated ? 0.3f : 2.5f;
      const float falloff = std::exp(-1.2f * static_cast<float>(dx * dx + dy * dy) / 100.0f);
      patch.weights.push_back(falloff * favour);
    }
  }
  return patch;
}

float weighted_zncc(std::span<const std::uint8_t> frame, int width,
                    std::span<const float> template_colors, std::span<const float> template_weights,
                    int x, int y, int ex, int ey, int stride) {
  // Sums run in double: in float, the rounding of the means alone makes a uniform window
  // correlate with itself.
  const int step = std::max(stride, 1);
  auto for_each_sample = [&](auto&& visit) {
    for (int dy = -kPatchRadius; dy <= kPatchRadius; dy += step) {
      for (int dx = -kPatchRadius; dx <= kPatchRadius; dx += step) {
        const std::size_t s =
            static_cast<std::size_t>((dy + kPatchRadius) * kPatchSide + (dx + kPatchRadius));
        const std::size_t at = pixel_at(width, x + dx, y + dy);
        const std::array<double, 3> t{template_colors[3 * s], template_colors[3 * s + 1],
                                      template_colors[3 * s + 2]};
        const std::array<double, 3> f{static_cast<double>(frame[at]),
                                      static_cast<double>(frame[at + 1]),
                                      static_cast<double>(frame[at + 2])};
        visit(static_cast<double>(template_weights[s]), t, f);
      }
    }
  };
  auto grey = [](const std::array<double, 3>& c) { return (c[0] + c[1] + c[2]) * 0.3333; };

  double total = 0.0;
  double sum_t = 0.0;
  double sum_f = 0.0;
  for_each_sample([&](double w, const auto& t, const auto& f) {
    total += w;
    sum_t += w * grey(t);
    sum_f += w * grey(f);
  });
  if (total <= 0.00001) return -1.0f;
  const double mean_t = sum_t / total;
  const double mean_f = sum_f / total;

  double cross = 0.0;
  double var_t = 0.0;
  double var_f = 0.0;
  double colour = 0.0;
  for_each_sample([&](double w, const auto& t, const auto& f) {
    const double a_t = grey(t) - mean_t;
    const double a_f = grey(f) - mean_f;
    cross += w * a_t * a_f;
    var_t += w * a_t * a_t;
    var_f += w * a_f * a_f;
    colour += w * (std::fabs(t[0] - f[0]) + std::fabs(t[1] - f[1]) + std::fabs(t[2] - f[2]));
  });
  const double z = std::clamp(cross / std::max(std::sqrt(var_t * var_f), 0.0001), -1.0, 1.0);
  const double c = colour / 765.0 / total;
  const double agreement = c > 1.0 ? 0.0 : (1.0 - c) * (1.0 - c) * (1.0 - c);
  const double ddx = x - ex;
  const double ddy = y - ey;
  return static_cast<float>(0.45 * agreement + 0.55 * z - 0.00035 * (ddx * ddx + ddy * ddy));
}

std::pair<float, float> estimate_camera_pan(std::span<const std::uint8_t> previous,
                                            std::span<const std::uint8_t> next, int width,
                                            int height) {
  const std::array<std::array<int, 2>, 4> probes{{{width / 4, height / 3},
                                                  {3 * width / 4, height / 3},
                                                  {width / 4, 2 * height / 3},
                                                  {3 * width / 4, 2 * height / 3}}};
  std::array<int, 4> xs{};
  std::array<int, 4> ys{};
  for (std::size_t p = 0; p < probes.size(); ++p) {
    const auto [ax, ay] = probes[p];
    float best_cost = 0.0f;
    bool have = false;
    int best_dx = 0;
    int best_dy = 0;
    for (int dy = -10; dy <= 10; dy += 2) {
      for (int dx = -10; dx <= 10; dx += 2) {
        int sum = 0;
        for (int oy = -12; oy <= 12; oy += 4) {
          for (int ox = -12; ox <= 12; ox += 4) {
            const std::size_t a = pixel_at(width, clamp_int(ax + ox, 0, width - 1),
                                           clamp_int(ay + oy, 0, height - 1));
            const std::size_t b = pixel_at(width, clamp_int(ax + dx + ox, 0, width - 1),
                                           clamp_int(ay + dy + oy, 0, height - 1));
            sum += std::abs(previous[a] - next[b]) + std::abs(previous[a + 1] - next[b + 1]) +
                   std::abs(previous[a + 2] - next[b + 2]);
          }
        }
        const float cost = static_cast<float>(sum) + 0.05f * static_cast<float>(dx * dx + dy * dy);
        if (!have || cost < best_cost) {
          have = true;
          best_cost = cost;
          best_dx = dx;
          best_dy = dy;
        }
      }
    }
    xs[p] = best_dx;
    ys[p] = best_dy;
  }
  std::sort(xs.begin(), xs.end());
  std::sort(ys.begin(), ys.end());
  return {static_cast<float>(xs[1] + xs[2]) / 2.0f, static_cast<float>(ys[1] + ys[2]) / 2.0f};
}

PointTracker::PointTracker(std::span<const std::uint8_t> first_frame, int width, int height,
                           Ticks start, project::Vec2Norm point) {
  const int x0 = clamp_int(round_to_int(point.x * static_cast<float>(width)), kPatchRadius,
                           width - kPatchRadius - 1);
  const int y0 = clamp_int(round_to_int(point.y * static_cast<float>(height)), kPatchRadius,
                           height - kPatchRadius - 1);
  WeightedPatch patch = extract_weighted_patch(first_frame, width, height, x0, y0);
  colors_ = std::move(patch.colors);
  weights_ = std::move(patch.weights);
  keyframes_.push_back({start, {0.0f, 0.0f}});
  origin_ = position_ = {x0, y0};
}

void PointTracker::advance(std::span<const std::uint8_t> frame, int width, int height, Ticks time,
                           float pan_x, float pan_y, std::uint32_t miss_limit) {
  if (lost_at_) return;
  const int lo = kPatchRadius;
  const int hi_x = width - kPatchRadius - 1;
  const int hi_y = height - kPatchRadius - 1;
  const int px =
      clamp_int(round_to_int(static_cast<float>(position_.x) + pan_x + velocity_.first), lo, hi_x);
  const int py =
      clamp_int(round_to_int(static_cast<float>(position_.y) + pan_y + velocity_.second), lo, hi_y);

  auto search = [&](Best start, int radius, int step) {
    Best best{start.x, start.y, -2.0f};
    for (int y = std::max(start.y - radius, lo); y <= std::min(start.y + radius, hi_y); y += step) {
      for (int x = std::max(start.x - radius, lo); x <= std::min(start.x + radius, hi_x);
           x += step) {
        const float score = weighted_zncc(frame, width, colors_, weights_, x, y, px, py, step);
        if (score > best.score) best = {x, y, score};
      }
    }
    return best;
  };
  const Best coarse = search({px, py, 0.0f}, kCoarseRadius, 2);
  const Best fine = search(coarse, kFineRadius, 1);

  if (fine.score >= kConfidentScore) {
    misses_ = 0;
    miss_since_.reset();
    const float moved_x = static_cast<float>(fine.x - position_.x);
    const float moved_y = static_cast<float>(fine.y - position_.y);
    velocity_ = {0.45f * (moved_x - pan_x) + 0.55f * velocity_.first,
                 0.45f * (moved_y - pan_y) + 0.55f * velocity_.second};
    position_ = {fine.x, fine.y};
    if (fine.score >= kRefreshScore) {
      const WeightedPatch fresh = extract_weighted_patch(frame, width, height, fine.x, fine.y);
      for (std::size_t i = 0; i < colors_.size(); ++i) {
        colors_[i] = 0.96f * colors_[i] + 0.04f * fresh.colors[i];
      }
    }
    keyframes_.push_back(
        {time,
         {static_cast<float>(position_.x - origin_.x) / static_cast<float>(width),
          static_cast<float>(position_.y - origin_.y) / static_cast<float>(height)}});
    return;
  }
  if (!miss_since_) miss_since_ = time;
  ++misses_;
  position_ = {px, py};
  velocity_ = {velocity_.first / 2.0f, velocity_.second / 2.0f};
  if (misses_ >= miss_limit) lost_at_ = miss_since_;
}

void PointTracker::mark_lost_at(Ticks time) {
  if (!lost_at_) lost_at_ = miss_since_ ? miss_since_ : time;
}

std::vector<project::MotionKeyframe> smooth_keyframes(std::vector<project::MotionKeyframe> keys) {
  if (keys.size() < 3) return keys;
  const std::vector<project::MotionKeyframe> raw = keys;
  for (std::size_t i = 1; i + 1 < keys.size(); ++i) {
    keys[i].offset.x =
        0.15f * raw[i - 1].offset.x + 0.7f * raw[i].offset.x + 0.15f * raw[i + 1].offset.x;
    keys[i].offset.y =
        0.15f * raw[i - 1].offset.y + 0.7f * raw[i].offset.y + 0.15f * raw[i + 1].offset.y;
  }
  return keys;
}

project::PointTrack PointTracker::finish() && {
  project::PointTrack track;
  track.keyframes = smooth_keyframes(std::move(keyframes_));
  track.lost_at = lost_at_ ? lost_at_ : miss_since_;
  return track;
}

std::uint32_t miss_limit(project::FrameRate fps) {
  const std::uint32_t fifth = fps.rounded_u32() / 5;
  return fifth >= 3 ? fifth : 2;
}

std::expected<std::vector<project::PointTrack>, MediaError> track_points_in_video(
    const std::string& ffmpeg, const std::filesystem::path& video, project::FrameRate fps,
    std::uint32_t clip_width, std::uint32_t clip_height, Ticks start, Ticks end,
    std::span<const project::Vec2Norm> points, const std::atomic<bool>& cancel,
    const std::function<void(float)>& progress) {
  if (cancel.load()) return std::unexpected(MediaError::cancelled());
  const std::int64_t first = std::max<std::int64_t>(start.frame_at_or_before(fps), 0);
  const std::int64_t last = end.frame_at_or_before(fps);
  const std::int64_t n = project::sat_sub(last, first);
  const std::int64_t count = n >= 0 ? project::sat_add(n, 1) : 1;
  const auto [tw32, th32] = tracking_dimensions(clip_width, clip_height);
  const int tw = static_cast<int>(tw32);
  const int th = static_cast<int>(th32);

  auto reader = SequentialFrameReader::open(ffmpeg, video, fps, static_cast<std::uint64_t>(first),
                                            static_cast<std::uint64_t>(count), tw32, th32);
  if (!reader) return std::unexpected(reader.error());

  std::vector<std::uint8_t> a;
  std::vector<std::uint8_t> b;
  if (!reader->next_frame(a)) {
    return std::unexpected(MediaError::process("Could not read initial tracking frame"));
  }
  std::vector<PointTracker> trackers;
  trackers.reserve(points.size());
  const Ticks t0 = Ticks::from_frame(first, fps);
  for (const project::Vec2Norm& point : points) trackers.emplace_back(a, tw, th, t0, point);

  const std::uint32_t limit = miss_limit(fps);
  for (std::int64_t k = 1; k <= n; ++k) {
    if (cancel.load()) return std::unexpected(MediaError::cancelled());
    const Ticks t = Ticks::from_frame(project::sat_add(first, k), fps);
    if (!reader->next_frame(b)) {
      for (PointTracker& tracker : trackers) tracker.mark_lost_at(t);
      break;
    }
    const auto [pan_x, pan_y] = estimate_camera_pan(a, b, tw, th);
    for (PointTracker& tracker : trackers) tracker.advance(b, tw, th, t, pan_x, pan_y, limit);
    if (std::all_of(trackers.begin(), trackers.end(),
                    [](const PointTracker& tracker) { return tracker.lost(); })) {
      break;
    }
    std::swap(a, b);
    if (k % 4 == 0 && progress) progress(static_cast<float>(k) / static_cast<float>(count));
  }
  if (cancel.load()) return std::unexpected(MediaError::cancelled());
  if (progress) progress(1.0f);
  std::vector<project::PointTrack> tracks;
  tracks.reserve(trackers.size());
  for (PointTracker& tracker : trackers) tracks.push_back(std::move(tracker).finish());
  return tracks;
}

}  // namespace kestrova::media
