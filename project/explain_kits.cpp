#include "project/explain_kits.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "project/numeric.hpp"

namespace kestrova::project {
namespace {

// 2^-23: kits closer than this cannot be told apart.
constexpr float kCoincident = 1.1920929e-7f;
constexpr float kConfidentScore = 0.6f;
constexpr float kVoteConfidence = 0.15f;
constexpr int kRounds = 43;
constexpr int kTrimmedFrom = 40;

float distance(const ShirtSample& p, const ShirtSample& q) {
  const float d0 = p[0] - q[0], d1 = p[1] - q[1], d2 = p[2] - q[2];
  return std::sqrt(d0 * d0 + d1 * d1 + d2 * d2);
}

// (v[(n − 1) div 2] + v[n div 2]) × 0.5 of values sorted in total order; n must not be 0.
float sorted_median(std::vector<float>& v) {
  std::sort(v.begin(), v.end(), TotalLess{});
  const std::size_t n = v.size();
  return (v[(n - 1) / 2] + v[n / 2]) * 0.5f;
}

std::uint8_t code_of(float v) {
  return static_cast<std::uint8_t>(std::clamp(round_saturating<int>(v), 0, 255));
}

// Green pixels: saturation above 60 and hue code 36 to 84 on a 0..180 scale.
bool grass(int r, int g, int b) {
  const int mx = std::max({r, g, b});
  const int mn = std::min({r, g, b});
  if (mx == mn) return false;
  const float range = static_cast<float>(mx - mn);
  const int saturation = round_saturating<int>(255.0f * range / static_cast<float>(mx));
  if (saturation <= 60) return false;
  float h;
  if (mx == r) {
    h = static_cast<float>(g - b) / range;
  } else if (mx == g) {
    h = static_cast<float>(b - r) / range + 2.0f;
  } else {
    h = static_cast<float>(r - g) / range + 4.0f;
  }
  float hue = std::fmod(30.0f * h, 180.0f);
  if (hue < 0.0f) hue += 180.0f;
  const int code = round_saturating<int>(hue);
  return code >= 36 && code <= 84;
}

float lab_f(float t) {
  return t > 0.008856f ? std::cbrt(t) : 7.787f * t + 0.13793103f;
}

struct Histograms {
  std::array<std::uint32_t, 256> channel[3]{};
  std::uint32_t count = 0;

  void add(std::uint8_t r8, std::uint8_t g8, std::uint8_t b8, const std::array<float, 256>& lin) {
    const float r = lin[r8], g = lin[g8], b = lin[b8];
    const float x = (0.412453f * r + 0.357580f * g + 0.180423f * b) / 0.950456f;
    const float y = 0.212671f * r + 0.715160f * g + 0.072169f * b;
    const float z = (0.019334f * r + 0.119193f * g + 0.950227f * b) / 1.088754f;
    const float fx = lab_f(x), fy = lab_f(y), fz = lab_f(z);
    channel[0][code_of((116.0f * fy - 16.0f) * 2.55f)] += 1;
    channel[1][code_of(500.0f * (fx - fy) + 128.0f)] += 1;
    channel[2][code_of(200.0f * (fy - fz) + 128.0f)] += 1;
    count += 1;
  }

