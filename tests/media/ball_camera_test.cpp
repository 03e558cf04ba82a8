#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "media/ball/camera.hpp"

namespace kestrova::media::ball {
namespace {

// A coloured, textured canvas: smooth green-to-yellow hue blobs about `blob` pixels across with
// fine brightness detail, so that both the cut tests and the corner tracker have something to
// work on.
cv::Mat canvas(int width, int height, int hue_shift = 0, int blob = 16) {
  cv::RNG rng(1234);
  cv::Mat coarse(height / blob, width / blob, CV_32F);
  rng.fill(coarse, cv::RNG::UNIFORM, 0.0, 1.0);
  cv::resize(coarse, coarse, cv::Size(width, height), 0, 0, cv::INTER_CUBIC);
  cv::Mat fine(height, width, CV_32F);
  rng.fill(fine, cv::RNG::UNIFORM, 0.0, 1.0);
  cv::GaussianBlur(fine, fine, cv::Size(0, 0), 1.5);
  cv::Mat hsv(height, width, CV_8UC3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const float c = std::clamp(coarse.at<float>(y, x), 0.0f, 1.0f);
      const float f = fine.at<float>(y, x);
      hsv.at<cv::Vec3b>(y, x) = {
          static_cast<std::uint8_t>((30 + static_cast<int>(40 * c) + hue_shift) % 180),
          static_cast<std::uint8_t>(150 + 80 * c),
          cv::saturate_cast<std::uint8_t>(60 + 120 * c + 300 * (f - 0.5f))};
    }
  }
  cv::Mat bgr;
  cv::cvtColor(hsv, bgr, cv::COLOR_HSV2BGR);
  return bgr;
}

// The frame seen by a camera looking at `scene` from (x, y).
cv::Mat view(const cv::Mat& scene, int x, int y, int width, int height) {
  return scene(cv::Rect(x, y, width, height)).clone();
}

TEST(CameraEstimatorTest, FirstFrameIsACutAndTheSameFrameStandsStill) {
  const cv::Mat scene = canvas(800, 500);
  CameraEstimator camera;
  const cv::Mat frame = view(scene, 50, 50, 640, 360);
  const auto first = camera.update(frame);
  ASSERT_TRUE(first.has_value()) << first.error().text();
  EXPECT_EQ(*first, (CameraStep{Affine::identity(), true}));
  EXPECT_EQ(camera.mask().size(), cv::Size(320, 180));

  const auto again = camera.update(frame);
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(again->cut);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_NEAR(again->from_previous.m[i], Affine::identity().m[i], 0.01) << i;
  }
}

TEST(CameraEstimatorTest, PanInFullModeIsMeasuredInFramePixels) {
  const cv::Mat scene = canvas(800, 500);
  CameraEstimator camera;
  ASSERT_TRUE(camera.update(view(scene, 100, 60, 640, 360)).has_value());
  for (int k = 1; k <= 3; ++k) {
    // The picture moves 3 px right per frame (and 1 px up).
    const auto step = camera.update(view(scene, 100 - 3 * k, 60 + k, 640, 360));
    ASSERT_TRUE(step.has_value());
    EXPECT_FALSE(step->cut);
    EXPECT_NEAR(step->from_previous.m[2], 3.0, 0.15) << k;
    EXPECT_NEAR(step->from_previous.m[5], -1.0, 0.15) << k;
    EXPECT_NEAR(step->from_previous.m[0], 1.0, 0.005);
    EXPECT_NEAR(step->from_previous.m[1], 0.0, 0.005);
  }
}

TEST(CameraEstimatorTest, CompactModeScalesEachAxisBack) {
  // 1440 x 1080 works at 480 x 270: x shifts count 3 times, y shifts 4 times.
  const cv::Mat scene = canvas(1500, 1140);
  CameraEstimator camera(true);
  ASSERT_TRUE(camera.update(view(scene, 30, 30, 1440, 1080)).has_value());
  EXPECT_EQ(camera.mask().size(), cv::Size(480, 270));
  const auto step = camera.update(view(scene, 24, 22, 1440, 1080));
  ASSERT_TRUE(step.has_value());
  EXPECT_FALSE(step->cut);
  EXPECT_NEAR(step->from_previous.m[2], 6.0, 0.4);
  EXPECT_NEAR(step->from_previous.m[5], 8.0, 0.4);
}

