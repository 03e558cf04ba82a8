// The real COCO-trained nano detector on photographs and video that nobody on the team made: where
// they lie, the tile-sized copy of the model, and a reference that runs the model and reads its
// raw output with plain loops over the public YOLOX layout, independently of the product's
// decoder, so that the two can be compared box for box.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "media/ball/detector.hpp"
#include "media/ball/model_rewrite.hpp"
#include "media/ball/ort.hpp"
#include "media/ball/runtime.hpp"
#include "media/image.hpp"
#include "project/atomic_file.hpp"
#include "project/pitch.hpp"
#include "tests/media/ball_support.hpp"

namespace kestrova::test::real {

namespace fs = std::filesystem;

inline fs::path nano_model() {
  return fs::path(KESTROVA_REAL_MODEL_DIR) / "yolox_nano.onnx";
}
inline fs::path opencv_sample(const char* name) {
  return fs::path(KESTROVA_OPENCV_SAMPLES_DIR) / name;
}
inline fs::path darknet_sample(const char* name) {
  return fs::path(KESTROVA_DARKNET_SAMPLES_DIR) / name;
}

// The first of the files that is missing, as a message; empty when all are there.
inline std::string missing(std::initializer_list<fs::path> files) {
  for (const auto& f : files) {
    if (!fs::exists(f)) {
      return "needs " + f.string() +
             " (the real detector model beside the repository, Debian's opencv-doc and darknet "
             "packages: scripts/install-deps.sh)";
    }
  }
  return {};
}

#define KESTROVA_REQUIRE_FILES(...)                                                             \
  do {                                                                                          \
    if (const std::string why = ::kestrova::test::real::missing({__VA_ARGS__}); !why.empty()) { \
      GTEST_SKIP() << why;                                                                      \
    }                                                                                           \
  } while (false)

// The nano model with its input redeclared to 640 x 640, so that it can serve as the tile model
// and the people model. Made once per build tree; concurrent test processes each write their own
// temporary file and rename it into place.
inline fs::path tile_model() {
  const fs::path dir = fs::path(KESTROVA_MEDIA_FIXTURE_DIR) / "real";
  const fs::path target = dir / "yolox_nano_640.onnx";
  if (fs::exists(target)) return target;
  fs::create_directories(dir);
  auto text = project::read_file(nano_model());
  if (!text) {
    ADD_FAILURE() << text.error().text();
    return target;
  }
  const media::ball::Bytes bytes(text->begin(), text->end());
  auto resized = media::ball::resized_model(bytes, 640, 640);
  if (!resized) {
    ADD_FAILURE() << resized.error().text();
    return target;
  }
  const fs::path part = dir / ("yolox_nano_640.onnx." + std::to_string(::getpid()));
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(resized->data()),
              static_cast<std::streamsize>(resized->size()));
  }
  fs::rename(part, target);
  return target;
}

// A picture as the ball engine gets a frame: decoded to RGBA by the one still-image decoder and
// turned into BGR as the ball-analysis frame source turns every RGBA frame (a greyscale picture
// becomes three equal channels).
inline cv::Mat picture(const fs::path& file) {
  auto image = media::decode_image_file(file);
  if (!image) {
    ADD_FAILURE() << image.error();
    return {};
  }
  cv::Mat bgr;
  cv::cvtColor(cv::Mat(static_cast<int>(image->height), static_cast<int>(image->width), CV_8UC4,
                       image->rgba.data()),
               bgr, cv::COLOR_RGBA2BGR);
  return bgr;
}

// A session of the model bytes (or file) for the reference, on the test's runtime.
inline media::ball::ort::Session reference_session(
    const fs::path& model, std::optional<std::array<std::uint64_t, 2>> redeclared = std::nullopt) {
  auto env = media::ball::runtime_environment(ort_library());
  EXPECT_TRUE(env.has_value());
  auto options = media::ball::ort::SessionOptions::create(*env);
  EXPECT_TRUE(options.has_value());
  auto text = project::read_file(model);
  EXPECT_TRUE(text.has_value());
  media::ball::Bytes bytes(text->begin(), text->end());
  if (redeclared) {
    auto resized = media::ball::resized_model(bytes, (*redeclared)[0], (*redeclared)[1]);
    EXPECT_TRUE(resized.has_value());
    bytes = std::move(*resized);
  }
  auto session = options->commit_from_memory(bytes);
  if (!session) {
    ADD_FAILURE() << session.error().message;
    std::abort();
  }
  return std::move(*session);
}

