// A clip of 1920 × 1080 pixels at 25 frames per second, for tests of what is drawn on a clip.
#pragma once

#include <cstdint>

#include "project/model.hpp"

namespace kestrova::test {

// Ticks of one frame at 25 frames per second.
inline constexpr std::int64_t kFrame25 = 3'600;

inline project::MediaAsset clip_25fps(const project::Uuid& id) {
  project::MediaAsset clip;
  clip.id = id;
  clip.width = 1920;
  clip.height = 1080;
  clip.fps = project::FrameRate{25, 1};
  return clip;
}

}  // namespace kestrova::test