TEST(CameraEstimatorTest, CutsFromUniformFramesAndColourChanges) {
  CameraEstimator dark;
  const cv::Mat black(360, 640, CV_8UC3, cv::Scalar(0, 0, 0));
  ASSERT_TRUE(dark.update(black)->cut);
  const auto still_black = dark.update(black);
  ASSERT_TRUE(still_black.has_value());
  EXPECT_TRUE(still_black->cut);  // no thumbnail variance: never correlated

  CameraEstimator camera;
  const cv::Mat scene = canvas(800, 500);
  const cv::Mat shifted_hue = canvas(800, 500, 90);
  ASSERT_TRUE(camera.update(view(scene, 0, 0, 640, 360)).has_value());
  ASSERT_FALSE(camera.update(view(scene, 3, 0, 640, 360))->cut);
  const auto changed = camera.update(view(shifted_hue, 3, 0, 640, 360));
  ASSERT_TRUE(changed.has_value());
  EXPECT_EQ(*changed, (CameraStep{Affine::identity(), true}));
}

TEST(CameraEstimatorTest, UnmeasurableMotionRepeatsTheLastStep) {
  // Large blobs, so that the thumbnails still correlate across the zoom.
  const cv::Mat scene = canvas(900, 600, 0, 100);
  CameraEstimator camera;
  ASSERT_TRUE(camera.update(view(scene, 100, 100, 640, 360)).has_value());
  const auto pan = camera.update(view(scene, 97, 100, 640, 360));
  ASSERT_TRUE(pan.has_value());
  ASSERT_NEAR(pan->from_previous.m[2], 3.0, 0.15);

  // A zoom of 15 % passes the cut tests and fails the scale check.
  cv::Mat zoomed;
  cv::resize(view(scene, 97 + 42, 100 + 23, 557, 313), zoomed, cv::Size(640, 360), 0, 0,
             cv::INTER_LINEAR);
  const auto zoom = camera.update(zoomed);
  ASSERT_TRUE(zoom.has_value());
  EXPECT_EQ(*zoom, (CameraStep{pan->from_previous, false}));

  // A smooth gradient passes the cut tests but has no corners: directly after a cut the
  // repeated step is the identity.
  cv::Mat gradient(360, 640, CV_8UC3);
  for (int y = 0; y < 360; ++y) {
    for (int x = 0; x < 640; ++x) {
      gradient.at<cv::Vec3b>(y, x) = {static_cast<std::uint8_t>(x / 4), 120,
                                      static_cast<std::uint8_t>(y / 2)};
    }
  }
  CameraEstimator plain;
  ASSERT_TRUE(plain.update(gradient)->cut);
  EXPECT_EQ(plain.update(gradient), (CameraStep{Affine::identity(), false}));
}

TEST(CameraEstimatorTest, AnOpenCvFailureLeavesTheEstimatorAsItWas) {
  CameraEstimator camera;
  const auto grey = camera.update(cv::Mat(360, 640, CV_8UC1, cv::Scalar(9)));
  ASSERT_FALSE(grey.has_value());
  EXPECT_THAT(grey.error().text(), ::testing::HasSubstr("(code: StsAssert, -215)"));
  EXPECT_TRUE(camera.mask().empty());
  const auto first = camera.update(view(canvas(800, 500), 0, 0, 640, 360));
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->cut);
}

TEST(CornerMaskTest, KeepsTheUpperMiddleOfThePicture) {
  struct Case {
    int width, height, x, y;
    std::uint8_t value;
  };
  const std::vector<Case> cases = {
      {480, 270, 200, 182, 255}, {480, 270, 200, 183, 0},   {480, 270, 128, 50, 0},
      {480, 270, 129, 50, 255},  {480, 270, 416, 50, 255},  {480, 270, 417, 50, 0},
      {480, 270, 0, 51, 255},    {960, 540, 0, 366, 255},   {960, 540, 0, 367, 0},
      {960, 540, 258, 101, 0},   {960, 540, 259, 101, 255}, {960, 540, 834, 101, 255},
      {960, 540, 835, 101, 0},   {960, 540, 959, 102, 255},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(corner_mask(c.width, c.height).at<std::uint8_t>(c.y, c.x), c.value)
        << c.width << " " << c.x << "," << c.y;
  }
}

}  // namespace
}  // namespace kestrova::media::ball