  float median(int c) const {
    const std::uint32_t lo_rank = (count - 1) / 2, hi_rank = count / 2;
    int lo = -1, hi = -1;
    std::uint64_t running = 0;
    for (int bin = 0; bin < 256 && hi < 0; ++bin) {
      running += channel[c][static_cast<std::size_t>(bin)];
      if (lo < 0 && running > lo_rank) lo = bin;
      if (running > hi_rank) hi = bin;
    }
    return static_cast<float>(lo + hi) * 0.5f;
  }
};

// [lo, hi) of trunc(lo_edge) … trunc(hi_edge) + 1, kept within 0..limit.
std::pair<std::int64_t, std::int64_t> span_of(float lo_edge, float hi_edge, std::uint32_t limit) {
  const std::int64_t lo =
      std::clamp<std::int64_t>(saturating_cast<std::int64_t>(lo_edge), 0, limit);
  const std::int64_t hi =
      std::clamp<std::int64_t>(sat_add(saturating_cast<std::int64_t>(hi_edge), 1), 0, limit);
  return {lo, hi};
}

std::optional<ShirtSample> sample_box(std::span<const std::uint8_t> frame, std::uint32_t width,
                                      std::uint32_t height, const PersonBox& box,
                                      const std::array<float, 256>& lin) {
  const float w = box.width, h = box.height, fx = box.feet.x, fy = box.feet.y;
  if (w <= 0.0f || h <= 0.0f) return std::nullopt;
  const auto [x0, x1] = span_of(fx - 0.22f * w, fx + 0.22f * w, width);
  const auto [y0, y1] = span_of(fy - 0.82f * h, fy - 0.52f * h, height);
  if (x0 >= x1 || y0 >= y1) return std::nullopt;
  Histograms histograms;
  for (std::int64_t y = y0; y < y1; ++y) {
    const std::size_t row = static_cast<std::size_t>(y) * width * 3;
    for (std::int64_t x = x0; x < x1; ++x) {
      const std::uint8_t* px = frame.data() + row + static_cast<std::size_t>(x) * 3;
      if (grass(px[0], px[1], px[2])) continue;
      histograms.add(px[0], px[1], px[2], lin);
    }
  }
  if (histograms.count < 6) return std::nullopt;
  return ShirtSample{0.6f * histograms.median(0), histograms.median(1), histograms.median(2)};
}

// The nearer of a sample's distances to two centres; a NaN distance yields to the other.
float nearer_distance(const ShirtSample& s, const KitPair& kits) {
  return nan_min(distance(s, kits[0]), distance(s, kits[1]));
}

// Sum of the ⌈4n ÷ 5⌉ smallest squared distances to the nearer centre.
double fit_cost(std::span<const ShirtSample> samples, const KitPair& kits) {
  std::vector<float> squares;
  squares.reserve(samples.size());
  for (const ShirtSample& s : samples) {
    const float d = nearer_distance(s, kits);
    squares.push_back(d * d);
  }
  std::sort(squares.begin(), squares.end(), total_less_nan_last<float>);
  const std::size_t kept = (4 * samples.size() + 4) / 5;
  double sum = 0.0;
  for (std::size_t i = 0; i < kept; ++i) sum += squares[i];
  return sum;
}

}  // namespace

const std::array<float, 256>& linear_rgb() {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (std::size_t i = 0; i < t.size(); ++i) {
      const float c = static_cast<float>(i) / 255.0f;
      t[i] = c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
    }
    return t;
  }();
  return table;
}

FrameShirts sample_shirts(std::span<const std::uint8_t> frame, std::uint32_t width,
                          std::uint32_t height, std::span<const PersonBox> boxes) {
  FrameShirts out(boxes.size());
  const u128 needed = static_cast<u128>(width) * height * 3;
  if (needed > frame.size()) return out;
  const auto& lin = linear_rgb();
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    out[i] = sample_box(frame, width, height, boxes[i], lin);
  }
  return out;
}

bool plausible_person(const PersonBox& box, const ShotScale& scale, std::uint32_t frame_height) {
  const float standing = nan_max(scale.a * box.feet.y + scale.b, 1.0f);
  const float ppm = standing / 1.8f;
  const float h = box.height;
  const auto rows = static_cast<float>(frame_height);
  return h > 1.25f * box.width && h > ppm * 1.8f * 0.55f && h < ppm * 1.8f * 1.6f &&
         box.feet.y > 300.0f * rows / 1080.0f && box.feet.y < 1060.0f * rows / 1080.0f;
}

bool wide(std::span<const PersonBox> boxes) {
  if (boxes.size() < 6) return false;
  std::vector<float> heights;
  heights.reserve(boxes.size());
  for (const PersonBox& b : boxes) heights.push_back(b.height);
  return sorted_median(heights) <= 300.0f;
}

std::vector<ShirtSample> kit_samples(std::span<const PitchShot> shots,
                                     std::span<const std::vector<FrameShirts>> shirts,
                                     std::uint32_t frame_height) {
  std::vector<ShirtSample> out;
  std::vector<PersonBox> kept;
  const std::size_t shot_count = std::min(shots.size(), shirts.size());
  for (std::size_t s = 0; s < shot_count; ++s) {
    const PitchShot& shot = shots[s];
    const std::size_t frames = std::min(shot.people.size(), shirts[s].size());
    for (std::size_t f = 0; f < frames; ++f) {
      const std::vector<PersonBox>& boxes = shot.people[f];
      kept.clear();
      for (const PersonBox& b : boxes) {
        if (plausible_person(b, shot.scale, frame_height)) kept.push_back(b);
      }
      if (!wide(kept)) continue;
      const FrameShirts& frame_shirts = shirts[s][f];
      const std::size_t n = std::min(boxes.size(), frame_shirts.size());
      for (std::size_t i = 0; i < n; ++i) {
        if (boxes[i].score > kConfidentScore && frame_shirts[i] &&
            plausible_person(boxes[i], shot.scale, frame_height)) {
          out.push_back(*frame_shirts[i]);
        }
      }
    }
  }
  return out;
}

