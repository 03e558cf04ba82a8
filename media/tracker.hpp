// The point tracker: follows points of a clip forward in time on small RGBA frames by weighted
// template matching, with the camera's pan estimated between consecutive frames, and returns one
// PointTrack per point.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "media/error.hpp"
#include "project/model.hpp"
#include "project/time.hpp"
#include "project/vec2_norm.hpp"

namespace kestrova::media {

// Side of the square template window and its half.
inline constexpr int kPatchSide = 21;
inline constexpr int kPatchRadius = 10;
inline constexpr std::size_t kPatchSamples = kPatchSide * kPatchSide;

// The size frames are tracked at: 480 wide, the height following the clip's aspect (both sides
// floored at 64 before scaling), at least 64 and even.
std::pair<std::uint32_t, std::uint32_t> tracking_dimensions(std::uint32_t clip_width,
                                                            std::uint32_t clip_height);

// The 21 × 21 window around a centre, row by row: red, green and blue of each sample and a weight
// that falls off from the centre and favours whatever is not saturated grass.
struct WeightedPatch {
  std::vector<float> colors;   // 3 per sample, 0..255
  std::vector<float> weights;  // 1 per sample
};

// `frame` holds width × height RGBA pixels; samples outside the frame repeat its edge.
WeightedPatch extract_weighted_patch(std::span<const std::uint8_t> frame, int width, int height,
                                     int cx, int cy);

// Similarity of the template to the frame's window centred on (x, y), using every stride-th row
// and column: 0.45 × colour agreement + 0.55 × weighted zero-mean correlation, less a penalty for
// the distance from the expected centre. The window must lie inside the frame.
float weighted_zncc(std::span<const std::uint8_t> frame, int width,
                    std::span<const float> template_colors, std::span<const float> template_weights,
                    int x, int y, int ex, int ey, int stride);

// How far the picture moved from `previous` to `next`, in tracking pixels (x, y).
std::pair<float, float> estimate_camera_pan(std::span<const std::uint8_t> previous,
                                            std::span<const std::uint8_t> next, int width,
                                            int height);

struct TrackerPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;

  bool operator==(const TrackerPoint&) const = default;
};

// One followed point.
class PointTracker {
 public:
  PointTracker(std::span<const std::uint8_t> first_frame, int width, int height,
               project::Ticks start, project::Vec2Norm point);

  // Moves the point onto `frame` (taken at `time`), after the camera moved by (pan_x, pan_y).
  void advance(std::span<const std::uint8_t> frame, int width, int height, project::Ticks time,
               float pan_x, float pan_y, std::uint32_t miss_limit);

  // The frames ended at `time`: a point still followed counts as lost from its pending first miss,
  // else from `time`.
  void mark_lost_at(project::Ticks time);

  // The track with its interior keyframes smoothed.
  project::PointTrack finish() &&;

  const std::optional<project::Ticks>& miss_since() const { return miss_since_; }
  const std::optional<project::Ticks>& lost_at() const { return lost_at_; }
  bool lost() const { return lost_at_.has_value(); }
  const std::vector<float>& colors() const { return colors_; }
  const std::vector<float>& weights() const { return weights_; }
  const std::vector<project::MotionKeyframe>& keyframes() const { return keyframes_; }
  TrackerPoint origin() const { return origin_; }
  TrackerPoint position() const { return position_; }
  std::pair<float, float> velocity() const { return velocity_; }
  std::uint32_t misses() const { return misses_; }

 private:
  std::optional<project::Ticks> miss_since_;
  std::optional<project::Ticks> lost_at_;
  std::vector<float> colors_;
  std::vector<float> weights_;
  std::vector<project::MotionKeyframe> keyframes_;
  TrackerPoint origin_;
  TrackerPoint position_;
  std::pair<float, float> velocity_{0.0f, 0.0f};
  std::uint32_t misses_ = 0;
};

// Interior keyframe offsets become 0.15 × previous + 0.7 × own + 0.15 × next (of the unsmoothed
// values); fewer than three keyframes stay as they are.
std::vector<project::MotionKeyframe> smooth_keyframes(std::vector<project::MotionKeyframe> keys);

// Consecutive misses after which a point is lost: a fifth of the rounded frame rate, at least 3,
// else 2.
std::uint32_t miss_limit(project::FrameRate fps);

// Follows `points` (frame-normalised, at `start`) through the clip's frames up to `end`, decoded
// by `ffmpeg` at the tracking size. The cancel flag is read before every frame; `progress` gets
// fractions of the frames done.
std::expected<std::vector<project::PointTrack>, MediaError> track_points_in_video(
    const std::string& ffmpeg, const std::filesystem::path& video, project::FrameRate fps,
    std::uint32_t clip_width, std::uint32_t clip_height, project::Ticks start, project::Ticks end,
    std::span<const project::Vec2Norm> points, const std::atomic<bool>& cancel,
    const std::function<void(float)>& progress);

}  // namespace kestrova::media
