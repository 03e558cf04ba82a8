#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <vector>

#include "ball_support.hpp"
#include "media/ball/detector.hpp"
#include "media/ball/model_rewrite.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrova::media::ball {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

WholeFrameRequest request(TileInference layout, std::uint32_t width, std::uint32_t height) {
  WholeFrameRequest r;
  const bool small = layout == TileInference::WholeSmall ||
                     layout == TileInference::WholeSmallSparse ||
                     layout == TileInference::WholeSmallSkip;
  r.model = test::model_path(small                                ? "yolox_s.onnx"
                             : layout == TileInference::WholeNano ? "yolox_nano.onnx"
                                                                  : "yolox_tiny.onnx");
  r.width = width;
  r.height = height;
  if (layout == TileInference::Ladder) r.nano = test::model_path("yolox_nano.onnx");
  if (static_cast<int>(layout) >= 5) r.crop = test::model_path("yolox_tiny.onnx");
  r.layout = layout;
  return r;
}

BallDetector open(TileInference layout, std::optional<WholeFrameRequest> r = std::nullopt) {
  auto d = test::open_detector(layout, std::move(r));
  EXPECT_TRUE(d.has_value()) << d.error().text();
  return std::move(*d);
}

void write(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The detection nearest (x, y), or none.
std::optional<Detection> near(const std::vector<Detection>& found, double x, double y,
                              double within) {
  std::optional<Detection> best;
  for (const auto& d : found) {
    const double dist = std::hypot(d.pos[0] - x, d.pos[1] - y);
    if (dist <= within && (!best || dist < std::hypot(best->pos[0] - x, best->pos[1] - y))) {
      best = d;
    }
  }
  return best;
}

// ---------------------------------------------------------------------------------------------
// Opening

TEST(DetectorOpenTest, BatchSessionOnlyForTheShippedTileModel) {
  const auto single = open(TileInference::Single);
  EXPECT_FALSE(single.batch.has_value());
  EXPECT_EQ(single.model_hash, kShippedTileModelDigest);
  EXPECT_EQ(single.anchors.size(), 8400u);
  EXPECT_EQ(single.input.size(), 3u * 640 * 640);
  EXPECT_EQ(single.rescue, Rescue::Undecided);
  EXPECT_EQ(single.timings->report(1)[2].calls, 0u);
  EXPECT_FALSE(single.whole || single.nano || single.crop);

  const auto batch = open(TileInference::BatchEight);
  ASSERT_TRUE(batch.batch.has_value());
  EXPECT_EQ(batch.batch->input.size(), 8u * 3 * 640 * 640);

  // Another tile model (the nano stand-in runs at 640 too) opens without a batch session.
  const auto other =
      BallDetector::open_with_tiles(test::model_path("yolox_nano.onnx"), test::ort_library(),
                                    Execution::CoreMlGpu, TileInference::BatchEight);
  ASSERT_TRUE(other.has_value()) << other.error().text();
  EXPECT_FALSE(other->batch.has_value());
  EXPECT_NE(other->model_hash, kShippedTileModelDigest);
  EXPECT_EQ(other->execution, Execution::CoreMlGpu);
}

TEST(DetectorOpenTest, WholeFrameModelsFollowTheVideoSize) {
  const auto tiny = open(TileInference::WholeTiny, request(TileInference::WholeTiny, 1920, 1080));
  ASSERT_TRUE(tiny.whole.has_value());
  EXPECT_EQ(tiny.whole->height, 1088u);
  EXPECT_EQ(tiny.whole->width, 1920u);
  EXPECT_EQ(tiny.whole->anchors.size(), 42840u);
  EXPECT_EQ(tiny.whole->input, std::vector<float>(3u * 1088 * 1920, 114.0f));
  EXPECT_EQ(tiny.whole->layout, TileInference::WholeTiny);
  EXPECT_FALSE(tiny.nano || tiny.crop || tiny.batch);
  // The tile session (yolox_s) runs beside the whole-frame one, so both files name the key.
  EXPECT_NE(tiny.model_hash, hash_model(test::model_path("yolox_tiny.onnx")).value());
  EXPECT_NE(tiny.model_hash, kShippedTileModelDigest);

  const auto ladder = open(TileInference::Ladder, request(TileInference::Ladder, 1280, 720));
  ASSERT_TRUE(ladder.whole && ladder.nano && ladder.crop);
  EXPECT_EQ(ladder.nano->height, 736u);
  EXPECT_EQ(ladder.nano->width, 1280u);
  EXPECT_EQ(ladder.crop->height, 416u);
  EXPECT_EQ(ladder.crop->anchors.size(), 3549u);
  EXPECT_EQ(ladder.whole->height, 736u);

  // A multiple of 32 stays as it is.
  const auto small = open(TileInference::WholeSmall, request(TileInference::WholeSmall, 640, 640));
  ASSERT_TRUE(small.whole.has_value());
  EXPECT_EQ(small.whole->height, 640u);
  EXPECT_EQ(small.whole->anchors.size(), 8400u);
}

// The model hash names the bytes of every model file the detector loads: replacing any one of the
// files of a ladder opening (here in place, at the same path) gives another hash; an opening whose
// sessions all come from one file keeps that file's own digest.
TEST(DetectorOpenTest, ModelHashFollowsEveryLoadedFile) {
  test::TempDir dir;
  for (const char* name : {"yolox_s.onnx", "yolox_tiny.onnx", "yolox_nano.onnx"}) {
    std::filesystem::copy_file(test::model_path(name), dir / name);
  }
  const auto ladder_hash = [&] {
    WholeFrameRequest r;
    r.model = dir / "yolox_tiny.onnx";
    r.nano = dir / "yolox_nano.onnx";
    r.crop = dir / "yolox_tiny.onnx";
    r.width = 320;
    r.height = 180;
    r.layout = TileInference::Ladder;
    auto d = BallDetector::open_with_frame(dir / "yolox_s.onnx", test::ort_library(),
                                           Execution::Cpu, TileInference::Ladder, r);
    EXPECT_TRUE(d.has_value()) << d.error().text();
    return d ? d->model_hash : std::string();
  };
  const std::string first = ladder_hash();
  EXPECT_EQ(first.size(), 64u);
  EXPECT_EQ(ladder_hash(), first) << "the same files give the same hash";

  std::string seen = first;
  for (const char* replaced : {"yolox_nano.onnx", "yolox_s.onnx", "yolox_tiny.onnx"}) {
    SCOPED_TRACE(replaced);
    // Another valid model in its place: the s stand-in, or the nano one where s was.
    const char* source =
        std::string_view(replaced) == "yolox_s.onnx" ? "yolox_nano.onnx" : "yolox_s.onnx";
    std::filesystem::copy_file(test::model_path(source), dir / replaced,
                               std::filesystem::copy_options::overwrite_existing);
    const std::string now = ladder_hash();
    EXPECT_NE(now, seen);
    seen = now;
  }

  WholeFrameRequest small = request(TileInference::WholeSmall, 640, 640);
  const auto one_file = open(TileInference::WholeSmall, small);
  EXPECT_EQ(one_file.model_hash, kShippedTileModelDigest);
}

TEST(DetectorOpenTest, FailuresNameTheirModel) {
  test::TempDir dir;
  const auto junk = dir / "junk.onnx";
  write(junk, "not a model");
  const auto broken = dir / "broken.onnx";
  write(broken, std::string("\x0B\x00", 2));  // wire type 3

  const auto missing = BallDetector::open_with_tiles(dir / "none.onnx", test::ort_library(),
                                                     Execution::Cpu, TileInference::Single);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(),
            MediaError::process("Could not read ball model " + (dir / "none.onnx").string() +
                                ": No such file or directory"));

  const auto unloadable = BallDetector::open_with_tiles(junk, test::ort_library(), Execution::Cpu,
                                                        TileInference::Single);
  ASSERT_FALSE(unloadable.has_value());
  EXPECT_THAT(unloadable.error().text(),
              StartsWith("Process error: Could not load ball model " + junk.string() + ": "));

  auto zero = request(TileInference::WholeTiny, 0, 1080);
  const auto no_size = test::open_detector(TileInference::WholeTiny, zero);
  ASSERT_FALSE(no_size.has_value());
  EXPECT_EQ(no_size.error(), MediaError::process("Missing ball-video dimensions"));

  auto no_nano = request(TileInference::Ladder, 1280, 720);
  no_nano.nano = dir / "nano.onnx";
  const auto ladder = test::open_detector(TileInference::Ladder, no_nano);
  ASSERT_FALSE(ladder.has_value());
  ASSERT_NE(ladder.error().source(), nullptr);
  EXPECT_TRUE(ladder.error().source()->is(std::errc::no_such_file_or_directory));

  auto bad_whole = request(TileInference::WholeTiny, 1280, 720);
  bad_whole.model = broken;
  const auto invalid = test::open_detector(TileInference::WholeTiny, bad_whole);
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error(),
            MediaError::process("Invalid ONNX graph while preparing a whole-frame ball model"));

  auto bad_crop = request(TileInference::WholeSparse, 1280, 720);
  bad_crop.crop = junk;
  const auto crop = test::open_detector(TileInference::WholeSparse, bad_crop);
  ASSERT_FALSE(crop.has_value());
  EXPECT_THAT(crop.error().text(),
              StartsWith("Process error: Could not load the ball model " + junk.string() + ": "));
}

