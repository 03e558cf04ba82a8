// The ball and people detectors with the real nano model on real photographs: every path's result
// against the reference decode of the same frame's raw output, then what the pictures show.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "media/ball/detector.hpp"
#include "media/ball/people_detector.hpp"
#include "tests/media/real_model.hpp"

namespace kestrova::test {
namespace {

namespace ball = media::ball;
namespace fs = std::filesystem;
using real::Box;

constexpr int kBall = 32;
constexpr int kPerson = 0;

// The ball's centre in the football photograph (548 x 342).
constexpr std::array<double, 2> kFootball{362.0, 312.0};

struct Picture {
  const char* name;
  fs::path path;
};

void PrintTo(const Picture& p, std::ostream* os) {
  *os << p.name;
}

std::vector<Picture> pictures() {
  return {{"football", real::opencv_sample("messi5.jpg")},
          {"basketball1", real::opencv_sample("basketball1.png")},
          {"person", real::darknet_sample("person.jpg")},
          {"kite", real::darknet_sample("kite.jpg")}};
}

std::uint64_t up_to_32(int v) {
  return (static_cast<std::uint64_t>(v) + 31) / 32 * 32;
}

ball::BallDetector whole_frame_detector(const cv::Mat& frame, ball::TileInference layout,
                                        std::optional<fs::path> crop = std::nullopt) {
  ball::WholeFrameRequest request;
  request.model = real::nano_model();
  request.width = static_cast<std::uint32_t>(frame.cols);
  request.height = static_cast<std::uint32_t>(frame.rows);
  request.crop = std::move(crop);
  request.layout = layout;
  auto detector = ball::BallDetector::open_with_frame(real::tile_model(), ort_library(),
                                                      ball::Execution::Cpu, layout, request);
  if (!detector) {
    ADD_FAILURE() << detector.error().text();
    std::abort();
  }
  return std::move(*detector);
}

ball::BallDetector tile_detector() {
  auto detector = ball::BallDetector::open_with_tiles(
      real::tile_model(), ort_library(), ball::Execution::Cpu, ball::TileInference::BatchEight);
  if (!detector) {
    ADD_FAILURE() << detector.error().text();
    std::abort();
  }
  return std::move(*detector);
}

// The letterboxed 640 x 640 picture of the people detector's first pass and its content size.
std::pair<cv::Mat, cv::Size> letterboxed(const cv::Mat& frame) {
  const double scale = 640.0 / std::max(frame.cols, frame.rows);
  const cv::Size content(static_cast<int>(std::lround(frame.cols * scale)),
                         static_cast<int>(std::lround(frame.rows * scale)));
  cv::Mat resized;
  cv::resize(frame, resized, content, 0.0, 0.0, cv::INTER_LINEAR);
  cv::Mat padded;
  cv::copyMakeBorder(resized, padded, 0, 640 - content.height, 0, 640 - content.width,
                     cv::BORDER_CONSTANT, cv::Scalar(114, 114, 114));
  return {padded, content};
}

class RealPictures : public ::testing::TestWithParam<Picture> {
 protected:
  void SetUp() override {
    KESTROVA_REQUIRE_FILES(real::nano_model(), GetParam().path);
    frame_ = real::picture(GetParam().path);
    ASSERT_FALSE(frame_.empty());
  }
  cv::Mat frame_;
};

TEST_P(RealPictures, WholeFramePathMatchesTheReferenceDecode) {
  auto detector = whole_frame_detector(frame_, ball::TileInference::WholeNano);
  auto found = detector.frame(frame_);
  ASSERT_TRUE(found.has_value()) << found.error().text();

  auto session =
      real::reference_session(real::nano_model(), {{up_to_32(frame_.rows), up_to_32(frame_.cols)}});
  const auto raw =
      real::run_reference(session, frame_, 0, 0, up_to_32(frame_.rows), up_to_32(frame_.cols));
  auto boxes = real::decode_class(raw, kBall, 0.04f);
  std::erase_if(boxes, [&](const Box& b) {
    return !(b.x >= 0 && b.x < frame_.cols && b.y >= 0 && b.y < frame_.rows);
  });
  real::expect_same(*found, real::ball_result(boxes, 12, true));
  {
    SCOPED_TRACE("people");
    real::expect_same(detector.take_people(),
                      real::ball_detector_people(raw, frame_.cols, frame_.rows));
  }
}

TEST_P(RealPictures, TilePathMatchesTheReferenceDecode) {
  auto detector = tile_detector();
  // The redeclared model is not the shipped tile model: its tiles run one at a time.
  EXPECT_FALSE(detector.batch.has_value());
  auto found = detector.frame(frame_);
  ASSERT_TRUE(found.has_value()) << found.error().text();

  auto session = real::reference_session(real::tile_model());
  // Tiles of 640 from 0 to the far edge, neighbours overlapping by at least 160.
  const auto starts = [](int length) {
    std::vector<int> out{0};
    if (length <= 640) return out;
    const int n = (length - 640 + 479) / 480;
    out.clear();
    for (int i = 0; i <= n; ++i) {
      out.push_back(static_cast<int>(std::nearbyint((length - 640) * static_cast<double>(i) / n)));
    }
    return out;
  };
  std::vector<Box> boxes;
  for (const int y : starts(frame_.rows)) {
    for (const int x : starts(frame_.cols)) {
      const auto raw = real::run_reference(session, frame_, x, y, 640, 640);
      const auto tile = real::decode_class(raw, kBall, 0.04f, x, y);
      boxes.insert(boxes.end(), tile.begin(), tile.end());
    }
  }
  real::expect_same(*found, real::ball_result(boxes, 12, true));
}

TEST_P(RealPictures, PeopleDetectorPassesMatchTheReferenceDecode) {
  const fs::path model = real::tile_model();
  auto session = real::reference_session(model);

  const auto [padded, content] = letterboxed(frame_);
  auto patch = ball::predict(ball::PeopleSlot::Patch, model, ort_library(), padded);
  ASSERT_TRUE(patch.has_value()) << patch.error().text();
  auto boxes =
      real::decode_class(real::run_reference(session, padded, 0, 0, 640, 640), kPerson, 0.3f);
  real::expect_same(*patch, real::people_result(boxes));

  auto full = ball::predict(ball::PeopleSlot::Full, model, ort_library(), frame_);
  ASSERT_TRUE(full.has_value()) << full.error().text();
  auto full_session =
      real::reference_session(model, {{up_to_32(frame_.rows), up_to_32(frame_.cols)}});
  boxes = real::decode_class(
      real::run_reference(full_session, frame_, 0, 0, up_to_32(frame_.rows), up_to_32(frame_.cols)),
      kPerson, 0.3f);
  std::erase_if(boxes, [&](const Box& b) {
    return !(b.x >= 0 && b.x < frame_.cols && b.y >= 0 && b.y < frame_.rows);
  });
  const auto full_expected = real::people_result(boxes);
  real::expect_same(*full, full_expected);

  // The whole detection: the letterboxed boxes mapped back to the picture when one of them is a
  // large confident person (less those the torso test drops), else the full-frame pass.
  auto people = ball::detect(model, ort_library(), frame_);
  ASSERT_TRUE(people.has_value()) << people.error().text();
  auto in_content = real::people_result(
      real::decode_class(real::run_reference(session, padded, 0, 0, 640, 640), kPerson, 0.3f));
  std::erase_if(in_content,
                [&](const Box& b) { return !(b.x < content.width && b.y < content.height); });
  const bool large = std::ranges::any_of(
      in_content, [&](const Box& b) { return b.score >= 0.6 && b.h > 0.4 * content.height; });
  if (!large) {
    real::expect_same(*people, full_expected);
    return;
  }
  const double sx = static_cast<double>(frame_.cols) / content.width;
  const double sy = static_cast<double>(frame_.rows) / content.height;
  for (const auto& p : *people) {
    EXPECT_TRUE(std::ranges::any_of(in_content,
                                    [&](const Box& b) {
                                      return std::abs(p.feet.x - b.x * sx) < 0.5 &&
                                             std::abs(p.feet.y - (b.y + b.h / 2) * sy) < 0.5 &&
                                             std::abs(p.height - b.h * sy) < 0.5 &&
                                             std::abs(p.score - b.score) < 1e-4;
                                    }))
        << "person at " << p.feet.x << ", " << p.feet.y;
  }
}

INSTANTIATE_TEST_SUITE_P(Photographs, RealPictures, ::testing::ValuesIn(pictures()),
                         [](const auto& info) { return std::string(info.param.name); });

class RealFootball : public ::testing::Test {
 protected:
  void SetUp() override {
    KESTROVA_REQUIRE_FILES(real::nano_model(), real::opencv_sample("messi5.jpg"));
    frame_ = real::picture(real::opencv_sample("messi5.jpg"));
    ASSERT_EQ(frame_.cols, 548);
    ASSERT_EQ(frame_.rows, 342);
  }

