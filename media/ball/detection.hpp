// Ball detections, camera steps and the candidate set the path solver searches: every detection
// of a run placed in the reference coordinates of its first frame by chaining the camera steps.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "project/json.hpp"
#include "project/vec2_norm.hpp"

namespace kestrova::media::ball {

// One ball detection in frame pixels.
struct Detection {
  std::array<double, 2> pos{};  // x, y
  double width = 0.0;
  double score = 0.0;

  bool operator==(const Detection&) const = default;
};

// (x, y) -> (a·x + b·y + tx, c·x + d·y + ty), stored as a, b, tx, c, d, ty.
struct Affine {
  std::array<double, 6> m{1.0, 0.0, 0.0, 0.0, 1.0, 0.0};

  static constexpr Affine identity() { return {}; }
  static constexpr Affine translation(double tx, double ty) {
    return {{1.0, 0.0, tx, 0.0, 1.0, ty}};
  }

  std::array<double, 2> apply(std::array<double, 2> p) const;
  double determinant() const { return m[0] * m[4] - m[1] * m[3]; }
  // The transform that applies `other` first and then this one.
  Affine compose(const Affine& other) const;

  bool operator==(const Affine&) const = default;
};

// Whether a transform of this determinant can be inverted: finite and at least 1e-12 in size.
bool invertible(double determinant);
// The inverse of `a`, given its determinant.
Affine inverse(const Affine& a, double determinant);

// The camera motion into a frame: from_previous maps the previous frame's pixels onto this
// frame's; at a cut it is the identity and the frame starts a new shot.
struct CameraStep {
  Affine from_previous;
  bool cut = false;

  bool operator==(const CameraStep&) const = default;
};

struct CameraFrame {
  Affine to_reference;
  Affine from_reference;
  bool cut = false;  // never set on the first frame

  bool operator==(const CameraFrame&) const = default;
};

struct Candidate {
  Detection detection;
  std::array<double, 2> stable{};  // the position in reference coordinates
  bool parked = false;

  bool operator==(const Candidate&) const = default;
};

struct Candidates {
  std::vector<std::vector<Candidate>> frames;
  std::vector<CameraFrame> camera;

  // Chains the steps into reference coordinates and places every detection. None when the lists
  // differ in length or a step (other than the first or a cut) or the chained transform has a
  // non-finite determinant or one below 1e-12 in size.
  static std::optional<Candidates> create(const std::vector<std::vector<Detection>>& detections,
                                          const std::vector<CameraStep>& steps);

  // Adds a refined detection to frame `frame`: it replaces, when it scores higher, the first
  // candidate less than 6 frame pixels from it, or is appended. False, with nothing changed, for a
  // frame outside the set (refined detections come from files).
  bool add(std::size_t frame, const Detection& d);

  // Marks the candidates that sit at one reference position in at least 60 of the (at most) 101
  // frames around their own, unless they lie within 30 of `seed` (reference coordinates).
  void mark_parked(std::array<double, 2> seed);
};

// A point in frame pixels as a clamped frame-normalised point.
project::Vec2Norm normalize(std::array<double, 2> point, std::uint32_t width, std::uint32_t height);

project::json::Status from_json(const project::json::Value& v, Detection& out);
project::json::Value to_json(const Detection& d);
project::json::Status from_json(const project::json::Value& v, Affine& out);
project::json::Value to_json(const Affine& a);
project::json::Status from_json(const project::json::Value& v, CameraStep& out);
project::json::Value to_json(const CameraStep& s);
// Lists use the generic forms: detections per frame as an array of arrays, (frame, detection)
// pairs as two-element arrays.

}  // namespace kestrova::media::ball