std::optional<KitPair> converge_kits(std::span<const ShirtSample> samples, KitPair& centres) {
  for (int round = 0; round < kRounds; ++round) {
    const float sep = distance(centres[0], centres[1]);
    if (sep <= kCoincident) return std::nullopt;
    std::array<std::array<double, 3>, 2> sums{};
    std::array<std::uint64_t, 2> counts{};
    for (const ShirtSample& s : samples) {
      const float d0 = distance(s, centres[0]);
      const float d1 = distance(s, centres[1]);
      if (round >= kTrimmedFrom && std::min(d0, d1) >= 0.6f * sep) continue;
      const std::size_t group = d0 > d1 ? 1 : 0;
      for (std::size_t c = 0; c < 3; ++c) sums[group][c] += s[c];
      counts[group] += 1;
    }
    if (counts[0] == 0 || counts[1] == 0) return std::nullopt;
    for (std::size_t g = 0; g < 2; ++g) {
      for (std::size_t c = 0; c < 3; ++c) {
        centres[g][c] = static_cast<float>(sums[g][c] / static_cast<double>(counts[g]));
      }
    }
  }
  if (centres[1][1] > centres[0][1]) std::swap(centres[0], centres[1]);
  return centres;
}

std::optional<KitPair> fit_kit_samples(std::span<const ShirtSample> samples) {
  const std::size_t n = samples.size();
  if (n < 2) return std::nullopt;
  const auto i1 = static_cast<std::size_t>((static_cast<u128>(n - 1) * 0xD9C2825Fu) >> 32);
  auto i2 = static_cast<std::size_t>((static_cast<u128>(n) * 0xA30FEBCFu) >> 32);
  if (i2 == i1) i2 = n - 1;
  KitPair centres{samples[i1], samples[i2]};
  if (centres[1] == centres[0]) {
    std::size_t far = 0;
    float far_distance = distance(samples[0], centres[0]);
    for (std::size_t i = 1; i < n; ++i) {
      const float d = distance(samples[i], centres[0]);
      if (d >= far_distance) {
        far = i;
        far_distance = d;
      }
    }
    centres[1] = samples[far];
  }
  return converge_kits(samples, centres);
}

std::optional<KitPair> fit_on_demand_kit_samples(std::span<const ShirtSample> samples) {
  const std::size_t n = samples.size();
  if (n < 2) return std::nullopt;
  std::vector<KitPair> candidates;
  const auto add = [&](const std::optional<KitPair>& kits) {
    if (kits && std::find(candidates.begin(), candidates.end(), *kits) == candidates.end()) {
      candidates.push_back(*kits);
    }
  };
  add(fit_kit_samples(samples));
  std::vector<ShirtSample> sorted(samples.begin(), samples.end());
  for (std::size_t k = 0; k < 3; ++k) {
    std::sort(sorted.begin(), sorted.end(), [k](const ShirtSample& a, const ShirtSample& b) {
      return total_cmp(a[k], b[k]) < 0;
    });
    KitPair seeds{sorted[n / 5], sorted[n - 1 - n / 5]};
    add(converge_kits(samples, seeds));
  }
  if (candidates.empty()) return std::nullopt;
  std::size_t best = 0;
  double best_cost = fit_cost(samples, candidates[0]);
  for (std::size_t i = 1; i < candidates.size(); ++i) {
    const double cost = fit_cost(samples, candidates[i]);
    if (total_less_nan_last(cost, best_cost)) {
      best = i;
      best_cost = cost;
    }
  }
  return candidates[best];
}

ShirtClass classify_shirt(const std::optional<ShirtSample>& shirt,
                          const std::optional<KitPair>& kits) {
  if (!shirt || !kits) return {};
  const float sep = distance((*kits)[0], (*kits)[1]);
  if (sep <= kCoincident) return {};
  const float da = distance(*shirt, (*kits)[0]);
  const float db = distance(*shirt, (*kits)[1]);
  const float near = std::min(da, db);
  const float far = std::max(da, db);
  if (near < 0.8f * sep) {
    return {da > db ? ExplainTeam::B : ExplainTeam::A, (far - near) / sep};
  }
  return {ExplainTeam::Other, near / sep - 0.8f + 0.2f};
}

TeamVotes ExplainPlayer::votes_with_kits(const KitPair& kits) const {
  if (auto remembered = votes_cache.find(kits)) return *remembered;
  TeamVotes counts{};
  if (distance(kits[0], kits[1]) > kCoincident) {
    for (const ExplainObservation& o : observations) {
      if (!o.shirt) continue;
      const ShirtClass c = classify_shirt(o.shirt, kits);
      if (c.confidence > kVoteConfidence && c.team != ExplainTeam::Unknown) {
        auto& slot = counts[static_cast<std::size_t>(c.team)];
        if (slot < UINT32_MAX) slot += 1;
      }
    }
  }
  votes_cache.store(kits, counts);
  return counts;
}

std::optional<ShirtSample> ExplainPlayer::median_shirt() const {
  std::array<std::vector<float>, 3> values;
  for (const ExplainObservation& o : observations) {
    if (o.bounds.score <= kConfidentScore || !o.shirt) continue;
    for (std::size_t c = 0; c < 3; ++c) values[c].push_back((*o.shirt)[c]);
  }
  if (values[0].empty()) return std::nullopt;
  return ShirtSample{sorted_median(values[0]), sorted_median(values[1]), sorted_median(values[2])};
}

}  // namespace kestrova::project
