#include "app/shell/player_port.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <utility>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "tests/app/app_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrova::app::test {
namespace {

// The engine's stills are decoded on a job thread: loading returns before the file is read, the
// picture shows from the poll after the job's result came in, and only the last load counts.
TEST(EnginePlayer, StillsAreDecodedOnAJobThread) {
  kestrova::test::TempDir dir;
  ASSERT_TRUE(cv::imwrite((dir / "still.png").native(),
                          cv::Mat(2, 3, CV_8UC4, cv::Scalar(10, 20, 30, 255))));
  ASSERT_TRUE(
      cv::imwrite((dir / "other.png").native(), cv::Mat(5, 7, CV_8UC3, cv::Scalar(1, 2, 3))));
  { std::ofstream(dir / "radiance.png") << "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 9 +X 9\n"; }
  auto jobs = std::make_shared<StarterLog>();
  int wakes = 0;
  auto player = make_engine_player({}, recording_starter(jobs), [&] { ++wakes; });
  const auto run_jobs = [&] {
    for (auto& body : std::exchange(jobs->bodies, {})) body();
  };
  const project::Uuid clip = project::Uuid::new_v4();

  ASSERT_TRUE(player->load_image(clip, dir / "still.png").has_value());
  EXPECT_EQ(jobs->names, std::vector<std::string>{"kestrova-still"});
  EXPECT_TRUE(player->has_media());
  EXPECT_TRUE(player->frame().empty());
  player->poll();
  EXPECT_TRUE(player->frame().empty()) << "nothing decoded yet";
  run_jobs();
  EXPECT_EQ(wakes, 1);
  EXPECT_TRUE(player->poll());
  EXPECT_EQ(player->frame_width(), 3u);
  EXPECT_EQ(player->frame_height(), 2u);
  EXPECT_EQ(player->frame_format(), media::PixelFormat::Rgba8);
  EXPECT_EQ(player->take_load_failure(), std::nullopt);

  // Two loads in a row: the first one's picture, decoded last, is dropped.
  ASSERT_TRUE(player->load_image(clip, dir / "still.png").has_value());
  ASSERT_TRUE(player->load_image(clip, dir / "other.png").has_value());
  ASSERT_EQ(jobs->bodies.size(), 2u);
  jobs->bodies[1]();
  jobs->bodies[0]();
  jobs->bodies.clear();
  player->poll();
  EXPECT_EQ(player->frame_width(), 7u);
  player->poll();
  EXPECT_EQ(player->frame_width(), 7u);

  // A refused picture: the player is left empty, and the failure names the file, once.
  ASSERT_TRUE(player->load_image(clip, dir / "radiance.png").has_value());
  run_jobs();
  player->poll();
  EXPECT_FALSE(player->has_media());
  EXPECT_TRUE(player->frame().empty());
  const auto failure = player->take_load_failure();
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->text(),
            "Process error: Failed to open image: " + (dir / "radiance.png").string() +
                ": not a picture format Kestrova opens (PNG, JPEG or WebP)");
  EXPECT_EQ(player->take_load_failure(), std::nullopt);

  // A load given up for another kind of media never shows.
  ASSERT_TRUE(player->load_image(clip, dir / "still.png").has_value());
  player->stop_and_clear();
  run_jobs();
  player->poll();
  EXPECT_TRUE(player->frame().empty());
  EXPECT_FALSE(player->has_media());

  // No thread: the load fails at once.
  auto stuck = make_engine_player({}, failing_starter());
  const auto refused = stuck->load_image(clip, dir / "still.png");
  ASSERT_FALSE(refused.has_value());
  EXPECT_FALSE(stuck->has_media());
}

}  // namespace
}  // namespace kestrova::app::test
