// The YOLOX pipeline pieces shared by the ball and the people detectors: the anchor grid, the
// input filling, the tile layout over a frame, output decoding into ball detections and person
// boxes, and the merging of overlapping results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "media/ball/detection.hpp"
#include "media/error.hpp"
#include "project/pitch.hpp"

namespace kestrova::media::ball {

// Side of the square tile model's input.
inline constexpr std::uint64_t kTileSide = 640;
// Value of every input position that the image does not cover.
inline constexpr float kPadValue = 114.0f;
// Floats per output row: dx, dy, log w, log h, objectness, 80 class scores.
inline constexpr std::size_t kRowLength = 85;
// Columns of the ball (class 32) and person (class 0) scores in a row.
inline constexpr std::size_t kBallColumn = 5 + 32;
inline constexpr std::size_t kPersonColumn = 5;
// Most detections a frame keeps.
inline constexpr std::size_t kMaxDetections = 12;

struct Anchor {
  float x = 0.0f;
  float y = 0.0f;
  float stride = 0.0f;

  bool operator==(const Anchor&) const = default;
};

// One anchor per output row of a model with input height x width: strides 8, 16, 32, each row by
// row, left to right.
std::vector<Anchor> grid(std::uint64_t height, std::uint64_t width);

// Tile starts along a frame side of `length`: 0 alone up to 640, otherwise n + 1 starts from 0 to
// length − 640 (n = ceil((length − 640) / 480)), rounded half to even; neighbours overlap by at
// least 160.
std::vector<std::uint64_t> tile_offsets(std::uint64_t length);

// Fills a planar 3 x height x width input from the packed 3-byte image (image_width x
// image_height) starting at (x, y): plane k holds byte k of each pixel; what the image does not
// cover holds 114. Fails, writing nothing, when the destination or the image is too small for its
// size or the origin lies beyond the image.
std::expected<void, MediaError> fill_input(std::span<float> destination,
                                           std::span<const std::uint8_t> image,
                                           std::uint64_t image_width, std::uint64_t image_height,
                                           std::uint64_t x, std::uint64_t y, std::uint64_t height,
                                           std::uint64_t width);

// How one model output item (A rows of 85) is read.
struct DecodeParams {
  double origin_x = 0.0;  // frame position of the model input's (0, 0)
  double origin_y = 0.0;
  double scale = 1.0;  // model pixels per frame pixel
  float threshold = 0.04f;
  float frame_width = 0.0f;
  float frame_height = 0.0f;
  float input_height = 0.0f;
  float input_width = 0.0f;
};

// Appends the ball detections of one output item to `out` and, with `people`, its person boxes.
void decode(std::span<const float> rows, std::span<const Anchor> anchors, const DecodeParams& p,
            std::vector<project::PersonBox>* people, std::vector<Detection>& out);

// The person box of one output row, when its person score is at least 0.35 and the box lies
// clear of the model input's edges and of the frame's side bands.
std::optional<project::PersonBox> person_box(std::span<const float> row, const Anchor& anchor,
                                             const DecodeParams& p);

// Best first (stable), dropping every detection within 8 pixels of a better one.
std::vector<Detection> merge(std::vector<Detection> detections);

// Merged, the first 12 kept, positions and width rounded to 0.1 and scores to 0.001 (halves to
// even).
std::vector<Detection> finish(std::vector<Detection> detections);

// Best first (stable), dropping every person whose feet lie within max(0.4 × its height, 18)
// pixels of a better one's.
std::vector<project::PersonBox> distinct_people(std::vector<project::PersonBox> people);

}  // namespace kestrova::media::ball
