// Hand-built candidate tables for the path solver, post-processing and solution tests: per-frame
// detections and camera steps, a ball moving on a straight line, and the scan that holds them.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "media/ball/detection.hpp"
#include "media/ball/scan.hpp"
#include "media/ball/track.hpp"

namespace kestrova::test {

using Point = std::array<double, 2>;

struct BallTable {
  std::vector<std::vector<media::ball::Detection>> detections;
  std::vector<media::ball::CameraStep> steps;

  explicit BallTable(std::size_t frames) : detections(frames), steps(frames) {}

  BallTable& detect(std::size_t frame, Point pos, double score = 0.9, double width = 10.0) {
    detections[frame].push_back({pos, width, score});
    return *this;
  }
  // A detection on every frame of [first, last] at start + (frame − first)·velocity.
  BallTable& line(std::size_t first, std::size_t last, Point start, Point velocity,
                  double score = 0.9) {
    for (std::size_t f = first; f <= last; ++f) {
      const double k = static_cast<double>(f - first);
      detect(f, {start[0] + k * velocity[0], start[1] + k * velocity[1]}, score);
    }
    return *this;
  }
  BallTable& cut(std::size_t frame) {
    steps[frame] = {media::ball::Affine::identity(), true};
    return *this;
  }
  // The scene moves by (dx, dy) frame pixels from the previous frame into this one.
  BallTable& pan(std::size_t frame, double dx, double dy = 0.0) {
    steps[frame] = {media::ball::Affine::translation(dx, dy), false};
    return *this;
  }

  media::ball::Candidates candidates() const {
    auto set = media::ball::Candidates::create(detections, steps);
    EXPECT_TRUE(set.has_value());
    return set ? *set : media::ball::Candidates{};
  }

  // A 1920 x 1080 scan at 25 fps starting at clip frame `first_frame`.
  media::ball::BallScan scan(std::int64_t first_frame = 100) const {
    media::ball::BallScan s;
    s.key.first_frame = first_frame;
    s.key.count = detections.size();
    s.key.dims = {1920, 1080};
    s.key.fps = {25, 1};
    s.base = detections;
    s.camera = steps;
    return s;
  }
};

// The presence of each entry.
inline std::vector<bool> present(
    const std::vector<std::optional<media::ball::SolvedSample>>& path) {
  std::vector<bool> out;
  for (const auto& s : path) out.push_back(s.has_value());
  return out;
}

}  // namespace kestrova::test
