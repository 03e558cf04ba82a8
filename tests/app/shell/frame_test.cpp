#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/kestrova_app.hpp"
#include "tests/app/app_fixture.hpp"

namespace kestrova::app {
namespace {

using namespace std::chrono_literals;
using test::AppFixture;
using test::drawn_window;

TEST(Frame, TheMediaPanelAndTimelineDrawEveryKindOfEntry) {
  using project::Ticks;
  AppFixture f;
  const project::Uuid clip = f.add_clip().id;
  KestrovaApp& app = *f.app;
  project::MediaAsset converting = test::ready_clip(project::MediaKind::Video, Ticks(0));
  converting.status = {project::MediaStatus::Converting{0.5f}};
  project::MediaAsset failed = test::ready_clip(project::MediaKind::Video, Ticks(0));
  failed.status = {project::MediaStatus::Failed{"Import interrupted"}};
  app.project.media.push_back(converting);
  app.project.media.push_back(failed);
  app.project.media.push_back(test::ready_clip(project::MediaKind::Image, Ticks(450'000)));
  app.project.moments.push_back(
      {project::Uuid::new_v4(), clip, "Moment 1", {Ticks(0), Ticks(90'000)}});
  project::Drawing drawing;
  drawing.id = project::Uuid::new_v4();
  drawing.clip_id = clip;
  drawing.duration = Ticks(90'000);
  drawing.keyframes = {{Ticks(45'000), {0.1f, 0.0f}}};
  app.project.drawings.push_back(drawing);
  app.project.explain_events.push_back(project::ExplainEvent::make(
      clip, Ticks(0), Ticks(0), Ticks(90'000), {project::ExplainKind::Dim{true}}));
  app.timeline_zoom = 4.0f;
  for (int i = 0; i < 3; ++i) draw_app(f);
  EXPECT_NE(drawn_window("media_panel"), nullptr);
  EXPECT_NE(drawn_window("timeline_panel"), nullptr);
  EXPECT_EQ(app.project.media.size(), 4u);
}

TEST(Frame, LaysOutThePanelsAndTheFloatingWindows) {
  media::DepsStatus deps = test::tools_found();
  deps.ffprobe = {};
  AppFixture f(std::nullopt, deps);
  f.add_clip();
  KestrovaApp& app = *f.app;
  app.show_diagnostics = true;
  app.show_recording_notice = true;
  app.set_toast("Loaded project");
  draw_app(f);
  for (const char* name :
       {"top_bar", "deps_banner", "media_panel", "inspector_panel", "timeline_panel", "central",
        "Playback diagnostics", "Recording Mode (Milestone 2)", "toast"}) {
    EXPECT_NE(drawn_window(name), nullptr) << name;
  }
  EXPECT_EQ(drawn_window("top_bar")->Size.y, 46.0f);
  EXPECT_GE(drawn_window("deps_banner")->Size.y, 20.0f);
  EXPECT_EQ(drawn_window("timeline_panel")->Size.y, 155.0f);
  EXPECT_GT(ImGui::GetDrawData()->TotalVtxCount, 0);

  // The toast is gone on the first frame 4 s after it was set; the banner once dismissed.
  f.advance(4s);
  app.show_deps_banner = false;
  draw_app(f);
  draw_app(f);
  EXPECT_FALSE(app.toast);
  EXPECT_EQ(drawn_window("toast"), nullptr);
  EXPECT_EQ(drawn_window("deps_banner"), nullptr);
  ImGui::SetCurrentContext(nullptr);
}

TEST(Frame, APlayingClipAsksForARepaintEveryEightMilliseconds) {
  AppFixture f;
  f.add_clip();
  KestrovaApp& app = *f.app;
  draw_app(f);
  app.repaint_schedule.take();
  app.set_playing(true);
  draw_app(f);
  EXPECT_EQ(app.repaint_schedule.deadline(), f.clock + 8ms);
  ImGui::SetCurrentContext(nullptr);
}

TEST(Frame, APlayerErrorStopsPlaybackWithAToast) {
  AppFixture f;
  f.add_clip();
  KestrovaApp& app = *f.app;
  app.set_playing(true);
  const int clears = f.log->clears;
  f.player->failure = "decoder stopped";
  draw_app(f);
  EXPECT_FALSE(app.playing);
  EXPECT_FALSE(app.clock_tick);
  EXPECT_EQ(f.log->clears, clears + 1);
  EXPECT_EQ(f.log->playing.back(), false);
  EXPECT_EQ(app.toast, "Playback failed: decoder stopped");
  ImGui::SetCurrentContext(nullptr);
}

}  // namespace
}  // namespace kestrova::app
