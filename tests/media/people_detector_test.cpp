#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <array>
#include <cmath>
#include <limits>
#include <sstream>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "ball_support.hpp"
#include "media/ball/people_detector.hpp"

namespace kestrova::test {
namespace {

namespace ball = media::ball;
namespace people = media::ball::people;
using project::PersonBox;

// One output row: centre offsets, log sizes, objectness, person score.
std::array<float, 85> row(float dx, float dy, float log_w, float log_h, float objectness,
                          float person) {
  std::array<float, 85> r{};
  r[0] = dx;
  r[1] = dy;
  r[2] = log_w;
  r[3] = log_h;
  r[4] = objectness;
  r[5] = person;
  return r;
}

TEST(PeopleDecode, KeepsScoresFromThresholdAndCentresInsideTheImage) {
  struct Case {
    const char* name;
    std::array<float, 85> r;
    ball::Anchor anchor;
    bool kept;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Case> cases = {
      {"score exactly 0.3", row(0.5f, 0.5f, 0.0f, 1.0f, 1.0f, 0.3f), {10, 10, 8}, true},
      {"score below 0.3", row(0.5f, 0.5f, 0.0f, 1.0f, 1.0f, 0.29f), {10, 10, 8}, false},
      {"score NaN", row(0.5f, 0.5f, 0.0f, 1.0f, nan, 1.0f), {10, 10, 8}, false},
      {"size infinite", row(0.5f, 0.5f, 200.0f, 1.0f, 1.0f, 1.0f), {10, 10, 8}, false},
      {"centre right of the image", row(0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f), {100, 10, 8}, false},
      {"centre below the image", row(0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f), {10, 75, 8}, false},
      {"centre left of the image", row(-11.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f), {10, 10, 8}, false},
      {"centre on the last column", row(0.875f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f), {99, 10, 8}, true},
  };
  for (const Case& c : cases) {
    const auto boxes = people::decode_people(c.r, std::span(&c.anchor, 1), 800, 600);
    EXPECT_EQ(boxes.size(), c.kept ? 1u : 0u) << c.name;
  }
  // The kept box: feet at the bottom centre, size from the log sizes times the stride.
  const auto r = row(0.5f, 0.5f, 0.0f, std::log(2.0f), 1.0f, 0.5f);
  const ball::Anchor a{10, 20, 8};
  const auto boxes = people::decode_people(r, std::span(&a, 1), 800, 600);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_FLOAT_EQ(boxes[0].feet.x, 84.0f);
  EXPECT_FLOAT_EQ(boxes[0].feet.y, 164.0f + 8.0f);
  EXPECT_FLOAT_EQ(boxes[0].width, 8.0f);
  EXPECT_FLOAT_EQ(boxes[0].height, 16.0f);
  EXPECT_FLOAT_EQ(boxes[0].score, 0.5f);
}

TEST(PeopleDecode, SortsByScoreAndSuppressesOverlapsAboveTheLimit) {
  // Box B lies inside A: IoU is B's area over A's, 220 / 400 = 0.55 exactly.
  const PersonBox a{{10, 20}, 20, 20, 0.9f};
  struct Case {
    const char* name;
    PersonBox b;
    std::size_t kept;
  };
  const std::vector<Case> cases = {
      {"IoU exactly 0.55 keeps", {{10, 20}, 11, 20, 0.8f}, 2},
      {"IoU 0.575 suppresses", {{10, 20}, 11.5f, 20, 0.8f}, 1},
      {"apart", {{50, 20}, 20, 20, 0.8f}, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(people::suppress_overlaps({a, c.b}).size(), c.kept) << c.name;
  }
  // Decoding sorts best first before suppressing: the weaker of two equal boxes goes.
  const std::array<ball::Anchor, 3> anchors = {{{1, 1, 8}, {1, 1, 8}, {5, 1, 8}}};
  std::vector<float> rows;
  for (const float score : {0.4f, 0.9f, 0.6f}) {
    const auto r = row(0.0f, 0.0f, 0.0f, 0.0f, 1.0f, score);
    rows.insert(rows.end(), r.begin(), r.end());
  }
  const auto boxes = people::decode_people(rows, anchors, 800, 600);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_FLOAT_EQ(boxes[0].score, 0.9f);
  EXPECT_FLOAT_EQ(boxes[1].score, 0.6f);
}

TEST(PeopleBranch, LetterboxAndInputSizes) {
  struct Case {
    std::uint32_t cols, rows;
    people::Letterbox content;
    std::uint64_t full_h, full_w;
  };
  const std::vector<Case> cases = {
      {1920, 1080, {640, 360}, 1088, 1920}, {1280, 720, {640, 360}, 736, 1280},
      {640, 640, {640, 640}, 640, 640},     {1080, 1920, {360, 640}, 1920, 1088},
      {5000, 2, {640, 1}, 32, 5024},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(people::letterbox(c.cols, c.rows), c.content) << c.cols << "x" << c.rows;
    EXPECT_EQ(people::input_side(c.rows), c.full_h);
    EXPECT_EQ(people::input_side(c.cols), c.full_w);
  }
}

TEST(PeopleBranch, LetterboxResultOnlyWithALargeConfidentPersonInTheContent) {
  const people::Letterbox content{640, 360};
  const PersonBox large{{100, 300}, 50, 150, 0.6f};  // 150 > 0.4 x 360
  const PersonBox small{{300, 300}, 20, 60, 0.9f};
  const PersonBox in_border{{300, 500}, 50, 150, 0.9f};  // centre row 425 lies below 360
  struct Case {
    const char* name;
    std::vector<PersonBox> boxes;
    std::vector<PersonBox> expected;  // empty: the frame goes to FULL
  };
  const std::vector<Case> cases = {
      {"nothing found", {}, {}},
      {"only small people", {small}, {}},
      {"large but not confident", {{{100, 300}, 50, 150, 0.59f}, small}, {}},
      {"exactly 0.4 x height is not large", {{{100, 300}, 50, 144, 0.9f}}, {}},
      {"large confident person", {large, small}, {large, small}},
      {"a large person in the border is dropped first", {in_border, small}, {}},
      {"border box dropped, the rest kept", {in_border, large}, {large}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(people::letterbox_choice(c.boxes, content), c.expected) << c.name;
  }
}

TEST(PeopleBranch, TorsoFilterAgainstTheBestProminentBox) {
  const PersonBox tall{{100, 500}, 60, 200, 0.9f};
  const PersonBox short_box{{300, 500}, 20, 70, 0.9f};  // below 0.4 x 200
  const PersonBox weak{{500, 500}, 60, 200, 0.4f};      // below 0.5 x 0.9
  const PersonBox other{{700, 500}, 60, 190, 0.8f};
  struct Case {
    const char* name;
    std::vector<PersonBox> boxes;
    std::vector<float> details;
    std::vector<PersonBox> expected;
  };
  const std::vector<Case> cases = {
      {"all flat: nothing dropped for texture", {tall, other}, {0, 0}, {tall, other}},
      {"flat beside textured is dropped", {tall, other}, {10, 2.9f}, {tall}},
      {"at 0.3 of the best it stays", {tall, other}, {10, 3}, {tall, other}},
      {"short and weak boxes go", {tall, short_box, weak}, {1, 50, 50}, {tall}},
      {"a textured short box sets no threshold",
       {tall, short_box, other},
       {1, 100, 1},
       {tall, other}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(people::torso_filter(c.boxes, c.details), c.expected) << c.name;
  }
}

TEST(PeopleDetail, GradientOfTheGreenChannelOverTheTorso) {
  const PersonBox box{{50, 90}, 30, 80, 1.0f};
  EXPECT_EQ(ball::body_detail(cv::Mat(2, 2, CV_8UC3, cv::Scalar(0, 0, 0)), box), 0.0f);
  EXPECT_EQ(ball::body_detail(cv::Mat(), box), 0.0f);
  EXPECT_EQ(ball::body_detail(pitch(100, 100), box), 0.0f);

  // Green columns in pairs of 0 and 140: the two neighbours of every pixel differ by 140 across
  // and not at all down.
  cv::Mat stripes = pitch(100, 100);
  for (int x = 0; x < 100; ++x) {
    if ((x / 2) % 2 == 0) stripes.col(x).setTo(cv::Scalar(50, 0, 60));
  }
  const auto detail = ball::body_detail(stripes, box);
  ASSERT_TRUE(detail);
  EXPECT_FLOAT_EQ(*detail, 140.0f);

  // Boxes reaching outside the frame or not numbers stay inside it.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const PersonBox& b :
       {PersonBox{{nan, nan}, nan, nan, 1.0f}, PersonBox{{-1e30f, 1e30f}, 1e30f, 1e30f, 1.0f},
        PersonBox{{99, 99}, 500, 500, 1.0f}}) {
    EXPECT_TRUE(ball::body_detail(stripes, b));
  }
  const cv::Mat not_continuous = stripes.colRange(10, 90);
  EXPECT_FALSE(ball::body_detail(not_continuous, box));
}

TEST(PeopleFrames, RgbToBgrChecksTheByteCount) {
  const std::vector<std::uint8_t> bytes = {1, 2, 3, 4, 5, 6};
  const auto image = ball::rgb_to_bgr(2, 1, bytes);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->at<cv::Vec3b>(0, 0), cv::Vec3b(3, 2, 1));
  EXPECT_EQ(image->at<cv::Vec3b>(0, 1), cv::Vec3b(6, 5, 4));
  for (const auto& [w, h] : {std::pair{2u, 2u}, std::pair{1u, 1u}, std::pair{0x80000000u, 1u}}) {
    const auto wrong = ball::rgb_to_bgr(w, h, bytes);
    ASSERT_FALSE(wrong);
    EXPECT_TRUE(std::holds_alternative<media::MediaError::Process>(wrong.error().value));
  }
}

// ---- The stand-in model through ONNX Runtime ----

const std::filesystem::path& tile_model() {
  static const auto path = model_path("yolox_s.onnx");
  return path;
}

// Fixture-sized players: 12 red and blue figures spread over the frame, 60 to 120 pixels tall at
// 1080 rows.
cv::Mat small_players(int width, int height) {
  cv::Mat frame = pitch(width, height);
  const double scale = height / 1080.0;
  for (int i = 0; i < 12; ++i) {
    const int x = static_cast<int>((150 + 140 * i) * width / 1920.0);
    const int feet = static_cast<int>((450 + 100 * (i % 6)) * scale);
    const int h = static_cast<int>((0.1216 * feet + 33.9 * scale));
    draw_figure(frame, x, feet, h, i % 2 ? cv::Scalar(215, 70, 40) : cv::Scalar(40, 40, 215));
  }
  return frame;
}

// A figure with a red shirt whose green channel is noisy (textured) or flat.
void draw_large_figure(cv::Mat& frame, int x, int feet, int height, bool textured) {
  draw_figure(frame, x, feet, height, cv::Scalar(40, 40, 215));
  if (!textured) return;
  const int w = height / 3;
  cv::RNG rng(7);
  const cv::Rect shirt(x - w / 2, feet - height + height / 8, w, 3 * height / 8);
  for (int y = shirt.y; y < shirt.y + shirt.height; ++y) {
    for (int xx = shirt.x; xx < shirt.x + shirt.width; ++xx) {
      frame.at<cv::Vec3b>(y, xx)[1] = static_cast<std::uint8_t>(rng.uniform(20, 80));
    }
  }
}

TEST(PeopleDetector, EmptyImagesFail) {
  for (const auto& result :
       {ball::predict(ball::PeopleSlot::Patch, tile_model(), ort_library(), cv::Mat()),
        ball::detect(tile_model(), ort_library(), cv::Mat(0, 10, CV_8UC3))}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), media::MediaError::process("Empty Explain frame"));
  }
}

TEST(PeopleDetector, SmallPlayersOfAFullHdFrameGoThroughTheFullSessionUnfiltered) {
  const cv::Mat frame = small_players(1920, 1080);
  const auto detected = ball::detect(tile_model(), ort_library(), frame);
  ASSERT_TRUE(detected) << detected.error().text();
  const auto full = ball::predict(ball::PeopleSlot::Full, tile_model(), ort_library(), frame);
  ASSERT_TRUE(full);
  EXPECT_EQ(*detected, *full);
  EXPECT_GE(detected->size(), 10u);
}

TEST(PeopleDetector, LargePeopleTakeTheLetterboxAndFlatTorsosAreDropped) {
  // 1280 x 720: figures of 400 rows are 200 rows tall in the 640 x 360 content (above 144).
  cv::Mat frame = pitch(1280, 720);
  draw_large_figure(frame, 400, 600, 400, true);
  draw_large_figure(frame, 900, 600, 400, false);
  const auto detected = ball::detect(tile_model(), ort_library(), frame);
  ASSERT_TRUE(detected) << detected.error().text();
  ASSERT_EQ(detected->size(), 1u);
  EXPECT_NEAR((*detected)[0].feet.x, 400.0f, 30.0f);

  // Both textured: both stay, in frame pixels.
  cv::Mat both = pitch(1280, 720);
  draw_large_figure(both, 400, 600, 400, true);
  draw_large_figure(both, 900, 600, 400, true);
  const auto two = ball::detect(tile_model(), ort_library(), both);
  ASSERT_TRUE(two);
  ASSERT_EQ(two->size(), 2u);
  for (const PersonBox& b : *two) {
    EXPECT_NEAR(b.height, 400.0f, 80.0f);
    EXPECT_NEAR(b.feet.y, 600.0f, 60.0f);
  }
}

TEST(PeopleDetector, WarmUpWithoutAFrameSizeBuildsOnlyThePatchSession) {
  std::ostringstream log;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(log);
  auto logger = spdlog::default_logger();
  const auto level = logger->level();
  logger->sinks().push_back(sink);
  logger->set_level(spdlog::level::debug);
  const auto inits = [&] {
    const std::string text = log.str();
    std::size_t n = 0;
    for (auto at = text.find("Initialized Explain people detector"); at != std::string::npos;
         at = text.find("Initialized Explain people detector", at + 1)) {
      ++n;
    }
    return n;
  };
  // A size no other test uses, so that FULL is built afresh below.
  ASSERT_TRUE(ball::warm_people_detector(tile_model(), ort_library(), 0, 720));
  const std::size_t after_patch = inits();
  EXPECT_LE(after_patch, 1u);
  ASSERT_TRUE(ball::warm_people_detector(tile_model(), ort_library(), 100, 100));
  EXPECT_EQ(inits(), after_patch + 1);
  EXPECT_NE(log.str().find("shape=[128, 128]"), std::string::npos);
  ASSERT_TRUE(ball::warm_people_detector(tile_model(), ort_library(), 100, 100));
  EXPECT_EQ(inits(), after_patch + 1);
  logger->sinks().pop_back();
  logger->set_level(level);
}

TEST(PeopleDetector, AMissingModelIsAnIoError) {
  const auto result = ball::predict(ball::PeopleSlot::Full, "/nonexistent/yolox_s.onnx",
                                    ort_library(), pitch(64, 64));
  ASSERT_FALSE(result);
  EXPECT_TRUE(std::holds_alternative<media::MediaError::Io>(result.error().value));
}

TEST(PeopleDetector, TwoThreadsMatchSequentialRuns) {
  const cv::Mat a = small_players(1280, 720);
  cv::Mat b = pitch(1280, 720);
  draw_large_figure(b, 500, 650, 420, true);
  const auto first = ball::detect(tile_model(), ort_library(), a);
  const auto second = ball::detect(tile_model(), ort_library(), b);
  ASSERT_TRUE(first && second);
  std::vector<PersonBox> ta, tb;
  bool oka = false, okb = false;
  {
    std::jthread x([&] {
      for (int i = 0; i < 3; ++i) {
        auto r = ball::detect(tile_model(), ort_library(), a);
        oka = r && *r == *first;
      }
    });
    std::jthread y([&] {
      for (int i = 0; i < 3; ++i) {
        auto r = ball::detect(tile_model(), ort_library(), b);
        okb = r && *r == *second;
      }
    });
  }
  EXPECT_TRUE(oka);
  EXPECT_TRUE(okb);
}

}  // namespace
}  // namespace kestrova::test
