// Two passes of the linking pass (explain_tracks.hpp) over a shot with crop frames: growing the
// linked tracks back in time with the weak detections that no track took, and flagging players
// whose gaps are filled often enough by one person of a confidently different shirt. Also the live
// track that the linking pass follows and the backfill extends.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "project/explain_tracks.hpp"
#include "project/follow.hpp"
#include "project/pitch.hpp"
#include "project/uuid.hpp"

namespace kestrova::project {

// The last 25 team votes of a track (A, B or Other); a vote into a full ring drops the oldest.
class TeamRing {
 public:
  void push(ExplainTeam team);
  // The votes in the ring, for A, B and Other.
  TeamVotes counts() const;

 private:
  std::array<ExplainTeam, 25> ring_{};
  std::uint8_t size_ = 0;
  std::uint8_t next_ = 0;
};

// A track while the linking pass follows it.
struct Active {
  TeamRing recent_teams;
  std::vector<ExplainObservation> observations;  // ascending by frame
  std::vector<PixelPoint> grounds;               // the reference point of each observation
  Uuid id;                                       // detection key of the first detection
  std::uint64_t first = 0;                       // frame of the first observation
  std::uint64_t last = 0;                        // frame of the latest observation
  PixelPoint last_ground;
  PixelPoint velocity;  // reference pixels per frame
  TeamVotes votes{};
};

// A weak detection that no track took, with its reference point.
struct SetAsideDetection {
  ExplainObservation observation;
  PixelPoint ground;
};

// One list per frame of the shot.
using SetAside = std::vector<std::vector<SetAsideDetection>>;

// Where a point moving by `velocity` per frame is after `frames` frames.
PixelPoint moved(PixelPoint point, PixelPoint velocity, float frames);
// The velocity after a step from `from` to `to` over `frames` frames: 0.4 of the step's velocity
// and 0.6 of the old one.
PixelPoint smoothed_velocity(PixelPoint velocity, PixelPoint from, PixelPoint to, float frames);

// Whether a detection's shirt confidently contradicts a team that holds more than 80 % of at least
// 5 votes: confidence above 0.25, a known raw team, and not the leading one.
bool contradicts_majority(const ExplainObservation& observation, ExplainTeam team,
                          std::uint64_t team_count, std::uint64_t total);

// Extends tracks of at least 5 observations backwards, frame by frame from the last frame of the
// table to the first, each taking at most one set-aside detection per frame within 13 frames of
// the one it took last, nearest to where its motion leads first.
void attach(std::vector<Active>& tracks, const SetAside& table, const ShotScale& scale);

// Sets ambiguous_shirt of a player with a clear majority of at least 5 votes when, in its gaps of 2
// to 13 frames, one person of a confidently different team stands alone at its interpolated feet
// often enough to bring that majority under 80 %.
void check_conflicting_shirts(const PitchShot& shot, std::vector<ExplainPlayer>& players);

}  // namespace kestrova::project
