#include "media/ball/explain.hpp"

#include <ranges>

namespace kestrova::media::ball::explain {

std::vector<project::PitchShot> saved_shots(const std::vector<project::BallTrack>& tracks,
                                            const project::Uuid& clip_id) {
  std::vector<project::PitchShot> shots;
  for (const project::BallTrack& track : tracks | std::views::reverse) {
    if (track.clip_id != clip_id || track.model == project::kLegacyTemplateModel) continue;
    for (const project::PitchShot& shot : track.metadata.shots) {
      if (!shot.camera.empty()) shots.push_back(shot);
    }
  }
  return shots;
}

}  // namespace kestrova::media::ball::explain