// The raw output of one run: A rows of 85 over an input of height x width.
struct RawOutput {
  std::vector<float> rows;
  std::uint64_t height = 0;
  std::uint64_t width = 0;
};

// Runs the session on the part of `image` from (x, y) in a height x width input: planes blue,
// green, red of the image's bytes as they stand, 114 where the image does not reach.
inline RawOutput run_reference(media::ball::ort::Session& session, const cv::Mat& image, int x,
                               int y, std::uint64_t height, std::uint64_t width) {
  const auto h = static_cast<int>(height);
  const auto w = static_cast<int>(width);
  std::vector<float> input(3 * height * width, 114.0f);
  for (int c = 0; c < 3; ++c) {
    for (int i = 0; i < h && y + i < image.rows; ++i) {
      for (int j = 0; j < w && x + j < image.cols; ++j) {
        input[(static_cast<std::size_t>(c) * height + static_cast<std::size_t>(i)) * width +
              static_cast<std::size_t>(j)] =
            static_cast<float>(image.at<cv::Vec3b>(y + i, x + j)[c]);
      }
    }
  }
  const std::array<std::int64_t, 4> shape = {1, 3, h, w};
  auto output = session.run(input, shape);
  if (!output) {
    ADD_FAILURE() << output.error().message;
    return {};
  }
  std::uint64_t anchors = 0;
  for (const std::uint64_t s : {8u, 16u, 32u}) anchors += (height / s) * (width / s);
  EXPECT_EQ(output->shape(),
            (std::vector<std::int64_t>{1, static_cast<std::int64_t>(anchors), 85}));
  return {std::vector<float>(output->data(), output->data() + anchors * 85), height, width};
}

// One decoded box of the reference: centre, size and score in picture pixels.
struct Box {
  double x = 0.0;
  double y = 0.0;
  double w = 0.0;
  double h = 0.0;
  double score = 0.0;
};

// Every row of class `cls` whose objectness × class score reaches `threshold`: per stride 8, 16,
// 32 the grid row by row, centre (offset + cell) × stride, size exp(log size) × stride, scaled by
// 1 / scale and moved by the origin.
inline std::vector<Box> decode_class(const RawOutput& raw, int cls, float threshold,
                                     double origin_x = 0.0, double origin_y = 0.0,
                                     double scale = 1.0) {
  std::vector<Box> out;
  std::size_t k = 0;
  for (const std::uint64_t stride : {8u, 16u, 32u}) {
    for (std::uint64_t gy = 0; gy < raw.height / stride; ++gy) {
      for (std::uint64_t gx = 0; gx < raw.width / stride; ++gx, ++k) {
        const float* r = raw.rows.data() + k * 85;
        const float score = r[4] * r[5 + cls];
        if (!(score >= threshold)) continue;
        const auto s = static_cast<float>(stride);
        const float cx = (r[0] + static_cast<float>(gx)) * s;
        const float cy = (r[1] + static_cast<float>(gy)) * s;
        const float w = std::exp(r[2]) * s;
        const float h = std::exp(r[3]) * s;
        out.push_back({cx / scale + origin_x, cy / scale + origin_y, w / scale, h / scale,
                       static_cast<double>(score)});
      }
    }
  }
  return out;
}

// Best first, keeping the order of equals.
inline void best_first(std::vector<Box>& boxes) {
  std::stable_sort(boxes.begin(), boxes.end(),
                   [](const Box& a, const Box& b) { return a.score > b.score; });
}

// The ball candidates as a frame's result: best first, none within 8 pixels of a better one, the
// first `cap`, scores to three decimals when `rounded`.
inline std::vector<Box> ball_result(std::vector<Box> boxes, std::size_t cap, bool rounded) {
  best_first(boxes);
  std::vector<Box> kept;
  for (const Box& b : boxes) {
    bool clear = true;
    for (const Box& k : kept)
      clear = clear && (b.x - k.x) * (b.x - k.x) + (b.y - k.y) * (b.y - k.y) > 64.0;
    if (clear) kept.push_back(b);
  }
  if (kept.size() > cap) kept.resize(cap);
  if (rounded) {
    for (Box& b : kept) b.score = std::nearbyint(b.score * 1000.0) / 1000.0;
  }
  return kept;
}

