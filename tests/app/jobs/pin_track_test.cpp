// Pin-and-track with the real point tracker on a generated clip.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "media/process.hpp"
#include "tests/app/app_fixture.hpp"

namespace kestrova::app::test {
namespace {

using namespace std::chrono_literals;

// A 40 × 40 test pattern moving 3 px a frame to the right over 480 × 270 grass, 50 frames at 25
// frames per second; its centre starts at (120, 135).
bool make_square_clip(const std::filesystem::path& out) {
  media::Command command("ffmpeg");
  command.args({"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0x3a8a3a:s=480x270:r=25:d=2",
                "-f", "lavfi", "-i", "testsrc2=s=40x40:r=25:d=2", "-filter_complex",
                "[0][1]overlay=x='100+3*n':y=115,format=yuv420p", "-c:v", "libx264", "-crf", "16",
                "-frames:v", "50"});
  command.arg(out.string());
  auto output = media::run_output(std::move(command));
  return output && output->status.success();
}

TEST(PinAndTrack, KeyframesFollowAMovingSquare) {
  AppFixture f;
  KestrovaApp& app = *f.app;
  ASSERT_TRUE(make_square_clip(app.folder.root / "square.mp4"));
  project::MediaAsset& clip = f.add_clip(project::MediaKind::Video, Ticks(180'000));
  clip.original_path = "square.mp4";
  clip.width = 480;
  clip.height = 270;
  project::Drawing drawing;
  drawing.id = project::Uuid::new_v4();
  drawing.clip_id = clip.id;
  drawing.duration = Ticks(180'000);
  drawing.kind = {project::DrawingKind::Spotlight{{0.25f, 0.5f}, 0.05f, 0.08f}};
  app.project.drawings.push_back(drawing);
  app.selected_drawing = drawing.id;
  f.player->pixels = {1, 2, 3, 4};
  f.player->shown_time = Ticks(0);

  app.start_tracking_selected_drawing();
  ASSERT_TRUE(app.motion_tracking) << app.toast.value_or("");
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (app.motion_tracking && std::chrono::steady_clock::now() < until) {
    app.poll_background_jobs();
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_FALSE(app.motion_tracking);
  EXPECT_EQ(app.toast, "Tracking ready");
  const project::Drawing& tracked = app.project.drawings.front();
  ASSERT_GE(tracked.keyframes.size(), 40u);
  // 49 frames of 3 px on a picture 480 wide.
  EXPECT_NEAR(tracked.keyframes.back().offset.x, 147.0f / 480.0f, 0.02f);
  EXPECT_NEAR(tracked.keyframes.back().offset.y, 0.0f, 0.02f);
  EXPECT_EQ(app.history.undo_list.size(), 1u);
}

}  // namespace
}  // namespace kestrova::app::test
