// The guided tile search: follows the ball from frame to frame in camera-stabilised coordinates of
// the current shot and, while it has a fix, runs the detector on one tile around the predicted
// position instead of the whole frame. It falls back to the whole frame without a prediction, when
// the tile finds nothing consistent with it, at the seed frame and on check frames, and in the
// shot-skipping modes stops searching shots whose first two seconds show nothing that moves.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "media/ball/detection.hpp"
#include "media/ball/detector.hpp"
#include "media/ball/scan.hpp"
#include "media/ball/scan_mode.hpp"
#include "media/ball/track.hpp"
#include "media/error.hpp"
#include "project/time.hpp"

namespace kestrova::media::ball {

// The two searches the guided scan asks of a detector (BallDetector's frame and guided_tile).
class TileSearch {
 public:
  virtual ~TileSearch() = default;
  virtual std::expected<std::vector<Detection>, MediaError> frame(const cv::Mat& frame) = 0;
  virtual std::expected<std::pair<std::vector<Detection>, FrameCoverage>, MediaError> guided_tile(
      const cv::Mat& frame, std::array<double, 2> centre, bool conservative) = 0;
};

// The last confirmed ball state, in reference coordinates.
struct GuidedFix {
  std::array<double, 2> position{};
  std::array<double, 2> velocity{};  // reference pixels per frame
  std::int64_t frame = 0;

  bool operator==(const GuidedFix&) const = default;
};

// The shot-skipping test of modes 6 to 9.
struct SkipProbe {
  std::vector<Detection> seen;  // reference coordinates, from the last check frame
  std::uint64_t period = 0;     // frames in the shot's first two seconds, at least 10
  std::int64_t checkpoint = -1;
  bool moving = false;
};

struct GuidedDetections {
  std::vector<Detection> detections;  // frame pixels
  FrameCoverage coverage = FrameCoverage::FullFrame;
};

// One per scan pass, used by its detecting thread only.
struct GuidedScan {
  std::optional<GuidedFix> fix;
  bool started = false;
  std::int64_t shot_start = 0;
  std::deque<std::vector<Detection>> history;  // at most 3, oldest first, reference coordinates
  std::optional<SkipProbe> skip_probe;
  SeedPoint seed;
  Affine reference;  // this frame's pixels to the pixels of the shot's first frame
  std::uint64_t full_frames = 0;
  std::uint64_t crop_calls = 0;
  std::uint64_t skipped_frames = 0;
  ScanMode mode = ScanMode::Guided;

  // Frame `frame` (absolute number), in frame order, with its camera step.
  std::expected<GuidedDetections, MediaError> detect(std::int64_t frame, const cv::Mat& image,
                                                     const CameraStep& step,
                                                     BallDetector& detector);
  std::expected<GuidedDetections, MediaError> detect(std::int64_t frame, const cv::Mat& image,
                                                     const CameraStep& step, TileSearch& search);

  // Tries to confirm the fix with the detections (frame pixels) scoring at least `min_score`.
  bool observe(std::int64_t frame, const std::vector<Detection>& detections, double min_score);
};

// The guided scan of the mode (none for Full, FullPipelined and FullFastIo).
std::optional<GuidedScan> guide(ScanMode mode, const SeedPoint& seed, project::FrameRate fps);

// Writes a frame's coverage into the scan being built: Crop appends `index` to crop_frames,
// Skipped appends the frame's absolute number to pruned, FullFrame changes nothing.
void record_coverage(FrameCoverage coverage, BallScan& scan, std::uint64_t index);

}  // namespace kestrova::media::ball
