#include "media/ball/detection.hpp"

#include <algorithm>
#include <cmath>

namespace kestrova::media::ball {

namespace json = project::json;

namespace {

constexpr double kMinDeterminant = 1e-12;
constexpr double kSameCandidatePixels = 6.0;
constexpr std::size_t kParkedRadiusFrames = 50;
constexpr std::size_t kParkedFrames = 60;
constexpr double kParkedSeedDistance = 30.0;
constexpr double kParkedSquaredDistance = 100.0;

double squared_distance(std::array<double, 2> p, std::array<double, 2> q) {
  const double dx = p[0] - q[0];
  const double dy = p[1] - q[1];
  return dx * dx + dy * dy;
}

}  // namespace

bool invertible(double det) {
  return std::isfinite(det) && std::abs(det) >= kMinDeterminant;
}

Affine inverse(const Affine& a, double det) {
  const auto& s = a.m;
  return {{s[4] / det, -s[1] / det, (s[1] * s[5] - s[4] * s[2]) / det, -s[3] / det, s[0] / det,
           (s[3] * s[2] - s[0] * s[5]) / det}};
}

std::array<double, 2> Affine::apply(std::array<double, 2> p) const {
  return {m[0] * p[0] + m[1] * p[1] + m[2], m[3] * p[0] + m[4] * p[1] + m[5]};
}

Affine Affine::compose(const Affine& other) const {
  const auto& a = m;
  const auto& b = other.m;
  return {{a[0] * b[0] + a[1] * b[3], a[0] * b[1] + a[1] * b[4], a[0] * b[2] + a[1] * b[5] + a[2],
           a[3] * b[0] + a[4] * b[3], a[3] * b[1] + a[4] * b[4], a[3] * b[2] + a[4] * b[5] + a[5]}};
}

std::optional<Candidates> Candidates::create(const std::vector<std::vector<Detection>>& detections,
                                             const std::vector<CameraStep>& steps) {
  if (detections.size() != steps.size()) return std::nullopt;
  Candidates out;
  out.frames.reserve(steps.size());
  out.camera.reserve(steps.size());
  Affine q = Affine::identity();
  for (std::size_t k = 0; k < steps.size(); ++k) {
    const CameraStep& step = steps[k];
    if (k != 0 && !step.cut) {
      const double det = step.from_previous.determinant();
      if (!invertible(det)) return std::nullopt;
      q = q.compose(inverse(step.from_previous, det));
    }
    const double det_q = q.determinant();
    if (!invertible(det_q)) return std::nullopt;
    const auto& r = q.m;
    CameraFrame frame{q,
                      Affine{{r[4] / det_q, -r[1] / det_q, (r[1] * r[5] - r[2] * r[4]) / det_q,
                              -r[3] / det_q, r[0] / det_q, (r[2] * r[3] - r[0] * r[5]) / det_q}},
                      k != 0 && step.cut};
    out.camera.push_back(frame);
    std::vector<Candidate> list;
    list.reserve(detections[k].size());
    for (const Detection& d : detections[k]) list.push_back({d, q.apply(d.pos), false});
    out.frames.push_back(std::move(list));
  }
  return out;
}

bool Candidates::add(std::size_t frame, const Detection& d) {
  if (frame >= frames.size() || frame >= camera.size()) return false;
  const auto stable = camera[frame].to_reference.apply(d.pos);
  auto& list = frames[frame];
  for (Candidate& c : list) {
    if (std::sqrt(squared_distance(c.detection.pos, d.pos)) < kSameCandidatePixels) {
      if (d.score > c.detection.score) c = {d, stable, false};
      return true;
    }
  }
  list.push_back({d, stable, false});
  return true;
}

void Candidates::mark_parked(std::array<double, 2> seed) {
  const std::size_t n = frames.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t first = i >= kParkedRadiusFrames ? i - kParkedRadiusFrames : 0;
    const std::size_t last = std::min(i + kParkedRadiusFrames, n - 1);
    for (Candidate& c : frames[i]) {
      if (std::sqrt(squared_distance(seed, c.stable)) < kParkedSeedDistance) {
        c.parked = false;
        continue;
      }
      std::size_t count = 0;
      for (std::size_t j = first; j <= last && count < kParkedFrames; ++j) {
        const bool present =
            std::any_of(frames[j].begin(), frames[j].end(), [&](const Candidate& o) {
              return squared_distance(o.stable, c.stable) < kParkedSquaredDistance;
            });
        if (present) ++count;
      }
      c.parked = count >= kParkedFrames;
    }
  }
}

project::Vec2Norm normalize(std::array<double, 2> point, std::uint32_t width,
                            std::uint32_t height) {
  return project::Vec2Norm{static_cast<float>(point[0] / static_cast<double>(width)),
                           static_cast<float>(point[1] / static_cast<double>(height))}
      .clamped();
}

json::Status from_json(const json::Value& v, Detection& out) {
  Detection d;
  json::Fields f(v, "Detection", {"pos", "width", "score"});
  f.req("pos", d.pos).req("width", d.width).req("score", d.score);
  if (!f.ok()) return f.status();
  out = d;
  return {};
}

json::Value to_json(const Detection& d) {
  return json::ObjectBuilder().field("pos", d.pos).field("width", d.width).field("score", d.score);
}

// Two rows of three numbers.
json::Status from_json(const json::Value& v, Affine& out) {
  std::array<std::array<double, 3>, 2> rows{};
  if (auto s = json::from_json(v, rows); !s) return s;
  out = Affine{{rows[0][0], rows[0][1], rows[0][2], rows[1][0], rows[1][1], rows[1][2]}};
  return {};
}

json::Value to_json(const Affine& a) {
  const auto& m = a.m;
  return json::to_json(
      std::array<std::array<double, 3>, 2>{{{m[0], m[1], m[2]}, {m[3], m[4], m[5]}}});
}

json::Status from_json(const json::Value& v, CameraStep& out) {
  CameraStep s;
  json::Fields f(v, "CameraStep", {"from_previous", "cut"});
  f.req("from_previous", s.from_previous).req("cut", s.cut);
  if (!f.ok()) return f.status();
  out = s;
  return {};
}

json::Value to_json(const CameraStep& s) {
  return json::ObjectBuilder().field("from_previous", s.from_previous).field("cut", s.cut);
}

}  // namespace kestrova::media::ball
