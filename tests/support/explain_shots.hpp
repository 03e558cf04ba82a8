// Hand-built analysed shots for the Explain tests: a 25 fps shot with identity cameras and a scale
// of 10 pixels per metre on every row, players seen at chosen frames, and ids that never read as
// detection keys.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "project/explain_tracks.hpp"

namespace kestrova::test {

using project::CameraTransform;
using project::ExplainObservation;
using project::ExplainPlayer;
using project::ExplainShot;
using project::ExplainTeam;
using project::FrameRate;
using project::PersonBox;
using project::PixelPoint;
using project::Ticks;
using project::Uuid;

inline constexpr FrameRate k25{25, 1};
inline constexpr CameraTransform kIdentity{1, 0, 0, 0, 1, 0};
// max(0·y + 18, 1) ÷ 1.8: 10 pixels per metre on every row.
inline constexpr project::ShotScale kTenPerMetre{0.0f, 18.0f, 0.4f};

// An id whose first byte is 0xF0 + n: ordered by n and never a detection key.
inline Uuid plain_id(std::uint8_t n) {
  Uuid id;
  id.bytes[0] = static_cast<std::uint8_t>(0xF0 + n);
  id.bytes[15] = n;
  return id;
}

inline ExplainShot shot_of(std::int64_t start_frame, std::uint64_t frames) {
  ExplainShot shot;
  shot.start = Ticks::from_frame(start_frame, k25);
  shot.fps = k25;
  shot.scale = kTenPerMetre;
  shot.frame_count = frames;
  shot.camera.assign(frames, kIdentity);
  shot.wide_frames.assign(frames, false);
  return shot;
}

// Start time of frame index i of the shot.
inline Ticks at_frame(const ExplainShot& shot, std::int64_t i) {
  return Ticks::from_frame(shot.start.to_frame(shot.fps) + i, shot.fps);
}

inline ExplainObservation seen(std::uint64_t frame, float x, float y, float height = 60.0f,
                               float score = 0.9f) {
  ExplainObservation o;
  o.frame = frame;
  o.bounds = PersonBox{{x, y}, height / 3.0f, height, score};
  return o;
}

// A player of the shot with these observations (ascending) and a path from the first observed
// frame to the last, at the observed feet and held in between.
inline ExplainPlayer player_of(const ExplainShot& shot, Uuid id,
                               std::vector<ExplainObservation> observations,
                               project::TeamVotes votes = {}) {
  ExplainPlayer p;
  p.id = id;
  p.votes = votes;
  p.path.id = id;
  p.path.fps = shot.fps;
  if (!observations.empty()) {
    const std::uint64_t first = observations.front().frame;
    p.path.start = at_frame(shot, static_cast<std::int64_t>(first));
    PixelPoint last = observations.front().bounds.feet;
    std::size_t next = 0;
    for (std::uint64_t f = first; f <= observations.back().frame; ++f) {
      project::FootSample sample;
      if (next < observations.size() && observations[next].frame == f) {
        last = observations[next].bounds.feet;
        sample.raw = last;
        ++next;
      }
      sample.reference = last;
      sample.label_reference = last;
      p.path.feet.push_back(sample);
    }
  }
  p.observations = std::move(observations);
  return p;
}

// Observations at each frame of [from, to] at a fixed point.
inline std::vector<ExplainObservation> standing(std::uint64_t from, std::uint64_t to, float x,
                                                float y, float height = 60.0f) {
  std::vector<ExplainObservation> out;
  for (std::uint64_t f = from; f <= to; ++f) out.push_back(seen(f, x, y, height));
  return out;
}

}  // namespace kestrova::test
