// Camera motion and cut estimation between consecutive frames: a hue-saturation histogram and a
// tiny grey thumbnail decide cuts, tracked corners and a robust similarity fit give the motion.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "media/ball/detection.hpp"
#include "media/error.hpp"

namespace kestrova::media::ball {

// What the estimator keeps of one frame: the two cut signatures and, unless only cuts are wanted,
// the grey work image with its factors back to frame pixels.
struct CameraView {
  cv::Mat grey;
  std::array<std::uint8_t, 2304> thumbnail{};
  std::array<double, 1024> histogram{};
  double sx = 2.0;
  double sy = 2.0;
};

// The half of an update that needs only the frame (8-bit BGR), so any thread may compute it
// ahead of the estimator. `with_grey` false leaves the work image out.
std::expected<CameraView, MediaError> camera_view(const cv::Mat& frame, bool compact,
                                                  bool with_grey = true);

// The two cut tests: the hue-saturation histograms differ by more than 0.3, or no small shift
// makes the thumbnails correlate by 0.7.
bool starts_new_shot(const CameraView& previous, const CameraView& current);

class CameraEstimator {
 public:
  // Compact mode works on a 480 x 270 image with at most 400 corners; full mode on the frame at
  // half size with at most 1500.
  explicit CameraEstimator(bool compact = false) : compact_(compact) {}

  // The step from the previous frame to `frame` (8-bit BGR, the same size on every call). The
  // first frame and every cut give the identity with cut set; a motion that cannot be measured
  // repeats the last accepted step. An OpenCV failure is returned through backend_error and
  // leaves the estimator as it was.
  std::expected<CameraStep, MediaError> update(const cv::Mat& frame);
  // The same from the frame's view, made by camera_view in this estimator's mode.
  std::expected<CameraStep, MediaError> update(CameraView current);

  bool compact() const { return compact_; }
  // The corner mask of the work image (empty before the first update).
  const cv::Mat& mask() const { return mask_; }

 private:
  std::optional<CameraView> previous_;
  cv::Mat mask_;
  Affine step_ = Affine::identity();
  bool compact_ = false;
};

// Pyramidal Lucas-Kanade tracking of `points` from `previous` into `next` (21 x 21 window, four
// pyramid levels, 30 iterations or 0.01): the tracked positions and one status byte per point.
std::expected<std::pair<std::vector<cv::Point2f>, std::vector<std::uint8_t>>, MediaError> flow(
    const cv::Mat& previous, const cv::Mat& next, const std::vector<cv::Point2f>& points);

// The corner mask for a work image of width x height: 0 in the bottom 32 % and, in the top 19 %,
// outside the band from 27 % to 87 % of the width; 255 elsewhere.
cv::Mat corner_mask(int width, int height);

}  // namespace kestrova::media::ball