  static void expect_ball(const std::vector<ball::Detection>& found) {
    ASSERT_FALSE(found.empty());
    EXPECT_GT(found.front().score, 0.8);
    EXPECT_NEAR(found.front().pos[0], kFootball[0], 8.0);
    EXPECT_NEAR(found.front().pos[1], kFootball[1], 8.0);
  }

  cv::Mat frame_;
};

TEST_F(RealFootball, TheBallIsFoundOnTheWholeFrameTileAndCropPaths) {
  {
    SCOPED_TRACE("whole frame");
    auto detector = whole_frame_detector(frame_, ball::TileInference::WholeNano);
    auto found = detector.frame(frame_);
    ASSERT_TRUE(found.has_value()) << found.error().text();
    expect_ball(*found);
  }
  {
    SCOPED_TRACE("tiles");
    auto detector = tile_detector();
    auto found = detector.frame(frame_);
    ASSERT_TRUE(found.has_value()) << found.error().text();
    expect_ball(*found);
  }
  {
    SCOPED_TRACE("guided window of the 416 x 416 crop model");
    auto detector =
        whole_frame_detector(frame_, ball::TileInference::WholeSparse, real::nano_model());
    auto found = detector.guided_tile(frame_, {300.0, 250.0}, false);
    ASSERT_TRUE(found.has_value()) << found.error().text();
    EXPECT_EQ(found->second, ball::FrameCoverage::Crop);
    expect_ball(found->first);
    // The window starts at x = 300 − 208; the picture is lower than the window.
    auto session = real::reference_session(real::nano_model());
    const auto raw = real::run_reference(session, frame_, 92, 0, 416, 416);
    real::expect_same(found->first,
                      real::ball_result(real::decode_class(raw, kBall, 0.04f, 92, 0), 12, true));
  }
}

TEST_F(RealFootball, CropsAroundThePointMatchTheReferenceAndFindTheBall) {
  auto detector = tile_detector();
  auto session = real::reference_session(real::tile_model());
  // The refine pass's two crops, then one that the picture's height cuts short. Zoomed three
  // times, the ball fills a third of the model's input and the nano model is unsure of it.
  for (const int size : {320, 214, 400}) {
    SCOPED_TRACE("crop " + std::to_string(size));
    auto found = detector.around(frame_, kFootball, size, 0.03f);
    ASSERT_TRUE(found.has_value()) << found.error().text();

    const int e = std::min(size, frame_.cols);
    const int f = std::min(size, frame_.rows);
    const int x0 = static_cast<int>(
        std::min(std::max(kFootball[0] - size / 2.0, 0.0), static_cast<double>(frame_.cols - e)));
    const int y0 = static_cast<int>(
        std::min(std::max(kFootball[1] - size / 2.0, 0.0), static_cast<double>(frame_.rows - f)));
    cv::Mat scaled;
    cv::resize(frame_(cv::Rect(x0, y0, e, f)), scaled, cv::Size(640, 640), 0.0, 0.0,
               cv::INTER_LINEAR);
    auto boxes = real::decode_class(real::run_reference(session, scaled, 0, 0, 640, 640), kBall,
                                    0.03f, x0, y0, 640.0 / e);
    for (Box& b : boxes) b.y = (b.y - y0) * f / e + y0;
    real::expect_same(*found, real::ball_result(boxes, SIZE_MAX, false));
    if (size != 214) expect_ball(*found);
  }
}

TEST_F(RealFootball, ThePlayerIsFoundWithHisFeetOnThePitch) {
  // The grass starts at row 265; the picture ends at 342.
  const auto on_pitch = [](const project::PersonBox& p) {
    return p.score > 0.5f && p.height > 200.0f && p.feet.y > 265.0f && p.feet.y <= 342.0f &&
           p.feet.x > 200.0f && p.feet.x < 400.0f;
  };
  auto detector = whole_frame_detector(frame_, ball::TileInference::WholeNano);
  ASSERT_TRUE(detector.frame(frame_).has_value());
  const auto seen = detector.take_people();
  EXPECT_TRUE(std::ranges::any_of(seen, on_pitch)) << seen.size() << " people";

  auto people = ball::detect(real::tile_model(), ort_library(), frame_);
  ASSERT_TRUE(people.has_value()) << people.error().text();
  ASSERT_FALSE(people->empty());
  EXPECT_TRUE(on_pitch(people->front()));
}

TEST(RealPeople, BothMenOfTheGreyBasketballPictureAndThePersonAreFound) {
  const fs::path basketball = real::opencv_sample("basketball1.png");
  const fs::path person = real::darknet_sample("person.jpg");
  KESTROVA_REQUIRE_FILES(real::nano_model(), basketball, person);

  const cv::Mat grey = real::picture(basketball);
  ASSERT_EQ(grey.type(), CV_8UC3);
  auto men = ball::detect(real::tile_model(), ort_library(), grey);
  ASSERT_TRUE(men.has_value()) << men.error().text();
  // One on the left holding the ball, one on the right.
  const auto near = [&](float x) {
    return std::ranges::any_of(*men, [&](const project::PersonBox& p) {
      return p.score > 0.5f && std::abs(p.feet.x - x) < 80.0f && p.height > 250.0f;
    });
  };
  EXPECT_TRUE(near(95.0f));
  EXPECT_TRUE(near(545.0f));

  const cv::Mat frame = real::picture(person);
  auto found = ball::detect(real::tile_model(), ort_library(), frame);
  ASSERT_TRUE(found.has_value()) << found.error().text();
  EXPECT_TRUE(std::ranges::any_of(
      *found, [](const project::PersonBox& p) { return p.score > 0.5f && p.height > 200.0f; }));
}

}  // namespace
}  // namespace kestrova::test