// ---------------------------------------------------------------------------------------------
// Detection on synthetic frames

TEST(DetectorFrameTest, EveryPathFindsTheBallWithinHalfAPixel) {
  cv::Mat frame = test::pitch(1920, 1080);
  test::draw_ball(frame, 1234, 567, 5);
  test::draw_ball(frame, 300, 900, 6);
  test::draw_figure(frame, 800, 400, 60, cv::Scalar(40, 40, 220));

  auto single = open(TileInference::Single);
  auto batch = open(TileInference::BatchEight);
  auto whole = open(TileInference::WholeTiny, request(TileInference::WholeTiny, 1920, 1080));
  ASSERT_TRUE(batch.batch.has_value());

  const auto s = single.frame(frame);
  const auto b = batch.frame(frame);
  const auto w = whole.frame(frame);
  ASSERT_TRUE(s.has_value()) << s.error().text();
  ASSERT_TRUE(b.has_value()) << b.error().text();
  ASSERT_TRUE(w.has_value()) << w.error().text();
  for (const auto* found : {&*s, &*b, &*w}) {
    ASSERT_EQ(found->size(), 2u);
    const auto ball = near(*found, 1234, 567, 0.5);
    ASSERT_TRUE(ball.has_value());
    EXPECT_GT(ball->score, 0.5);
    EXPECT_NEAR(ball->width, 11.0, 1.0);
    EXPECT_TRUE(near(*found, 300, 900, 0.5).has_value());
  }
  // Eight tiles in one batch run give what eight single runs give.
  EXPECT_EQ(*b, *s);
  EXPECT_EQ(batch.take_people(), single.take_people());
  const auto people = whole.take_people();
  ASSERT_EQ(people.size(), 1u);
  EXPECT_NEAR(people[0].feet.x, 800.0f, 1.0f);
  EXPECT_NEAR(people[0].feet.y, 400.0f, 2.0f);
  EXPECT_NEAR(people[0].height, 60.0f, 3.0f);
  EXPECT_TRUE(whole.take_people().empty());
}

