#include "media/ball/yolox.hpp"

#include <algorithm>
#include <cmath>

namespace kestrova::media::ball {

std::vector<Anchor> grid(std::uint64_t height, std::uint64_t width) {
  std::vector<Anchor> anchors;
  std::uint64_t count = 0;
  for (const std::uint64_t stride : {8u, 16u, 32u}) count += (height / stride) * (width / stride);
  anchors.reserve(count);
  for (const std::uint64_t stride : {8u, 16u, 32u}) {
    for (std::uint64_t y = 0; y < height / stride; ++y) {
      for (std::uint64_t x = 0; x < width / stride; ++x) {
        anchors.push_back(
            {static_cast<float>(x), static_cast<float>(y), static_cast<float>(stride)});
      }
    }
  }
  return anchors;
}

std::vector<std::uint64_t> tile_offsets(std::uint64_t length) {
  if (length <= kTileSide) return {0};
  const std::uint64_t span = length - kTileSide;
  const std::uint64_t n = (span + 479) / 480;
  std::vector<std::uint64_t> offsets;
  offsets.reserve(n + 1);
  for (std::uint64_t i = 0; i <= n; ++i) {
    const double v = static_cast<double>(span) * static_cast<double>(i) / static_cast<double>(n);
    offsets.push_back(static_cast<std::uint64_t>(std::nearbyint(v)));
  }
  return offsets;
}

std::expected<void, MediaError> fill_input(std::span<float> destination,
                                           std::span<const std::uint8_t> image,
                                           std::uint64_t image_width, std::uint64_t image_height,
                                           std::uint64_t x, std::uint64_t y, std::uint64_t height,
                                           std::uint64_t width) {
  const auto fits = [](std::uint64_t a, std::uint64_t b, std::uint64_t c, std::size_t size) {
    unsigned __int128 need = static_cast<unsigned __int128>(a) * b * c;
    return need <= size;
  };
  if (!fits(3, height, width, destination.size())) {
    return std::unexpected(MediaError::process("Detector input buffer is smaller than its model"));
  }
  if (!fits(3, image_width, image_height, image.size())) {
    return std::unexpected(MediaError::process("Frame bytes are fewer than its size needs"));
  }
  if (x > image_width || y > image_height) {
    return std::unexpected(MediaError::process("Detector window starts outside the frame"));
  }
  const std::size_t plane = static_cast<std::size_t>(height * width);
  const std::size_t rows = static_cast<std::size_t>(std::min(height, image_height - y));
  const std::size_t cols = static_cast<std::size_t>(std::min(width, image_width - x));
  float* p0 = destination.data();
  float* p1 = p0 + plane;
  float* p2 = p1 + plane;
  const std::size_t w = static_cast<std::size_t>(width);
  for (std::size_t i = 0; i < rows; ++i) {
    const std::uint8_t* src =
        image.data() + ((static_cast<std::size_t>(y) + i) * static_cast<std::size_t>(image_width) +
                        static_cast<std::size_t>(x)) *
                           3;
    float* d0 = p0 + i * w;
    float* d1 = p1 + i * w;
    float* d2 = p2 + i * w;
    for (std::size_t j = 0; j < cols; ++j) {
      d0[j] = src[3 * j];
      d1[j] = src[3 * j + 1];
      d2[j] = src[3 * j + 2];
    }
    std::fill(d0 + cols, d0 + w, kPadValue);
    std::fill(d1 + cols, d1 + w, kPadValue);
    std::fill(d2 + cols, d2 + w, kPadValue);
  }
  for (float* p : {p0, p1, p2}) std::fill(p + rows * w, p + plane, kPadValue);
  return {};
}

std::optional<project::PersonBox> person_box(std::span<const float> r, const Anchor& a,
                                             const DecodeParams& p) {
  const float score = r[4] * r[kPersonColumn];
  if (!std::isfinite(score) || score < 0.35f) return std::nullopt;
  const float cx = (r[0] + a.x) * a.stride;
  const float cy = (r[1] + a.y) * a.stride;
  const float bw = std::exp(r[2]) * a.stride;
  const float bh = std::exp(r[3]) * a.stride;
  const float margin = 60.0f * p.frame_height / 1080.0f;
  const auto ox = static_cast<float>(p.origin_x);
  const auto oy = static_cast<float>(p.origin_y);
  const float feet = cy + oy + bh / 2.0f;
  const bool clear = cx - bw / 2.0f > 6.0f && cx + bw / 2.0f < p.input_width - 6.0f &&
                     cy - bh / 2.0f > 6.0f && (cx + ox) - bw / 2.0f > margin &&
                     cy + bh / 2.0f < p.input_height - 6.0f &&
                     (cx + ox) + bw / 2.0f < p.frame_width - margin && feet < p.frame_height;
  if (!clear) return std::nullopt;
  return project::PersonBox{{cx + ox, feet}, bw, bh, score};
}

void decode(std::span<const float> rows, std::span<const Anchor> anchors, const DecodeParams& p,
            std::vector<project::PersonBox>* people, std::vector<Detection>& out) {
  for (std::size_t k = 0; k < anchors.size(); ++k) {
    const std::span<const float> r = rows.subspan(k * kRowLength, kRowLength);
    const Anchor& a = anchors[k];
    if (people != nullptr) {
      if (auto box = person_box(r, a, p)) people->push_back(*box);
    }
    const float score = r[4] * r[kBallColumn];
    if (!std::isfinite(score) || score < p.threshold) continue;
    const float cx = (r[0] + a.x) * a.stride;
    const float cy = (r[1] + a.y) * a.stride;
    const float w = std::exp(r[2]) * a.stride;
    const double x = static_cast<double>(cx) / p.scale + p.origin_x;
    const double y = static_cast<double>(cy) / p.scale + p.origin_y;
    const double width = static_cast<double>(w) / p.scale;
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width)) continue;
    out.push_back({{x, y}, width, static_cast<double>(score)});
  }
}

