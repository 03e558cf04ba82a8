#include "project/pitch.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <utility>

#include "project/numeric.hpp"

namespace kestrova::project {
namespace {

constexpr std::size_t kFirstFrame = 10;
constexpr std::size_t kFrameStep = 26;
constexpr std::size_t kMinSamples = 8;
constexpr int kPasses = 3;
constexpr float kPersonMetres = 1.8f;
constexpr float kFittedTilt = 0.4f;

// A person box as a point of the fit: feet row against box height.
struct Sample {
  double row;
  double height;
};

}  // namespace

std::optional<ShotScaleFit> ShotScale::fit(std::span<const std::vector<PersonBox>> frames,
                                           std::uint32_t frame_height) {
  const float min_row = (static_cast<float>(frame_height) * 330.0f) / 1080.0f;
  std::vector<Sample> samples;
  for (std::size_t i = kFirstFrame; i < frames.size(); i += kFrameStep) {
    for (const PersonBox& box : frames[i]) {
      if (box.score >= 0.45f && box.height > box.width * 1.6f && box.feet.y > min_row) {
        samples.push_back({static_cast<double>(box.feet.y), static_cast<double>(box.height)});
      }
    }
  }

  double slope = 0.0;
  double intercept = 0.0;
  for (int pass = 0; pass < kPasses; ++pass) {
    if (samples.size() < kMinSamples) return std::nullopt;
    const auto n = static_cast<double>(samples.size());
    double sum_x = 0.0;
    double sum_y = 0.0;
    for (const Sample& s : samples) {
      sum_x += s.row;
      sum_y += s.height;
    }
    const double mean_x = sum_x / n;
    const double mean_y = sum_y / n;
    double sxx = 0.0;
    double sxy = 0.0;
    for (const Sample& s : samples) {
      sxx += (s.row - mean_x) * (s.row - mean_x);
      sxy += (s.row - mean_x) * (s.height - mean_y);
    }
    if (sxx <= 0x1p-52) return std::nullopt;
    slope = sxy / sxx;
    intercept = mean_y - mean_x * slope;

    auto residual = [&](const Sample& s) { return s.row * slope + intercept - s.height; };
    double sum_sq = 0.0;
    for (const Sample& s : samples) sum_sq += residual(s) * residual(s);
    const double limit = 2.0 * std::sqrt(sum_sq / n);
    if (limit <= 1e-8) break;
    std::erase_if(samples, [&](const Sample& s) { return !(std::abs(residual(s)) < limit); });
  }

  const auto a = static_cast<float>(slope);
  const auto b = static_cast<float>(intercept);
  if (!(a > 0.0f && b > 0.0f)) return std::nullopt;
  return ShotScaleFit{ShotScale{a, b, kFittedTilt}, samples.size()};
}

ShotScale ShotScale::fallback(std::uint32_t frame_height) {
  return ShotScale{0.1216f, (static_cast<float>(frame_height) * 33.9f) / 1080.0f, 0.4f};
}

float ShotScale::distance(PixelPoint p, PixelPoint q) const {
  const float row = (p.y + q.y) * 0.5f;
  const float ppm = pixels_per_metre(row);
  const float dx = (p.x - q.x) / ppm;
  const float dy = (p.y - q.y) / (ppm * tilt);
  return std::hypot(dx, dy);
}

float ShotScale::pixels_per_metre(float row) const {
  return nan_max(row * a + b, 1.0f) / kPersonMetres;
}

json::Status from_json(const json::Value& v, PixelPoint& out) {
  std::array<float, 2> xy{};
  if (auto s = json::from_json(v, xy); !s) return s;
  out = {xy[0], xy[1]};
  return {};
}

json::Value to_json(const PixelPoint& p) {
  return json::Value::array({p.x, p.y});
}

json::Status from_json(const json::Value& v, PersonBox& out) {
  PersonBox box;
  json::Fields f(v, "PersonBox", {"feet", "width", "height", "score"});
  f.req("feet", box.feet).req("width", box.width).req("height", box.height).req("score", box.score);
  if (!f.ok()) return f.status();
  out = box;
  return {};
}

json::Value to_json(const PersonBox& box) {
  return json::ObjectBuilder()
      .field("feet", box.feet)
      .field("width", box.width)
      .field("height", box.height)
      .field("score", box.score);
}

json::Status from_json(const json::Value& v, ShotScale& out) {
  ShotScale scale;
  json::Fields f(v, "ShotScale", {"a", "b", "tilt"});
  f.req("a", scale.a).req("b", scale.b).req("tilt", scale.tilt);
  if (!f.ok()) return f.status();
  out = scale;
  return {};
}

json::Value to_json(const ShotScale& scale) {
  return json::ObjectBuilder().field("a", scale.a).field("b", scale.b).field("tilt", scale.tilt);
}

json::Status from_json(const json::Value& v, ShotCalibration& out) {
  ShotCalibration c;
  json::Fields f(v, "ShotCalibration", {"start_frame", "end_frame", "scale", "observations"});
  f.req("start_frame", c.start_frame)
      .req("end_frame", c.end_frame)
      .req("scale", c.scale)
      .req("observations", c.observations);
  if (!f.ok()) return f.status();
  out = c;
  return {};
}

json::Value to_json(const ShotCalibration& c) {
  return json::ObjectBuilder()
      .field("start_frame", c.start_frame)
      .field("end_frame", c.end_frame)
      .field("scale", c.scale)
      .field("observations", c.observations);
}

}  // namespace kestrova::project
