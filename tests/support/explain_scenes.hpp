// Camera shots of person boxes for the linking tests: a 25 fps shot starting at absolute frame
// 100, identity cameras, 10 pixels per metre on every row, 1080-pixel frames, people 18 pixels tall
// (plausible players) and shirts judged against two kits 100 codes apart.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "project/explain_kits.hpp"
#include "project/explain_tracks.hpp"
#include "tests/support/explain_shots.hpp"

namespace kestrova::test {

using project::KitPair;
using project::LinkMode;
using project::PitchShot;
using project::ShirtSample;

inline constexpr std::int64_t kSceneStart = 100;
inline constexpr std::uint32_t kFrameHeight = 1080;
inline const KitPair kKits{{{100, 128, 128}, {200, 128, 128}}};

// Team A's kit, judged A with confidence 1.
inline constexpr ShirtSample kShirtA{100, 128, 128};

// A shirt judged B with the given confidence (0 … 1) against kKits.
inline ShirtSample shirt_b(float confidence) {
  return {150 + 50 * confidence, 128, 128};
}

inline PersonBox person(float x, float y = 500, float score = 0.9f) {
  return {{x, y}, 6, 18, score};
}

struct Scene {
  PitchShot shot;
  std::vector<project::FrameShirts> shirts;

  explicit Scene(std::size_t frames) : shirts(frames) {
    shot.start = Ticks::from_frame(kSceneStart, k25);
    shot.fps = k25;
    shot.scale = kTenPerMetre;
    shot.camera.assign(frames, kIdentity);
    shot.people.resize(frames);
  }

  Scene& add(std::size_t frame, PersonBox box, std::optional<ShirtSample> shirt = std::nullopt) {
    shot.people[frame].push_back(box);
    shirts[frame].push_back(shirt);
    return *this;
  }
  // The same person in each frame of [from, to].
  Scene& add_each(std::size_t from, std::size_t to, PersonBox box,
                  std::optional<ShirtSample> shirt = std::nullopt) {
    for (std::size_t f = from; f <= to; ++f) add(f, box, shirt);
    return *this;
  }

  project::ExplainShot link(LinkMode mode = LinkMode::WholeShot) const {
    return project::link_players(shot, shirts, kFrameHeight, kKits, mode);
  }
};

// The id the linking pass gives a player first seen at shot frame `frame` with these feet.
inline Uuid key_at(std::int64_t frame, PixelPoint feet) {
  return project::detection_key(kSceneStart + frame, feet);
}

// The player founded by that detection, or null.
inline const ExplainPlayer* founded(const ExplainShot& shot, std::int64_t frame, PixelPoint feet) {
  const Uuid id = key_at(frame, feet);
  for (const ExplainPlayer& p : shot.tracks) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

}  // namespace kestrova::test