std::vector<Detection> merge(std::vector<Detection> detections) {
  std::stable_sort(detections.begin(), detections.end(),
                   [](const Detection& a, const Detection& b) { return a.score > b.score; });
  std::vector<Detection> kept;
  for (const Detection& d : detections) {
    const bool clear = std::all_of(kept.begin(), kept.end(), [&](const Detection& k) {
      const double dx = d.pos[0] - k.pos[0];
      const double dy = d.pos[1] - k.pos[1];
      return dx * dx + dy * dy > 64.0;
    });
    if (clear) kept.push_back(d);
  }
  return kept;
}

std::vector<Detection> finish(std::vector<Detection> detections) {
  auto kept = merge(std::move(detections));
  if (kept.size() > kMaxDetections) kept.resize(kMaxDetections);
  const auto round_to = [](double v, double unit) { return std::nearbyint(v * unit) / unit; };
  for (Detection& d : kept) {
    d.pos = {round_to(d.pos[0], 10.0), round_to(d.pos[1], 10.0)};
    d.width = round_to(d.width, 10.0);
    d.score = round_to(d.score, 1000.0);
  }
  return kept;
}

std::vector<project::PersonBox> distinct_people(std::vector<project::PersonBox> people) {
  std::stable_sort(
      people.begin(), people.end(),
      [](const project::PersonBox& a, const project::PersonBox& b) { return a.score > b.score; });
  std::vector<project::PersonBox> kept;
  for (const auto& p : people) {
    const float radius = std::max(0.4f * p.height, 18.0f);
    const bool clear = std::all_of(kept.begin(), kept.end(), [&](const project::PersonBox& k) {
      return std::hypot(p.feet.x - k.feet.x, p.feet.y - k.feet.y) > radius;
    });
    if (clear) kept.push_back(p);
  }
  return kept;
}

}  // namespace kestrova::media::ball
