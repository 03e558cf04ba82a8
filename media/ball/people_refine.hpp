// A second look at the small people of a frame: 640 x 640 windows cut at full resolution around
// the small boxes already found go through the people detector's PATCH session, and what the
// windows find improves the boxes the frame had or is added to them.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "media/error.hpp"
#include "project/pitch.hpp"

namespace kestrova::media::ball {

// Refines `boxes` (frame pixels) in place: existing boxes keep their positions in the list (a
// better detection of the same person replaces one), new people are appended. Frames smaller
// than 640 in either direction are left alone. Cancelled before any window once the flag is set.
std::expected<void, MediaError> refine(const std::filesystem::path& model,
                                       const std::optional<std::filesystem::path>& library,
                                       const cv::Mat& frame, std::vector<project::PersonBox>& boxes,
                                       const std::atomic<bool>& cancel);

namespace people {

// A window's detections, in window pixels.
using WindowDetector = std::function<std::expected<std::vector<project::PersonBox>, MediaError>(
    const cv::Mat& window)>;

// refine with the window detector given.
std::expected<void, MediaError> refine_with(const cv::Mat& frame,
                                            std::vector<project::PersonBox>& boxes,
                                            const std::atomic<bool>& cancel,
                                            const WindowDetector& detector);

// The top-left corners (x, y) of the windows to examine for the small boxes of a frame of
// width x height, ordered by x, then y, each once.
std::vector<std::pair<std::uint64_t, std::uint64_t>> refine_tiles(
    const std::vector<project::PersonBox>& boxes, std::uint64_t width, std::uint64_t height);

// Merges one window's detections (window pixels) found at the tile corner into the list.
void merge_window(std::vector<project::PersonBox>& boxes,
                  const std::vector<project::PersonBox>& detections,
                  std::pair<std::uint64_t, std::uint64_t> tile, std::uint64_t width,
                  std::uint64_t height);

}  // namespace people

}  // namespace kestrova::media::ball
