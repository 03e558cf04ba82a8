#include "project/follow.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <utility>

#include "project/ball.hpp"
#include "project/ball_look.hpp"
#include "project/motion.hpp"
#include "project/numeric.hpp"
#include "project/smoothing.hpp"

namespace kestrova::project {
namespace {

constexpr float kLinkMetres = 1.5f;
constexpr double kSmoothing = 40.0;
// Rate of the label's critically damped spring: a time constant of 0.15 s.
constexpr float kLabelRate = 6.6666665f;

std::int64_t frame_offset(Ticks t, Ticks start, FrameRate fps) {
  return sat_sub(t.to_frame(fps), start.to_frame(fps));
}

double frames_per_second(FrameRate fps) {
  return static_cast<double>(fps.num) / static_cast<double>(fps.den == 0 ? 1u : fps.den);
}

}  // namespace

PixelPoint apply_camera(const CameraTransform& m, PixelPoint p) {
  return {m[0] * p.x + m[1] * p.y + m[2], m[3] * p.x + m[4] * p.y + m[5]};
}

std::optional<std::int64_t> PitchShot::index(Ticks t) const {
  const std::int64_t i = frame_offset(t, start, fps);
  if (i < 0 || static_cast<std::uint64_t>(i) >= camera.size()) return std::nullopt;
  return i;
}

std::optional<CameraTransform> PitchShot::camera_at(Ticks t) const {
  const auto i = index(t);
  if (!i) return std::nullopt;
  return camera[static_cast<std::size_t>(*i)];
}

std::optional<NearestFeet> PitchShot::nearest_feet(std::int64_t i, PixelPoint r) const {
  if (i < 0) return std::nullopt;
  const auto frame = static_cast<std::uint64_t>(i);
  if (frame >= camera.size() || frame >= people.size() || people[frame].empty()) {
    return std::nullopt;
  }
  const auto undo = ball_look::inverse(camera[frame]);
  if (!undo) return std::nullopt;
  std::optional<NearestFeet> best;
  for (const PersonBox& box : people[frame]) {
    const PixelPoint f = apply_camera(*undo, box.feet);
    const float d = scale.distance(f, r);
    if (!(d <= kLinkMetres)) continue;
    if (!best || d < best->metres) best = NearestFeet{f, d};
  }
  return best;
}

std::optional<PlayerTrack> PitchShot::link_player(Ticks t, PixelPoint p) const {
  const auto c = index(t);
  if (!c) return std::nullopt;
  const auto undo = ball_look::inverse(camera[static_cast<std::size_t>(*c)]);
  if (!undo) return std::nullopt;
  const auto anchor = nearest_feet(*c, apply_camera(*undo, p));
  if (!anchor) return std::nullopt;

  const auto n = static_cast<std::int64_t>(camera.size());
  std::vector<std::optional<PixelPoint>> observations(camera.size());
  observations[static_cast<std::size_t>(*c)] = anchor->feet;
  // Each frame is searched around where the player was last seen, however long ago that was.
  auto follow = [&](std::int64_t from, std::int64_t to, std::int64_t step) {
    PixelPoint last = anchor->feet;
    for (std::int64_t i = from; i != to; i += step) {
      if (const auto o = nearest_feet(i, last)) {
        observations[static_cast<std::size_t>(i)] = o->feet;
        last = o->feet;
      }
    }
  };
  follow(*c - 1, -1, -1);
  follow(*c + 1, n, 1);
  return PlayerTrack::from_observations(start, fps, std::move(observations));
}

const PitchShot* shot_at(std::span<const PitchShot> shots, Ticks t) {
  // The partition point of start ≤ t; on a list out of order the bisection still stays in bounds.
  const auto it = std::partition_point(shots.begin(), shots.end(),
                                       [t](const PitchShot& s) { return s.start <= t; });
  if (it == shots.begin()) return nullptr;
  const PitchShot& candidate = *std::prev(it);
  return candidate.index(t) ? &candidate : nullptr;
}

std::optional<PlayerTrack> PlayerTrack::from_observations(
    Ticks start, FrameRate fps, std::vector<std::optional<PixelPoint>> observations) {
  const auto first = std::find_if(observations.begin(), observations.end(),
                                  [](const auto& o) { return o.has_value(); });
  if (first == observations.end()) return std::nullopt;
  const auto last = std::find_if(observations.rbegin(), observations.rend(),
                                 [](const auto& o) { return o.has_value(); });
  const auto f = static_cast<std::size_t>(first - observations.begin());
  const auto l = observations.size() - 1 - static_cast<std::size_t>(last - observations.rbegin());
  const std::size_t n = l - f + 1;

  std::vector<std::array<double, 2>> values(n, {0.0, 0.0});
  std::vector<double> weights(n, 0.0);
  for (std::size_t k = 0; k < n; ++k) {
    if (const auto& o = observations[f + k]) {
      values[k] = {static_cast<double>(o->x), static_cast<double>(o->y)};
      weights[k] = 1.0;
    }
  }
  whittaker(values, weights, kSmoothing);

  using D2 = std::array<double, 2>;
  const D2 u = values.front();
  const D2 e = values.back();
  const D2 u_step = n > 1 ? D2{values[1][0] - u[0], values[1][1] - u[1]} : D2{0.0, 0.0};
  const D2 e_step = n > 1 ? D2{e[0] - values[n - 2][0], e[1] - values[n - 2][1]} : D2{0.0, 0.0};

  const auto dt = static_cast<float>(1.0 / frames_per_second(fps));
  const float decay = std::exp(-kLabelRate * dt);
  std::array<float, 2> q{static_cast<float>(u[0]), static_cast<float>(u[1])};
  std::array<float, 2> w{0.0f, 0.0f};

  PlayerTrack track{Uuid::new_v4(), start, fps, {}};
  track.feet.reserve(observations.size());
  for (std::size_t k = 0; k < observations.size(); ++k) {
    D2 ref;
    if (k < f) {
      const auto back = static_cast<double>(f - k);
      ref = {u[0] - back * u_step[0], u[1] - back * u_step[1]};
    } else if (k > l) {
      const auto ahead = static_cast<double>(k - l);
      ref = {ahead * e_step[0] + e[0], ahead * e_step[1] + e[1]};
    } else {
      ref = values[k - f];
    }
    const std::array<float, 2> reference{static_cast<float>(ref[0]), static_cast<float>(ref[1])};
    // One exact frame step of a critically damped spring pulling q toward the reference.
    for (std::size_t c = 0; c < 2; ++c) {
      const float x = q[c] - reference[c];
      const float a = (x * kLabelRate + w[c]) * dt;
      q[c] = (x + a) * decay + reference[c];
      w[c] = (w[c] - a * kLabelRate) * decay;
    }
    track.feet.push_back(FootSample{{reference[0], reference[1]}, {q[0], q[1]}, observations[k]});
  }
  return track;
}

std::optional<PlayerPosition> PlayerTrack::at(Ticks t) const {
  const std::int64_t offset = frame_offset(t, start, fps);
  if (offset < 0 || static_cast<std::uint64_t>(offset) >= feet.size()) return std::nullopt;
  const auto i = static_cast<std::size_t>(offset);
  const auto rate = static_cast<float>(frames_per_second(fps));

  // Full confidence for a gap of up to 0.5 s, fading to 0 over the next 0.3 s.
  auto gap_confidence = [rate](std::size_t gap) {
    return 1.0f - ease_out(std::clamp((static_cast<float>(gap) / rate - 0.5f) / 0.3f, 0.0f, 1.0f));
  };
  // Confidence of an unobserved frame: from its gap back to the nearest observed frame.
  auto unseen_confidence = [&](std::size_t frame) {
    for (std::size_t j = frame; j-- > 0;) {
      if (feet[j].raw) return gap_confidence(frame - j);
    }
    return 0.0f;
  };

  const FootSample& here = feet[i];
  if (!here.raw) {
    return PlayerPosition{here.reference, here.label_reference, unseen_confidence(i), true};
  }
  std::size_t run_start = i;
  while (run_start > 0 && feet[run_start - 1].raw) --run_start;
  if (run_start == 0) return PlayerPosition{here.reference, here.label_reference, 1.0f, false};

  // Reappearance: ease from the last unseen frame onto the observed track over 0.25 s.
  const std::size_t u = run_start - 1;
  const float v = unseen_confidence(u);
  const float m = std::clamp(static_cast<float>(i - u) / rate * 4.0f, 0.0f, 1.0f);
  const float s = ease_out(m);
  const PixelPoint from = feet[u].reference;
  const PixelPoint position{(here.reference.x - from.x) * s + from.x,
                            (here.reference.y - from.y) * s + from.y};
  return PlayerPosition{position, here.label_reference, (1.0f - v) * s + v, false};
}

std::span<const PersonBox> scene_people(std::span<const BallTrack> tracks, const Uuid& clip,
                                        Ticks t) {
  for (auto it = tracks.rbegin(); it != tracks.rend(); ++it) {
    if (it->clip_id != clip || it->model == kLegacyTemplateModel) continue;
    const PitchShot* shot = shot_at(it->metadata.shots, t);
    if (shot == nullptr) continue;
    const auto i = static_cast<std::size_t>(*shot->index(t));
    // An older track may still have boxes for this frame.
    if (i >= shot->people.size() || shot->people[i].empty()) continue;
    return shot->people[i];
  }
  return {};
}

json::Status from_json(const json::Value& v, PitchShot& out) {
  PitchShot shot;
  json::Fields f(
      v, "PitchShot",
      {"start", "fps", "scale", "camera", "people", "crop_frames", "people_coverage_known"});
  f.req("start", shot.start)
      .req("fps", shot.fps)
      .req("scale", shot.scale)
      .req("camera", shot.camera)
      .opt("people", shot.people)
      .opt("crop_frames", shot.crop_frames)
      .opt("people_coverage_known", shot.people_coverage_known);
  if (!f.ok()) return f.status();
  out = std::move(shot);
  return {};
}

json::Value to_json(const PitchShot& shot) {
  return json::ObjectBuilder()
      .field("start", shot.start)
      .field("fps", shot.fps)
      .field("scale", shot.scale)
      .field("camera", shot.camera)
      .field_if(!shot.people.empty(), "people", shot.people)
      .field_if(!shot.crop_frames.empty(), "crop_frames", shot.crop_frames)
      .field_if(shot.people_coverage_known, "people_coverage_known", true);
}

json::Status from_json(const json::Value& v, FootSample& out) {
  FootSample sample;
  json::Fields f(v, "FootSample", {"reference", "label_reference", "raw"});
  f.req("reference", sample.reference)
      .req("label_reference", sample.label_reference)
      .opt("raw", sample.raw);
  if (!f.ok()) return f.status();
  out = sample;
  return {};
}

json::Value to_json(const FootSample& sample) {
  return json::ObjectBuilder()
      .field("reference", sample.reference)
      .field("label_reference", sample.label_reference)
      .field("raw", sample.raw);
}

json::Status from_json(const json::Value& v, PlayerTrack& out) {
  PlayerTrack track;
  json::Fields f(v, "PlayerTrack", {"id", "start", "fps", "feet"});
  f.req("id", track.id).req("start", track.start).req("fps", track.fps).req("feet", track.feet);
  if (!f.ok()) return f.status();
  out = std::move(track);
  return {};
}

json::Value to_json(const PlayerTrack& track) {
  return json::ObjectBuilder()
      .field("id", track.id)
      .field("start", track.start)
      .field("fps", track.fps)
      .field("feet", track.feet);
}

}  // namespace kestrova::project
