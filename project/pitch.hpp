// Distances in metres on a shot: person boxes, the per-shot perspective scale learnt from them
// (a standing person is taken to be 1.8 m tall) and the calibration a ball scan stores.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "project/json.hpp"

namespace kestrova::project {

// A point in pixels: frame pixels or a shot's reference pixels, x to the right, y downwards.
// JSON: [x, y].
struct PixelPoint {
  float x = 0.0f;
  float y = 0.0f;

  bool operator==(const PixelPoint&) const = default;
};

// One detected person in frame pixels. The box spans x from feet.x − width ÷ 2 to
// feet.x + width ÷ 2 and y from feet.y − height to feet.y.
struct PersonBox {
  PixelPoint feet;  // bottom centre
  float width = 0.0f;
  float height = 0.0f;
  float score = 0.0f;

  bool operator==(const PersonBox&) const = default;
};

// Element i holds the boxes of the i-th frame of a shot, scan or window, in stored order.
using PersonBoxFrames = std::vector<std::vector<PersonBox>>;

struct ShotScaleFit;

// A shot's perspective scale: a person whose feet stand at image row y is max(a·y + b, 1) pixels
// tall; a vertical pixel distance counts as that distance ÷ tilt.
struct ShotScale {
  float a = 0.0f;
  float b = 0.0f;
  float tilt = 0.0f;

  bool operator==(const ShotScale&) const = default;

  // Learns the scale from frames 10, 36, 62, … of a run of per-frame box lists; none when the
  // boxes do not give a usable (rising) line of person height over feet row.
  static std::optional<ShotScaleFit> fit(std::span<const std::vector<PersonBox>> frames,
                                         std::uint32_t frame_height);
  // The scale used wherever no fitted scale covers a time; recognised by exact equality.
  static ShotScale fallback(std::uint32_t frame_height);

  // Metres between two image points, measured at their mean row; never negative.
  float distance(PixelPoint p, PixelPoint q) const;
  // max(a·row + b, 1) ÷ 1.8; a NaN height counts as 1.
  float pixels_per_metre(float row) const;
};

struct ShotScaleFit {
  ShotScale scale;
  std::uint64_t kept = 0;  // samples left after the outlier passes
};

// A fitted scale with the span of a scan's frames it was fitted on.
struct ShotCalibration {
  std::uint64_t start_frame = 0;
  std::uint64_t end_frame = 0;  // one past the last frame
  ShotScale scale;
  std::uint64_t observations = 0;

  bool operator==(const ShotCalibration&) const = default;
};

json::Status from_json(const json::Value& v, PixelPoint& out);
json::Value to_json(const PixelPoint& p);
json::Status from_json(const json::Value& v, PersonBox& out);
json::Value to_json(const PersonBox& box);
json::Status from_json(const json::Value& v, ShotScale& out);
json::Value to_json(const ShotScale& scale);
json::Status from_json(const json::Value& v, ShotCalibration& out);
json::Value to_json(const ShotCalibration& calibration);
// Per-frame box lists use the generic list forms: an array of arrays of box objects.

}  // namespace kestrova::project
