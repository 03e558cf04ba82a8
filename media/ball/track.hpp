// What a ball-tracking run is asked to do and what it hands back, the seed a solve starts from,
// the solver's per-frame result and the frame range the refine pass re-detects around a first path.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "media/ball/scan.hpp"
#include "media/ball/scan_mode.hpp"
#include "project/ball.hpp"
#include "project/json.hpp"
#include "project/time.hpp"
#include "project/uuid.hpp"

namespace kestrova::media::ball {

// One tracking run, built by the ball job and read (never changed) by the drivers.
struct TrackRequest {
  // The frames of a scan that several tracks of one clip share (first, last, inclusive); it must
  // contain the track's frames. Absent for a single track, whose scan covers exactly its frames.
  std::optional<std::pair<std::int64_t, std::int64_t>> scan_window;
  std::string ffmpeg;
  std::filesystem::path video;  // the analysis copy when the clip has one, else its source
  project::Uuid clip_id;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  project::FrameRate frame_rate;
  std::int64_t first_frame = 0;  // frames to track, absolute and inclusive
  std::int64_t last_frame = 0;
  project::BallAnchor seed;  // the click: start of the clicked frame and a normalised point
  bool clean_path = false;
  ScanMode mode = ScanMode::Full;
};

// What a driver hands back; the job builds or extends the project's BallTrack from it.
struct VideoTrack {
  std::string model;                      // the detector model's digest as the scan key holds it
  std::vector<project::Ticks> cut_times;  // shot starts after the first shot (whole video only)
  project::BallPath path;
  project::BallAnchor seed;  // the seed as tracked: the click's time, the point solved from
};

// A seed of a solve: its absolute frame and the point in that frame's pixels.
struct SeedPoint {
  std::int64_t frame = 0;
  std::array<double, 2> click{};  // x, y

  bool operator==(const SeedPoint&) const = default;
};
using VideoSeed = SeedPoint;

// The click's frame (nearest frame at the key's rate) and its point in the key's frame pixels,
// computed in 64 bits.
SeedPoint video_seed(const project::BallAnchor& click, const ScanKey& key);

// The solved ball position of one frame.
struct SolvedSample {
  std::array<double, 2> pos{};  // frame pixels
  double score = 0.0;
  project::BallStatus status = project::BallStatus::Seen;

  bool operator==(const SolvedSample&) const = default;
};

// The window indexes the refine pass re-detects around a first path spanning [first, last]:
// first − 12 (not below 0) to last + 12 (not beyond frame_count − 1), both inclusive.
std::pair<std::size_t, std::size_t> refinement_bounds(std::pair<std::size_t, std::size_t> span,
                                                      std::size_t frame_count);

// {"frame": frame, "click": [x, y]}; used only inside the name of a refinement file.
project::json::Value to_json(const SeedPoint& seed);

}  // namespace kestrova::media::ball