TEST(DetectorFrameTest, ABallOnATileSeamIsReportedOnce) {
  cv::Mat frame = test::pitch(1280, 720);  // tiles start at x 0, 320, 640 and y 0, 80
  test::draw_ball(frame, 640, 360, 6);
  auto single = open(TileInference::Single);
  const auto found = single.frame(frame);
  ASSERT_TRUE(found.has_value());
  ASSERT_EQ(found->size(), 1u);
  EXPECT_NEAR((*found)[0].pos[0], 640.0, 0.5);
  EXPECT_NEAR((*found)[0].pos[1], 360.0, 0.5);
}

TEST(DetectorFrameTest, FifteenBallsGiveTheTwelveBest) {
  // Balls of rising whiteness; the stand-in scores a whiter ball higher.
  cv::Mat frame = test::pitch(640, 640);
  for (int i = 0; i < 15; ++i) {
    test::draw_ball(frame, 60 + 130 * (i % 5), 80 + 200 * (i / 5), 5, 185 + 5 * i);
  }
  auto single = open(TileInference::Single);
  const auto found = single.frame(frame);
  ASSERT_TRUE(found.has_value());
  ASSERT_EQ(found->size(), 12u);
  for (std::size_t k = 0; k < found->size(); ++k) {
    const int i = 14 - static_cast<int>(k);
    const auto& d = (*found)[k];
    EXPECT_NEAR(d.pos[0], 60 + 130 * (i % 5), 0.5) << k;
    EXPECT_NEAR(d.pos[1], 80 + 200 * (i / 5), 0.5) << k;
    EXPECT_EQ(d.pos[0] * 10.0, std::nearbyint(d.pos[0] * 10.0));
    EXPECT_EQ(d.score * 1000.0, std::nearbyint(d.score * 1000.0));
    if (k > 0) {
      EXPECT_LT(d.score, (*found)[k - 1].score);
    }
  }
}

