#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <thread>

#include "app/panels/export_sheet.hpp"
#include "app/startup.hpp"
#include "tests/app/app_fixture.hpp"

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;
using test::AppFixture;
using test::drawn_window;

// Replaces the fixture's state with the one the window makes before the checks answer.
void make_before_checks(AppFixture& f) {
  CreationContext context;
  context.gui = f.gui.context;
  context.now = [&f] { return f.clock; };
  auto fake = std::make_unique<test::FakePlayer>(f.log);
  f.player = fake.get();
  context.player = std::move(fake);
  f.app.reset();  // the fixture's own state lets go of the folder first
  f.app = new_at_before_checks(std::move(context), f.dir / "project");
}

TEST(StartupChecks, TheBannerAndTheExportFolderComeWithTheAnswer) {
  const struct {
    const char* missing;
    bool banner;
  } cases[] = {{"", false}, {"ffmpeg", true}, {"ffprobe", true}, {"yt-dlp", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.missing);
    AppFixture f;
    make_before_checks(f);
    KestrovaApp& app = *f.app;
    EXPECT_FALSE(app.show_deps_banner);
    test::draw_app(f);
    EXPECT_EQ(drawn_window("deps_banner"), nullptr);

    auto [answer, answers] = media::unbounded_channel<StartupChecks>();
    PendingChecks checks(std::move(answers), std::nullopt);
    EXPECT_FALSE(checks.take(false));
    EXPECT_TRUE(checks.pending());

    StartupChecks found{test::tools_found(), "/home/a/Videos"};
    found.deps.yt_dlp = {"/usr/bin/yt-dlp", "2024.01.01", true};
    const std::string_view missing = c.missing;
    if (missing == "ffmpeg") found.deps.ffmpeg = {};
    if (missing == "ffprobe") found.deps.ffprobe = {};
    if (missing == "yt-dlp") found.deps.yt_dlp = {};
    ASSERT_TRUE(answer.send(found));
    auto taken = checks.take(false);
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, found);
    EXPECT_FALSE(checks.pending());
    EXPECT_FALSE(checks.take(true));

    apply_startup_checks(app, std::move(*taken));
    EXPECT_EQ(app.deps, found.deps);
    EXPECT_EQ(app.show_deps_banner, c.banner);
    EXPECT_EQ(app.export_sheet.folder, fs::path("/home/a/Videos"));
    test::draw_app(f);
    test::draw_app(f);
    EXPECT_EQ(drawn_window("deps_banner") != nullptr, c.banner);
    ImGui::SetCurrentContext(nullptr);
  }
}

TEST(StartupChecks, AFrameWithInputWaitsForTheAnswer) {
  auto [answer, answers] = media::unbounded_channel<StartupChecks>();
  PendingChecks checks(std::move(answers), std::nullopt);
  const StartupChecks found{test::tools_found(), "/home/a/Videos"};
  std::jthread thread([out = std::move(answer), found]() mutable { (void)out.send(found); });
  const auto taken = checks.take(true);
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken, found);
}

// Without an answer from a thread the checks run in the window's thread, as before the first frame.
TEST(StartupChecks, WithoutAThreadTheChecksRunInTheWindowsThread) {
  kestrova::test::TempDir home;
  const StartupChecks here = run_startup_checks(home.path().string());
  EXPECT_EQ(here.export_folder, default_export_folder(home.path().string()));
  EXPECT_EQ(here.deps, media::DepsStatus::detect());

  // The thread ended without an answer.
  {
    auto [answer, answers] = media::unbounded_channel<StartupChecks>();
    PendingChecks checks(std::move(answers), home.path().string());
    answer.close();
    const auto taken = checks.take(false);
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, here);
  }
  // No thread could start: the answer is there at once.
  {
    PendingChecks checks =
        PendingChecks::start(test::failing_starter(), RepaintHandle(), home.path().string());
    EXPECT_TRUE(checks.pending());
    const auto taken = checks.take(false);
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, here);
  }
}

}  // namespace
}  // namespace kestrova::app
