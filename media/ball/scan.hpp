// A stored detection scan of a window of a clip's frames and the identity that names it, the
// refined detections of one seed, and what a scan yields for solving and drawing: its candidate
// set, its per-shot perspective scales and its camera shots.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "media/ball/detection.hpp"
#include "media/error.hpp"
#include "project/ball.hpp"
#include "project/follow.hpp"
#include "project/json.hpp"
#include "project/pitch.hpp"
#include "project/time.hpp"
#include "project/uuid.hpp"

namespace kestrova::media::ball {

// Everything a scan depended on; equal keys mean the same scan.
struct ScanKey {
  project::Uuid clip_id;
  std::string model_hash;               // the detector's model_hash: SHA-256 naming its model files
  std::int64_t first_frame = 0;         // absolute frame number of the window's first frame
  std::uint64_t count = 0;              // frames in the window
  std::array<std::uint32_t, 2> dims{};  // width, height
  project::FrameRate fps;
  std::string source_revision;  // the video file's state and the detector and scan settings

  bool operator==(const ScanKey&) const = default;
};

// A window index is a frame's position in the scan window, 0 for the key's first frame.
struct BallScan {
  ScanKey key;
  std::vector<std::vector<Detection>> base;  // per frame
  std::vector<std::int64_t> pruned;          // absolute frame numbers the guided search skipped
  std::vector<CameraStep> camera;            // per frame
  std::optional<project::PersonBoxFrames> people;  // per frame when present
  std::vector<std::uint64_t> crop_frames;  // window indexes searched only in crops, ascending
  bool people_coverage_known = false;
  std::vector<project::ShotCalibration> pitch_scales;

  bool operator==(const BallScan&) const = default;

  // The key is equal, base and camera (and people, when present) hold one entry per frame, and
  // crop_frames is strictly ascending below count. pruned and pitch_scales are not looked at.
  bool usable_for(const ScanKey& wanted) const;

  // Fits one perspective scale per camera shot from the person boxes and appends it to
  // pitch_scales (a shot without a fit gets none). Nothing without person lists.
  void calibrate_shots();
  // One pitch shot per camera shot, in window order; empty when the camera chain gives no
  // candidate set.
  std::vector<project::PitchShot> pitch_shots() const;
  // The crop-scanned frames in [start, end), renumbered from start, in stored order.
  std::vector<std::uint64_t> crops_in(std::uint64_t start, std::uint64_t end) const;
  // The drawing path of a saved track rebuilt over this scan of its frames without solving: the
  // saved positions, scores and statuses with this scan's reference positions, sizes, camera
  // entries, touches, passes and shots. None when the track does not fit the scan (other cuts, a
  // sample off the scan's frames or their start times, two on one frame, a broken camera chain).
  std::optional<project::BallPath> path_for_saved(const project::BallTrack& track) const;
};

// Refined detections of one scan window and seed: (window index, detection) in the order the
// refine pass produced them.
using RefinedDetections = std::vector<std::pair<std::uint64_t, Detection>>;

struct Refinement {
  RefinedDetections detections;

  bool operator==(const Refinement&) const = default;
};

// Every window index lies below count.
bool refinement_usable(const RefinedDetections& detections, const ScanKey& key);

// The key-only reading of any cache file; other members are skipped.
struct Header {
  std::optional<ScanKey> key;
};

// The candidate set of a scan and the window index of an absolute clip frame. Fails with "Click is
// outside the ball scan" for a frame outside the window and "Invalid cached camera transforms"
// when the camera chain gives no candidate set.
std::expected<std::pair<Candidates, std::size_t>, MediaError> candidate_set(const BallScan& scan,
                                                                            std::int64_t frame);

project::json::Status from_json(const project::json::Value& v, ScanKey& out);
project::json::Value to_json(const ScanKey& key);
project::json::Status from_json(const project::json::Value& v, BallScan& out);
project::json::Value to_json(const BallScan& scan);
project::json::Status from_json(const project::json::Value& v, Refinement& out);
project::json::Value to_json(const Refinement& refinement);
project::json::Status from_json(const project::json::Value& v, Header& out);

}  // namespace kestrova::media::ball
