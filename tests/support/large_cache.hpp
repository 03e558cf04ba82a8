// Texts of large ball cache files in the exact form the cache writer gives them, built a frame at a
// time: the writer's own tree of a whole long scan would take far more memory than the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "media/ball/scan.hpp"
#include "project/json.hpp"

namespace kestrova::test {

inline std::string compact(const project::json::Value& v) {
  return project::json::write(v, {project::json::Layout::Compact, project::json::NonFinite::Null});
}

// A scan file of `key.count` frames with `detections` ball candidates and `people` person boxes in
// every frame, as `BallCache::store` writes it.
inline std::string large_scan_text(const media::ball::ScanKey& key, std::size_t detections,
                                   std::size_t people) {
  using media::ball::Affine;
  using media::ball::CameraStep;
  using media::ball::Detection;
  using project::json::to_json;
  // A few different frames, so that numbers have the lengths of measured ones.
  constexpr std::size_t kVariants = 7;
  std::vector<std::string> base, camera, boxes;
  for (std::size_t v = 0; v < kVariants; ++v) {
    const double f = static_cast<double>(v);
    std::vector<Detection> frame;
    for (std::size_t d = 0; d < detections; ++d) {
      const double k = static_cast<double>(d);
      frame.push_back({{812.5371 + 97.13 * k + f, 433.0917 + 31.7 * k - f},
                       13.88 + 0.11 * k,
                       0.61827 - 0.013 * k});
    }
    base.push_back(compact(to_json(frame)));
    camera.push_back(
        compact(to_json(CameraStep{Affine::translation(-2.1384 * (f + 1.0), 0.37121 * f), false})));
    project::PersonBoxFrames one(1);
    for (std::size_t p = 0; p < people; ++p) {
      const float k = static_cast<float>(p);
      one[0].push_back({{101.37f + 61.9f * k + static_cast<float>(f), 702.113f - 7.3f * k},
                        31.0718f,
                        88.9214f,
                        0.8812f});
    }
    boxes.push_back(compact(to_json(one[0])));
  }
  const auto list = [&](const std::vector<std::string>& frames) {
    std::string out = "[";
    for (std::uint64_t i = 0; i < key.count; ++i) {
      if (i > 0) out += ',';
      out += frames[i % kVariants];
    }
    return out + "]";
  };
  return "{\"key\":" + compact(to_json(key)) + ",\"base\":" + list(base) +
         ",\"camera\":" + list(camera) + ",\"people\":" + list(boxes) +
         ",\"people_coverage_known\":true}";
}

// A JSON array of `count` zeros: two bytes a number, the costliest text for a tree of values.
inline std::string zeros_text(std::size_t count) {
  std::string out = "[";
  out.reserve(2 * count + 1);
  for (std::size_t i = 0; i < count; ++i) out += i > 0 ? ",0" : "0";
  return out + "]";
}

}  // namespace kestrova::test