// Person boxes as the people detector returns them: best first, a box dropped when it overlaps a
// kept one by more than 0.55 of their union.
inline std::vector<Box> people_result(std::vector<Box> boxes) {
  best_first(boxes);
  const auto iou = [](const Box& a, const Box& b) {
    const double ix = std::max(
        0.0, std::min(a.x + a.w / 2, b.x + b.w / 2) - std::max(a.x - a.w / 2, b.x - b.w / 2));
    const double iy = std::max(
        0.0, std::min(a.y + a.h / 2, b.y + b.h / 2) - std::max(a.y - a.h / 2, b.y - b.h / 2));
    const double inter = ix * iy;
    return inter / std::max(a.w * a.h + b.w * b.h - inter, 1.1920929e-7);
  };
  std::vector<Box> kept;
  for (const Box& b : boxes) {
    bool clear = true;
    for (const Box& k : kept) clear = clear && !(iou(b, k) > 0.55);
    if (clear) kept.push_back(b);
  }
  return kept;
}

// The people a ball detector's whole-frame run keeps: person score from 0.35, clear of the model
// input's edges by 6 pixels and of the frame's side bands (60 pixels at 1080 rows), feet inside
// the frame; then, best first, none whose feet lie within max(0.4 × height, 18) pixels of a
// better one's feet.
inline std::vector<Box> ball_detector_people(const RawOutput& raw, int cols, int rows) {
  const double band = 60.0 * rows / 1080.0;
  auto boxes = decode_class(raw, 0, 0.35f);
  std::erase_if(boxes, [&](const Box& b) {
    const double left = b.x - b.w / 2;
    const double right = b.x + b.w / 2;
    return !(left > 6 && right < static_cast<double>(raw.width) - 6 && b.y - b.h / 2 > 6 &&
             b.y + b.h / 2 < static_cast<double>(raw.height) - 6 && left > band &&
             right < cols - band && b.y + b.h / 2 < rows);
  });
  best_first(boxes);
  std::vector<Box> kept;
  for (const Box& b : boxes) {
    bool clear = true;
    for (const Box& k : kept) {
      clear = clear &&
              std::hypot(b.x - k.x, (b.y + b.h / 2) - (k.y + k.h / 2)) > std::max(0.4 * b.h, 18.0);
    }
    if (clear) kept.push_back(b);
  }
  return kept;
}

// The product's ball detections against the reference: same count, same order, positions and
// widths within 0.5 px, scores within 1e-4.
inline void expect_same(const std::vector<media::ball::Detection>& found,
                        const std::vector<Box>& expected) {
  ASSERT_EQ(found.size(), expected.size());
  for (std::size_t i = 0; i < found.size(); ++i) {
    SCOPED_TRACE("detection " + std::to_string(i));
    EXPECT_NEAR(found[i].pos[0], expected[i].x, 0.5);
    EXPECT_NEAR(found[i].pos[1], expected[i].y, 0.5);
    EXPECT_NEAR(found[i].width, expected[i].w, 0.5);
    EXPECT_NEAR(found[i].score, expected[i].score, 1e-4);
  }
}

// The product's person boxes (feet at the bottom centre) against reference boxes (centres).
inline void expect_same(const std::vector<project::PersonBox>& found,
                        const std::vector<Box>& expected) {
  ASSERT_EQ(found.size(), expected.size());
  for (std::size_t i = 0; i < found.size(); ++i) {
    SCOPED_TRACE("person " + std::to_string(i));
    EXPECT_NEAR(found[i].feet.x, expected[i].x, 0.5);
    EXPECT_NEAR(found[i].feet.y, expected[i].y + expected[i].h / 2, 0.5);
    EXPECT_NEAR(found[i].width, expected[i].w, 0.5);
    EXPECT_NEAR(found[i].height, expected[i].h, 0.5);
    EXPECT_NEAR(found[i].score, expected[i].score, 1e-4);
  }
}

// The best ball candidate of a result, if any.
inline std::optional<media::ball::Detection> best_ball(
    const std::vector<media::ball::Detection>& found) {
  if (found.empty()) return std::nullopt;
  return found.front();
}

}  // namespace kestrova::test::real
