// The solved ball path of one scan window with what later steps need (camera frames, detection
// widths, touches, the seed point solved from); the first path that positions the refine pass,
// the final solve over the refined detections, and the two forms in which a solved path leaves the
// ball engine: project samples and the drawing path.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <vector>

#include "media/ball/detection.hpp"
#include "media/ball/scan.hpp"
#include "media/ball/track.hpp"
#include "media/error.hpp"
#include "project/ball.hpp"

namespace kestrova::media::ball {

struct TrackSolution {
  std::vector<std::optional<SolvedSample>> samples;  // one per window frame
  std::vector<CameraFrame> camera;                   // one per window frame
  // Per frame, the width of the detection under a Seen sample; one entry per frame up to the
  // shorter of the sample list and the candidate lists.
  std::vector<std::optional<double>> widths;
  std::vector<std::size_t> touches;    // window indexes, ascending; empty until cleaned
  std::array<double, 2> seed_point{};  // the snapped detection's position, else the click

  bool operator==(const TrackSolution&) const = default;

  // Cleans the path (touches, smoothing, corners, bridging), stores the touches and returns them.
  std::vector<std::size_t> clean_path();
  // |T(p_i) − 2·T(p_i+1) + T(p_i+2)| for every three consecutive Seen frames, in frame order.
  std::vector<double> seen_acceleration() const;

  // One project sample per present sample (time, clamped normalised position, status, score),
  // with frame size, rate and first frame from the scan's key.
  std::vector<project::BallSample> project_samples(const BallScan& scan) const;
  // The path a ball track stores: samples with stabilised positions and ball sizes, one camera
  // entry per sample, touch times and passes; its shots are left empty.
  project::BallPath drawing_path(const BallScan& scan) const;
};

// The first path of a window, from the scan's own detections.
struct InitialPath {
  std::vector<std::optional<SolvedSample>> samples;  // one per window frame
  std::size_t first = 0;                             // first and last present sample, inclusive
  std::size_t last = 0;
};

// Solves from the seed (snapped to a detection of its frame when one is near) through the scan's
// candidates. Fails with the errors of candidate_set.
std::expected<InitialPath, MediaError> refinement_window(const BallScan& scan,
                                                         const SeedPoint& seed);

// Snaps the seed on the scan's own detections, adds the refined detections to the candidates and
// solves. Fails with the errors of candidate_set and with "Refined detection is outside the ball
// scan" for a refined detection beyond the window.
std::expected<TrackSolution, MediaError> solve_cached(const BallScan& scan, const SeedPoint& seed,
                                                      const RefinedDetections& refined);

}  // namespace kestrova::media::ball
