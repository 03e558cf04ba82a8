#include "media/ball/people_refine.hpp"

#include <cmath>
#include <set>

#include "media/ball/backend_error.hpp"
#include "media/ball/frames.hpp"
#include "media/ball/people_detector.hpp"
#include "media/ball/yolox.hpp"
#include "project/numeric.hpp"

namespace kestrova::media::ball {

namespace {

using project::PersonBox;

constexpr float kSmallHeight = 320.0f / 3.0f;
constexpr float kTileCentre = 320.0f;
constexpr float kWindowScore = 0.5f;
constexpr float kNewScore = 0.6f;
constexpr float kMatchDistance = 0.35f;
constexpr float kMatchOverlap = 0.3f;
constexpr float kNearEdge = 1.0f;
constexpr float kFarEdge = 639.0f;
constexpr float kUnionFloor = 1.1920929e-07f;

// The offset whose window centre lies nearest `value`; the earlier of equal distances.
std::uint64_t nearest_offset(const std::vector<std::uint64_t>& offsets, float value) {
  if (offsets.size() == 1) return offsets.front();
  std::uint64_t best = offsets.front();
  std::int32_t best_distance = 0;
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    const float d = std::fabs(static_cast<float>(offsets[i]) + kTileCentre - value);
    const auto distance = project::saturating_cast<std::int32_t>(d);
    if (i == 0 || distance < best_distance) {
      best = offsets[i];
      best_distance = distance;
    }
  }
  return best;
}

float overlap_ratio(const PersonBox& a, const PersonBox& b) {
  const float w = std::min(a.feet.x + a.width / 2.0f, b.feet.x + b.width / 2.0f) -
                  std::max(a.feet.x - a.width / 2.0f, b.feet.x - b.width / 2.0f);
  const float h = std::min(a.feet.y, b.feet.y) - std::max(a.feet.y - a.height, b.feet.y - b.height);
  const float inter = std::max(0.0f, w) * std::max(0.0f, h);
  const float uni = std::max(a.width * a.height + b.width * b.height - inter, kUnionFloor);
  return inter / uni;
}

}  // namespace

namespace people {

std::vector<std::pair<std::uint64_t, std::uint64_t>> refine_tiles(
    const std::vector<PersonBox>& boxes, std::uint64_t width, std::uint64_t height) {
  const auto xs = tile_offsets(width);
  const auto ys = tile_offsets(height);
  std::set<std::pair<std::uint64_t, std::uint64_t>> tiles;
  for (const PersonBox& b : boxes) {
    if (!(b.height < kSmallHeight)) continue;
    tiles.emplace(nearest_offset(xs, b.feet.x), nearest_offset(ys, b.feet.y - b.height / 2.0f));
  }
  return {tiles.begin(), tiles.end()};
}

void merge_window(std::vector<PersonBox>& boxes, const std::vector<PersonBox>& detections,
                  std::pair<std::uint64_t, std::uint64_t> tile, std::uint64_t width,
                  std::uint64_t height) {
  const auto [tx, ty] = tile;
  for (PersonBox d : detections) {
    if (d.score < kWindowScore || d.height > kSmallHeight) continue;
    if (tx > 0 && d.feet.x - d.width / 2.0f < kNearEdge) continue;
    if (tx + 640 < width && d.feet.x + d.width / 2.0f > kFarEdge) continue;
    if (ty > 0 && d.feet.y - d.height < kNearEdge) continue;
    if (ty + 640 < height && d.feet.y > kFarEdge) continue;
    d.feet.x += static_cast<float>(tx);
    d.feet.y += static_cast<float>(ty);
    std::optional<std::size_t> chosen;
    float chosen_ratio = 0.0f;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      const PersonBox& b = boxes[i];
      const float distance = std::hypot(b.feet.x - d.feet.x, b.feet.y - d.feet.y);
      const float ratio = overlap_ratio(b, d);
      if (!(distance < kMatchDistance * std::min(b.height, d.height)) || !(ratio > kMatchOverlap))
        continue;
      if (!chosen || ratio >= chosen_ratio) {
        chosen = i;
        chosen_ratio = ratio;
      }
    }
    if (!chosen) {
      if (d.score > kNewScore) boxes.push_back(d);
    } else if (d.score > boxes[*chosen].score) {
      boxes[*chosen] = d;
    }
  }
}

std::expected<void, MediaError> refine_with(const cv::Mat& frame, std::vector<PersonBox>& boxes,
                                            const std::atomic<bool>& cancel,
                                            const WindowDetector& detector) {
  if (frame.cols < static_cast<int>(kTileSide) || frame.rows < static_cast<int>(kTileSide)) {
    return {};
  }
  const auto width = static_cast<std::uint64_t>(frame.cols);
  const auto height = static_cast<std::uint64_t>(frame.rows);
  for (const auto& tile : refine_tiles(boxes, width, height)) {
    if (auto ok = check_cancel(cancel); !ok) return ok;
    auto window = catch_backend([&]() -> std::expected<cv::Mat, MediaError> {
      const cv::Rect area(static_cast<int>(tile.first), static_cast<int>(tile.second),
                          static_cast<int>(kTileSide), static_cast<int>(kTileSide));
      return frame(area).clone();
    });
    if (!window) return std::unexpected(std::move(window.error()));
    auto found = detector(*window);
    if (!found) return std::unexpected(std::move(found.error()));
    merge_window(boxes, *found, tile, width, height);
  }
  return {};
}

}  // namespace people

std::expected<void, MediaError> refine(const std::filesystem::path& model,
                                       const std::optional<std::filesystem::path>& library,
                                       const cv::Mat& frame, std::vector<PersonBox>& boxes,
                                       const std::atomic<bool>& cancel) {
  return people::refine_with(frame, boxes, cancel, [&](const cv::Mat& window) {
    return predict(PeopleSlot::Patch, model, library, window);
  });
}

}  // namespace kestrova::media::ball