TEST(DetectorFrameTest, AroundScalesTheCropAndCorrectsItsHeight) {
  auto single = open(TileInference::Single);
  // A 320 x 320 crop at (0, 0), scale 2.
  cv::Mat frame = test::pitch(1920, 1080);
  test::draw_ball(frame, 50, 30, 3);
  const auto corner = single.around(frame, {5.0, 5.0}, 320, 0.03f);
  ASSERT_TRUE(corner.has_value()) << corner.error().text();
  ASSERT_EQ(corner->size(), 1u);
  EXPECT_NEAR((*corner)[0].pos[0], 50.0, 0.5);
  EXPECT_NEAR((*corner)[0].pos[1], 30.0, 0.5);
  EXPECT_NEAR((*corner)[0].width, 7.0, 1.0);

  // A 1280 x 200 frame: the crop is 320 x 200, stretched more in height than in width.
  cv::Mat wide = test::pitch(1280, 200);
  test::draw_ball(wide, 700, 101, 4);
  const auto stretched = single.around(wide, {690.0, 90.0}, 320, 0.03f);
  ASSERT_TRUE(stretched.has_value()) << stretched.error().text();
  ASSERT_EQ(stretched->size(), 1u);
  EXPECT_NEAR((*stretched)[0].pos[0], 700.0, 0.6);
  EXPECT_NEAR((*stretched)[0].pos[1], 101.0, 0.6);
  // Neither rounded nor capped.
  EXPECT_NE((*stretched)[0].pos[1] * 10.0, std::nearbyint((*stretched)[0].pos[1] * 10.0));
  EXPECT_TRUE(single.people.empty());

  // A size that leaves no crop is OpenCV's error, not a crash.
  const auto empty = single.around(wide, {10.0, 10.0}, 0, 0.03f);
  ASSERT_FALSE(empty.has_value());
  EXPECT_THAT(empty.error().text(), StartsWith("Process error: "));
}

TEST(DetectorFrameTest, GuidedTilePlacesItsWindow) {
  cv::Mat frame = test::pitch(1920, 1080);
  test::draw_ball(frame, 700, 200, 5);   // inside the window at (680, 180) only
  test::draw_ball(frame, 1400, 100, 5);  // inside the grid-aligned window at (853, 0) only
  auto single = open(TileInference::Single);

  const auto free = single.guided_tile(frame, {1000.0, 500.0}, false);
  ASSERT_TRUE(free.has_value()) << free.error().text();
  EXPECT_EQ(free->second, FrameCoverage::Crop);
  ASSERT_EQ(free->first.size(), 1u);
  EXPECT_NEAR(free->first[0].pos[0], 700.0, 0.5);

  const auto aligned = single.guided_tile(frame, {1000.0, 500.0}, true);
  ASSERT_TRUE(aligned.has_value());
  ASSERT_EQ(aligned->first.size(), 1u);
  EXPECT_NEAR(aligned->first[0].pos[0], 1400.0, 0.5);

  cv::Mat small = test::pitch(640, 480);
  test::draw_ball(small, 600, 450, 5);
  const auto whole = single.guided_tile(small, {-1e9, std::nan("")}, false);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->second, FrameCoverage::FullFrame);
  ASSERT_EQ(whole->first.size(), 1u);

  // With a crop model the window is 416 x 416 at (792, 292): the ball at (700, 200) is outside.
  auto sparse = open(TileInference::WholeSparse, request(TileInference::WholeSparse, 1920, 1080));
  test::draw_ball(frame, 1000, 650, 5);
  const auto cropped = sparse.guided_tile(frame, {1000.0, 500.0}, false);
  ASSERT_TRUE(cropped.has_value()) << cropped.error().text();
  EXPECT_EQ(cropped->second, FrameCoverage::Crop);
  ASSERT_EQ(cropped->first.size(), 1u);
  EXPECT_NEAR(cropped->first[0].pos[1], 650.0, 0.5);
}

