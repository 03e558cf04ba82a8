// The people detector of Explain mode: a YOLOX model read for class 0 (person) through two
// process-wide ONNX Runtime sessions, PATCH (640 x 640: the letterboxed frame or a 640 x 640
// crop) and FULL (a whole frame at its own size), each built on first use and kept behind its own
// lock. Also the turn of a decoded RGB frame into the BGR matrix the detector takes.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include <opencv2/core.hpp>

#include "media/ball/yolox.hpp"
#include "media/error.hpp"
#include "project/pitch.hpp"

namespace kestrova::media::ball {

enum class PeopleSlot : std::uint8_t { Patch = 0, Full = 1 };

// The people in a BGR frame of any size, in frame pixels, best first: the letterboxed 640 x 640
// pass, filtered by torso texture when it finds a large confident person, else the frame at its
// own resolution, unfiltered.
std::expected<std::vector<project::PersonBox>, MediaError> detect(
    const std::filesystem::path& model, const std::optional<std::filesystem::path>& library,
    const cv::Mat& frame);

// The session of `slot` on the image (input: its size rounded up to multiples of 32): decoded,
// best first, overlaps suppressed, in image pixels. "Empty Explain frame" for an empty image.
std::expected<std::vector<project::PersonBox>, MediaError> predict(
    PeopleSlot slot, const std::filesystem::path& model,
    const std::optional<std::filesystem::path>& library, const cv::Mat& image);

// Mean absolute central-difference gradient of the green channel over the box's torso.
std::expected<float, MediaError> body_detail(const cv::Mat& frame, const project::PersonBox& box);

// Builds PATCH and, for a non-zero frame size, FULL, without running them.
std::expected<void, MediaError> warm_people_detector(
    const std::filesystem::path& model, const std::optional<std::filesystem::path>& library,
    std::uint32_t width, std::uint32_t height);

// A new BGR matrix of the RGB bytes (width x height x 3, rows top to bottom); fails through
// backend_error when the byte count does not match.
std::expected<cv::Mat, MediaError> rgb_to_bgr(std::uint32_t width, std::uint32_t height,
                                              std::span<const std::uint8_t> bytes);

// The pure steps of detection, exposed for tests.
namespace people {

// One detector pass: the session of the slot on the image, decoded as `predict` gives it.
using PassRunner = std::function<std::expected<std::vector<project::PersonBox>, MediaError>(
    PeopleSlot slot, const cv::Mat& image)>;

// detect with the passes given.
std::expected<std::vector<project::PersonBox>, MediaError> detect_with(const cv::Mat& frame,
                                                                       const PassRunner& pass);

// `length` rounded up to a multiple of 32.
std::uint64_t input_side(std::uint64_t length);

// The person boxes of A rows of 85 (score = objectness × person class, kept from 0.3, centre
// inside image_width x image_height), best first (stable under the total order), then greedily
// suppressed above an intersection over union of 0.55.
std::vector<project::PersonBox> decode_people(std::span<const float> rows,
                                              std::span<const Anchor> anchors,
                                              std::uint32_t image_width,
                                              std::uint32_t image_height);

// Greedy suppression of boxes (best first): a box is dropped when its intersection over union
// with a box already kept exceeds 0.55.
std::vector<project::PersonBox> suppress_overlaps(const std::vector<project::PersonBox>& boxes);

// The content size of a frame letterboxed into 640 x 640.
struct Letterbox {
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool operator==(const Letterbox&) const = default;
};
Letterbox letterbox(std::uint32_t columns, std::uint32_t rows);

// The letterboxed pass's boxes whose centre lies in the content; empty when the frame must go
// through FULL instead (nothing left, or no box of score ≥ 0.6 taller than 0.4 × content height).
std::vector<project::PersonBox> letterbox_choice(std::vector<project::PersonBox> boxes,
                                                 Letterbox content);

// The boxes (frame pixels) that pass the size, score and torso-detail tests against the best.
std::vector<project::PersonBox> torso_filter(const std::vector<project::PersonBox>& boxes,
                                             std::span<const float> details);

}  // namespace people

}  // namespace kestrova::media::ball
