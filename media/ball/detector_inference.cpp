// The detector's operations on frames.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <opencv2/imgproc.hpp>

#include "media/ball/backend_error.hpp"
#include "media/ball/detector.hpp"
#include "project/numeric.hpp"

namespace kestrova::media::ball {

namespace {

constexpr float kFrameThreshold = 0.04f;
constexpr std::size_t kBatchTiles = 8;

// The frame's pixels as packed bytes; OpenCV's assertion error for a frame that is not
// contiguous 8-bit BGR.
std::span<const std::uint8_t> frame_bytes(const cv::Mat& frame) {
  CV_Assert(frame.type() == CV_8UC3 && frame.isContinuous());
  return {frame.data, frame.total() * 3};
}

std::string shape_text(const std::vector<std::int64_t>& shape) {
  return fmt::format("[{}]", fmt::join(shape, ", "));
}

DecodeParams params(const cv::Mat& frame, double x, double y, double scale, float threshold,
                    std::uint64_t height, std::uint64_t width) {
  return {x,
          y,
          scale,
          threshold,
          static_cast<float>(frame.cols),
          static_cast<float>(frame.rows),
          static_cast<float>(height),
          static_cast<float>(width)};
}

// Start of a window of `side` around `centre` on an axis of `length`, kept inside the axis.
std::uint64_t window_start(double centre, double side, std::uint64_t length) {
  const double upper = std::max(static_cast<double>(length) - side, 0.0);
  const double start = std::min(std::max(centre - side / 2.0, 0.0), upper);
  return std::min(project::saturating_cast<std::uint64_t>(start),
                  static_cast<std::uint64_t>(upper));
}

}  // namespace

std::expected<ort::Output, MediaError> infer(ort::Session& session, std::span<float> input,
                                             std::uint64_t batch, std::uint64_t height,
                                             std::uint64_t width, std::size_t anchors) {
  const std::array<std::int64_t, 4> shape = {static_cast<std::int64_t>(batch), 3,
                                             static_cast<std::int64_t>(height),
                                             static_cast<std::int64_t>(width)};
  auto output = session.run(input, shape);
  if (!output) return std::unexpected(backend_error(output.error()));
  if (!output->is_tensor() || output->element_type() != ort::kFloat) {
    return std::unexpected(MediaError::process(
        fmt::format("Unexpected YOLOX output type {}", output->element_type())));
  }
  const std::vector<std::int64_t> expected = {static_cast<std::int64_t>(batch),
                                              static_cast<std::int64_t>(anchors),
                                              static_cast<std::int64_t>(kRowLength)};
  if (output->shape() != expected) {
    return std::unexpected(
        MediaError::process("Unexpected YOLOX output shape " + shape_text(output->shape())));
  }
  return std::move(*output);
}

std::expected<std::vector<Detection>, MediaError> WholeFrame::detect(
    const cv::Mat& frame, std::vector<project::PersonBox>* people) {
  return catch_backend([&]() -> std::expected<std::vector<Detection>, MediaError> {
    const auto cols = static_cast<std::uint64_t>(std::max(frame.cols, 0));
    const auto rows = static_cast<std::uint64_t>(std::max(frame.rows, 0));
    if (width < cols || height < rows) {
      return std::unexpected(
          MediaError::process("Video dimensions exceed the whole-frame ball input"));
    }
    const auto bytes = frame_bytes(frame);
    if (auto ok = fill_input(input, bytes, cols, rows, 0, 0, height, width); !ok) {
      return std::unexpected(ok.error());
    }
    auto output = infer(session, input, 1, height, width, anchors.size());
    if (!output) return std::unexpected(output.error());
    std::vector<Detection> found;
    decode({output->data(), anchors.size() * kRowLength}, anchors,
           params(frame, 0.0, 0.0, 1.0, kFrameThreshold, height, width), people, found);
    std::erase_if(found, [&](const Detection& d) {
      return !(d.pos[0] >= 0.0 && d.pos[0] < static_cast<double>(cols) && d.pos[1] >= 0.0 &&
               d.pos[1] < static_cast<double>(rows));
    });
    return finish(std::move(found));
  });
}

std::expected<std::vector<Detection>, MediaError> BallDetector::frame(const cv::Mat& frame) {
  people.clear();
  if (rescue == Rescue::On && nano) return nano->detect(frame, &people);
  if (whole) return whole->detect(frame, &people);
  return catch_backend([&] { return tiles(frame); });
}

std::expected<std::vector<Detection>, MediaError> BallDetector::tiles(const cv::Mat& frame) {
  const auto bytes = frame_bytes(frame);
  const auto cols = static_cast<std::uint64_t>(frame.cols);
  const auto rows = static_cast<std::uint64_t>(frame.rows);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> origins;
  for (const auto y : tile_offsets(rows)) {
    for (const auto x : tile_offsets(cols)) origins.emplace_back(x, y);
  }
  const std::size_t tile_floats = static_cast<std::size_t>(3 * kTileSide * kTileSide);
  const std::size_t item_floats = anchors.size() * kRowLength;
  std::vector<Detection> found;
  std::size_t next = 0;
  if (batch) {
    for (; origins.size() - next >= kBatchTiles; next += kBatchTiles) {
      for (std::size_t k = 0; k < kBatchTiles; ++k) {
        const auto [x, y] = origins[next + k];
        std::span<float> slot(batch->input.data() + k * tile_floats, tile_floats);
        if (auto ok = fill_input(slot, bytes, cols, rows, x, y, kTileSide, kTileSide); !ok) {
          return std::unexpected(ok.error());
        }
      }
      auto output =
          infer(batch->session, batch->input, kBatchTiles, kTileSide, kTileSide, anchors.size());
      if (!output) return std::unexpected(output.error());
      for (std::size_t k = 0; k < kBatchTiles; ++k) {
        const auto [x, y] = origins[next + k];
        decode({output->data() + k * item_floats, item_floats}, anchors,
               params(frame, static_cast<double>(x), static_cast<double>(y), 1.0, kFrameThreshold,
                      kTileSide, kTileSide),
               &people, found);
      }
    }
  }
  for (; next < origins.size(); ++next) {
    const auto [x, y] = origins[next];
    if (auto ok = fill_input(input, bytes, cols, rows, x, y, kTileSide, kTileSide); !ok) {
      return std::unexpected(ok.error());
    }
    auto output = infer(session, input, 1, kTileSide, kTileSide, anchors.size());
    if (!output) return std::unexpected(output.error());
    decode({output->data(), item_floats}, anchors,
           params(frame, static_cast<double>(x), static_cast<double>(y), 1.0, kFrameThreshold,
                  kTileSide, kTileSide),
           &people, found);
  }
  return finish(std::move(found));
}

std::expected<std::pair<std::vector<Detection>, FrameCoverage>, MediaError>
BallDetector::guided_tile(const cv::Mat& frame, std::array<double, 2> centre, bool conservative) {
  people.clear();
  using Result = std::expected<std::pair<std::vector<Detection>, FrameCoverage>, MediaError>;
  return catch_backend([&]() -> Result {
    const auto bytes = frame_bytes(frame);
    const auto cols = static_cast<std::uint64_t>(frame.cols);
    const auto rows = static_cast<std::uint64_t>(frame.rows);
    ort::Session* run_session = &session;
    std::span<float> run_input = input;
    std::size_t anchor_count = anchors.size();
    const Anchor* anchor_data = anchors.data();
    std::uint64_t height = kTileSide;
    std::uint64_t width = kTileSide;
    std::uint64_t x0 = 0;
    std::uint64_t y0 = 0;
    if (crop) {
      height = crop->height;
      width = crop->width;
      x0 = window_start(centre[0], static_cast<double>(width), cols);
      y0 = window_start(centre[1], static_cast<double>(height), rows);
      run_session = &crop->session;
      run_input = crop->input;
      anchor_count = crop->anchors.size();
      anchor_data = crop->anchors.data();
    } else {
      x0 = window_start(centre[0], static_cast<double>(kTileSide), cols);
      y0 = window_start(centre[1], static_cast<double>(kTileSide), rows);
      if (conservative) {
        const auto nearest = [](std::uint64_t start, std::uint64_t length) {
          std::uint64_t best = 0;
          std::uint64_t best_distance = UINT64_MAX;
          for (const auto offset : tile_offsets(length)) {
            const std::uint64_t d = offset > start ? offset - start : start - offset;
            if (d < best_distance) {
              best = offset;
              best_distance = d;
            }
          }
          return best;
        };
        x0 = nearest(x0, cols);
        y0 = nearest(y0, rows);
      }
    }
    if (auto ok = fill_input(run_input, bytes, cols, rows, x0, y0, height, width); !ok) {
      return std::unexpected(ok.error());
    }
    auto output = infer(*run_session, run_input, 1, height, width, anchor_count);
    if (!output) return std::unexpected(output.error());
    std::vector<Detection> found;
    decode({output->data(), anchor_count * kRowLength}, {anchor_data, anchor_count},
           params(frame, static_cast<double>(x0), static_cast<double>(y0), 1.0, kFrameThreshold,
                  height, width),
           &people, found);
    const FrameCoverage coverage =
        width < cols || height < rows ? FrameCoverage::Crop : FrameCoverage::FullFrame;
    return std::pair{finish(std::move(found)), coverage};
  });
}

std::expected<std::vector<Detection>, MediaError> BallDetector::around(const cv::Mat& frame,
                                                                       std::array<double, 2> point,
                                                                       std::int32_t size,
                                                                       float threshold) {
  return catch_backend([&]() -> std::expected<std::vector<Detection>, MediaError> {
    CV_Assert(frame.type() == CV_8UC3);
    const std::int32_t e = std::min(size, frame.cols);
    const std::int32_t f = std::min(size, frame.rows);
    const double half = static_cast<double>(size) / 2.0;
    const auto start = [half](double p, std::int32_t upper) {
      const double v = std::min(std::max(p - half, 0.0), static_cast<double>(upper));
      return std::clamp(project::saturating_cast<std::int32_t>(v), 0, std::max(upper, 0));
    };
    const std::int32_t x0 = start(point[0], frame.cols - e);
    const std::int32_t y0 = start(point[1], frame.rows - f);
    cv::Mat region(frame, cv::Rect(x0, y0, e, f));
    cv::Mat scaled;
    cv::resize(region, scaled, cv::Size(static_cast<int>(kTileSide), static_cast<int>(kTileSide)),
               0.0, 0.0, cv::INTER_LINEAR);
    const auto bytes = frame_bytes(scaled);
    if (auto ok = fill_input(input, bytes, kTileSide, kTileSide, 0, 0, kTileSide, kTileSide); !ok) {
      return std::unexpected(ok.error());
    }
    auto output = infer(session, input, 1, kTileSide, kTileSide, anchors.size());
    if (!output) return std::unexpected(output.error());
    std::vector<Detection> found;
    decode({output->data(), anchors.size() * kRowLength}, anchors,
           params(frame, static_cast<double>(x0), static_cast<double>(y0),
                  static_cast<double>(kTileSide) / static_cast<double>(e), threshold, kTileSide,
                  kTileSide),
           nullptr, found);
    if (e != f) {
      for (Detection& d : found) {
        d.pos[1] = (d.pos[1] - y0) * static_cast<double>(f) / static_cast<double>(e) + y0;
      }
    }
    return merge(std::move(found));
  });
}

std::expected<std::vector<Detection>, MediaError> BallDetector::rescue_frame(const cv::Mat& frame) {
  if (!whole) return std::unexpected(MediaError::process("Missing tiny rescue model"));
  return whole->detect(frame, nullptr);
}

std::expected<std::pair<std::chrono::nanoseconds, std::chrono::nanoseconds>, MediaError>
BallDetector::sample_device(const cv::Mat& frame) {
  if (!whole) return std::unexpected(MediaError::process("Missing tiny rescue model"));
  if (!nano) return std::unexpected(MediaError::process("Missing nano ball model"));
  using Clock = std::chrono::steady_clock;
  const auto t0 = Clock::now();
  if (auto r = whole->detect(frame, nullptr); !r) return std::unexpected(r.error());
  const auto t1 = Clock::now();
  if (auto r = nano->detect(frame, nullptr); !r) return std::unexpected(r.error());
  const auto t2 = Clock::now();
  return std::pair{std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0),
                   std::chrono::duration_cast<std::chrono::nanoseconds>(t2 - t1)};
}

std::vector<project::PersonBox> BallDetector::take_people() {
  return distinct_people(std::exchange(people, {}));
}

}  // namespace kestrova::media::ball
