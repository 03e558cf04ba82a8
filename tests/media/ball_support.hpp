// What the ball engine's tests share: the generated stand-in models, the cached ONNX Runtime
// library and synthetic frames (a green pitch with white balls and shirt-coloured figures).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "match_fixture.hpp"
#include "media/ball/detector.hpp"
#include "media/ball/track.hpp"

namespace kestrova::test {

inline std::filesystem::path model_path(const char* name) {
  return std::filesystem::path(KESTROVA_MODEL_DIR) / name;
}

inline const std::filesystem::path& ort_library() {
  static const std::filesystem::path path(KESTROVA_TEST_ORT_LIBRARY);
  return path;
}

// A plain grass-green BGR frame.
inline cv::Mat pitch(int width, int height) {
  return cv::Mat(height, width, CV_8UC3, cv::Scalar(50, 140, 60));
}

inline void draw_ball(cv::Mat& frame, int x, int y, int radius = 6, int level = 255) {
  cv::circle(frame, {x, y}, radius, cv::Scalar(level, level, level), cv::FILLED, cv::LINE_AA);
}

// A figure `height` pixels tall whose feet stand at (x, feet_y): head, a shirt of the given BGR
// colour a third of the height wide and three eighths of it tall, dark shorts and legs.
inline void draw_figure(cv::Mat& frame, int x, int feet_y, int height, cv::Scalar shirt) {
  const int top = feet_y - height;
  const int w = height / 3;
  cv::rectangle(frame, cv::Rect(x - w / 4, top, w / 2, height / 8), cv::Scalar(120, 150, 200),
                cv::FILLED);
  cv::rectangle(frame, cv::Rect(x - w / 2, top + height / 8, w, 3 * height / 8), shirt, cv::FILLED);
  cv::rectangle(frame, cv::Rect(x - w / 2, top + height / 2, w, height / 2), cv::Scalar(30, 30, 30),
                cv::FILLED);
}

inline std::expected<media::ball::BallDetector, media::MediaError> open_detector(
    media::ball::TileInference layout,
    std::optional<media::ball::WholeFrameRequest> request = std::nullopt) {
  return media::ball::BallDetector::open_with_frame(model_path("yolox_s.onnx"), ort_library(),
                                                    media::ball::Execution::Cpu, layout,
                                                    std::move(request));
}

// A click-seeded request over frames first..last of the small match fixture, seeded on the
// labelled ball at `click_frame`.
inline media::ball::TrackRequest small_fixture_request(std::int64_t first, std::int64_t last,
                                                       std::int64_t click_frame,
                                                       std::string_view clip_id,
                                                       std::string ffmpeg = "ffmpeg") {
  const auto& fixture = small_match_fixture();
  const auto labels = read_labels(fixture.labels);
  const auto ball = labels.at(click_frame);
  media::ball::TrackRequest r;
  r.ffmpeg = std::move(ffmpeg);
  r.video = fixture.analysis;
  r.clip_id = *project::Uuid::parse(clip_id);
  r.width = fixture.width;
  r.height = fixture.height;
  r.frame_rate = {25, 1};
  r.first_frame = first;
  r.last_frame = last;
  r.seed = {
      project::Ticks::from_frame(click_frame, r.frame_rate),
      {static_cast<float>(ball[0] / fixture.width), static_cast<float>(ball[1] / fixture.height)}};
  r.clean_path = true;
  return r;
}

}  // namespace kestrova::test
