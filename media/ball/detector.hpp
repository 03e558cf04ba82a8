// The ball detector: opens the ONNX sessions of a tracking run (the 640 x 640 tile model, its
// batch-of-eight copy, whole-frame copies sized to the video and the 416 x 416 crop model) and
// finds ball candidates, and the people on the side, in frames, single windows and crops.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "media/ball/detection.hpp"
#include "media/ball/ort.hpp"
#include "media/ball/runtime.hpp"
#include "media/ball/stage_timings.hpp"
#include "media/ball/yolox.hpp"
#include "media/error.hpp"
#include "project/pitch.hpp"

namespace kestrova::media::ball {

// SHA-256 of the tile model shipped in the application tree (models/yolox_s.onnx); only that
// model is rewritten into the batch-of-eight model.
inline constexpr std::string_view kShippedTileModelDigest =
    "d9ca8d501726dcebe8f5a778dbab61bcc8c469b94e9f8b227c26d84ed384eb6b";

// Which models a detector opens and how frames go through them.
enum class TileInference : std::uint8_t {
  Single = 0,
  BatchEight = 1,
  WholeSmall = 2,
  WholeTiny = 3,
  WholeNano = 4,
  Ladder = 5,
  WholeSparse = 6,
  WholeSkip = 7,
  WholeSmallSparse = 8,
  WholeSmallSkip = 9,
};

std::string_view tile_inference_name(TileInference layout);

// How much of a frame a search saw.
enum class FrameCoverage : std::uint8_t { FullFrame = 0, Crop = 1, Skipped = 2 };

struct WholeFrameRequest {
  std::filesystem::path model;  // the primary whole-frame model
  std::uint32_t width = 0;      // the video's frame size
  std::uint32_t height = 0;
  std::optional<std::filesystem::path> nano;  // Ladder only
  std::optional<std::filesystem::path> crop;  // the 416 x 416 crop model, layouts 5 to 9
  TileInference layout = TileInference::WholeTiny;
};

// A whole-frame or crop session with its input buffer (3 x height x width, 114 where no image
// lies) and anchors.
struct WholeFrame {
  ort::Session session;
  std::vector<float> input;
  std::vector<Anchor> anchors;
  std::uint64_t height = 0;
  std::uint64_t width = 0;
  TileInference layout = TileInference::Single;

  // Detects in the frame placed at (0, 0), keeping detections inside the frame; fails when the
  // frame is larger than the model's input.
  std::expected<std::vector<Detection>, MediaError> detect(const cv::Mat& frame,
                                                           std::vector<project::PersonBox>* people);
};

// The batch-of-eight tile session and its input (8 x 3 x 640 x 640).
struct TileBatch {
  ort::Session session;
  std::vector<float> input;
};

// Whether frames run on the nano model (set only by the device route).
enum class Rescue : std::uint8_t { Off = 0, On = 1, Undecided = 2 };

class BallDetector {
 public:
  // Layouts Single and BatchEight.
  static std::expected<BallDetector, MediaError> open_with_tiles(
      const std::filesystem::path& tile_model,
      const std::optional<std::filesystem::path>& runtime_library, Execution execution,
      TileInference layout);
  // Any layout; a request opens the whole-frame and crop models for the video's size.
  static std::expected<BallDetector, MediaError> open_with_frame(
      const std::filesystem::path& tile_model,
      const std::optional<std::filesystem::path>& runtime_library, Execution execution,
      TileInference layout, const std::optional<WholeFrameRequest>& request);

  // A whole 8-bit BGR frame: through the nano model (rescue on), the primary whole-frame model, or
  // a grid of tiles; at most 12 detections. Gathers the people it sees.
  std::expected<std::vector<Detection>, MediaError> frame(const cv::Mat& frame);
  // One window (crop model, else a 640 tile) around `centre`; at most 12 detections.
  std::expected<std::pair<std::vector<Detection>, FrameCoverage>, MediaError> guided_tile(
      const cv::Mat& frame, std::array<double, 2> centre, bool conservative);
  // A crop of at most size x size around `point`, scaled to 640 x 640; merged, not capped or
  // rounded; leaves the people alone.
  std::expected<std::vector<Detection>, MediaError> around(const cv::Mat& frame,
                                                           std::array<double, 2> point,
                                                           std::int32_t size, float threshold);
  // The primary whole-frame model on the frame, without people.
  std::expected<std::vector<Detection>, MediaError> rescue_frame(const cv::Mat& frame);
  // Times one whole-frame detection with the primary model, then one with the nano model.
  std::expected<std::pair<std::chrono::nanoseconds, std::chrono::nanoseconds>, MediaError>
  sample_device(const cv::Mat& frame);
  // The distinct people of the last frame or guided_tile, best first; empties the list.
  std::vector<project::PersonBox> take_people();
  // A detector on the same loaded sessions with input buffers and people of its own, for a second
  // thread; its settings and timings are this one's.
  BallDetector share() const;

  ort::Session session;         // tile model, 1 x 3 x 640 x 640
  std::vector<float> input;     // 3 x 640 x 640
  std::vector<Anchor> anchors;  // grid(640, 640)
  std::vector<project::PersonBox> people;
  std::string model_hash;  // names every model file the sessions were loaded from
  std::optional<TileBatch> batch;
  std::optional<WholeFrame> whole;
  std::optional<WholeFrame> nano;
  std::optional<WholeFrame> crop;
  std::shared_ptr<StageTimings> timings;
  Rescue rescue = Rescue::Undecided;
  Execution execution = Execution::Cpu;

 private:
  explicit BallDetector(ort::Session tile) : session(std::move(tile)) {}
  std::expected<std::vector<Detection>, MediaError> tiles(const cv::Mat& frame);
};

// Runs `session` on `input` (batch x 3 x height x width) and checks that its first output is a
// float tensor of exactly [batch, anchors, 85]; fails with "Unexpected YOLOX output shape [..]".
std::expected<ort::Output, MediaError> infer(ort::Session& session, std::span<float> input,
                                             std::uint64_t batch, std::uint64_t height,
                                             std::uint64_t width, std::size_t anchors);

}  // namespace kestrova::media::ball