TEST(DetectorFrameTest, RescueAndDeviceSampleUseTheWholeFrameModels) {
  cv::Mat frame = test::pitch(1280, 720);
  test::draw_ball(frame, 333, 222, 5);
  auto ladder = open(TileInference::Ladder, request(TileInference::Ladder, 1280, 720));
  ladder.rescue = Rescue::On;
  const auto nano = ladder.frame(frame);
  ASSERT_TRUE(nano.has_value()) << nano.error().text();
  ASSERT_EQ(nano->size(), 1u);
  const auto rescued = ladder.rescue_frame(frame);
  ASSERT_TRUE(rescued.has_value());
  EXPECT_EQ(*rescued, *nano);
  const auto times = ladder.sample_device(frame);
  ASSERT_TRUE(times.has_value());
  EXPECT_GT(times->first.count(), 0);
  EXPECT_GT(times->second.count(), 0);

  auto single = open(TileInference::Single);
  EXPECT_EQ(single.rescue_frame(frame).error(), MediaError::process("Missing tiny rescue model"));
  EXPECT_FALSE(single.sample_device(frame).has_value());
}

TEST(DetectorFrameTest, WholeFrameInputKeepsItsPaddingAndRefusesLargerFrames) {
  auto tiny = open(TileInference::WholeTiny, request(TileInference::WholeTiny, 1920, 1080));
  cv::Mat frame = test::pitch(1920, 1080);
  ASSERT_TRUE(tiny.frame(frame).has_value());
  const std::size_t plane = 1088u * 1920;
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(tiny.whole->input[k * plane + 1079 * 1920], k == 0 ? 50.0f : k == 1 ? 140.0f : 60.0f);
    EXPECT_EQ(tiny.whole->input[k * plane + 1080 * 1920], 114.0f);
    EXPECT_EQ(tiny.whole->input[k * plane + plane - 1], 114.0f);
  }
  const auto larger = tiny.frame(test::pitch(1920, 1100));
  ASSERT_FALSE(larger.has_value());
  EXPECT_EQ(larger.error(),
            MediaError::process("Video dimensions exceed the whole-frame ball input"));
}

TEST(DetectorFrameTest, BadFramesAndOutputsAreErrors) {
  auto single = open(TileInference::Single);
  cv::Mat big = test::pitch(700, 700);
  const cv::Mat view = big(cv::Rect(10, 10, 600, 600));  // not contiguous
  const auto r = single.frame(view);
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error().text(), HasSubstr("(code: StsAssert, -215)"));
  EXPECT_FALSE(single.frame(cv::Mat(100, 100, CV_8UC4, cv::Scalar(0))).has_value());

  const auto shape = infer(single.session, single.input, 1, 640, 640, 8000);
  ASSERT_FALSE(shape.has_value());
  EXPECT_EQ(shape.error(), MediaError::process("Unexpected YOLOX output shape [1, 8400, 85]"));
  const auto batch = infer(single.session, single.input, 2, 640, 640, 8400);
  ASSERT_FALSE(batch.has_value());  // the buffer holds one image: the runtime refuses
  EXPECT_THAT(batch.error().text(), StartsWith("Process error: "));
}

}  // namespace
}  // namespace kestrova::media::ball
