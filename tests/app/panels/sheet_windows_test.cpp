#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/kestrova_app.hpp"
#include "app/panels/export_sheet.hpp"
#include "app/panels/youtube_sheet.hpp"
#include "tests/app/app_fixture.hpp"

namespace kestrova::app {
namespace {

using test::AppFixture;
using test::drawn_window;

TEST(SheetWindows, FixedSizeAtTheCentreWhileOpen) {
  AppFixture f;
  KestrovaApp& app = *f.app;
  draw_app(f);
  EXPECT_EQ(drawn_window("Export Video"), nullptr);
  EXPECT_EQ(drawn_window("Add from YouTube"), nullptr);

  app.export_sheet.open = true;
  app.add_link();  // an empty link opens the sheet too
  EXPECT_TRUE(app.youtube_sheet.open);
  for (bool with_clip : {false, true}) {
    if (with_clip) f.add_clip();
    app.export_sheet.exporting = with_clip;
    draw_app(f);
    draw_app(f);
    const struct {
      const char* name;
      ImVec2 size;
    } sheets[] = {{"Export Video", {540, 490}}, {"Add from YouTube", {520, 440}}};
    for (const auto& s : sheets) {
      ImGuiWindow* w = drawn_window(s.name);
      ASSERT_NE(w, nullptr) << s.name;
      EXPECT_EQ(w->Size.x, s.size.x) << s.name;
      EXPECT_EQ(w->Size.y, s.size.y) << s.name;
      EXPECT_EQ(w->Pos.x, (1440 - s.size.x) / 2) << s.name;
      EXPECT_EQ(w->Pos.y, (900 - s.size.y) / 2) << s.name;
    }
  }
  EXPECT_TRUE(app.export_sheet.open);
  EXPECT_TRUE(app.youtube_sheet.open);
}

// One GUI frame around `body` only, on the fixture's context.
template <class F>
void frame(AppFixture& f, F body) {
  begin_frame(f.gui);
  body();
  ImGui::Render();
}

// Presses the button `label` of the window in the next frame, as a click would.
void press(const char* window_name, const char* label) {
  ImGuiWindow* w = ImGui::FindWindowByName(window_name);
  ASSERT_NE(w, nullptr) << window_name;
  ImGui::ActivateItem(ImHashStr(label, 0, w->ID));
}

TEST(SheetWindows, DownloadAndImportHandsOverTheRequestOnce) {
  AppFixture f;
  YouTubeSheetState sheet;
  open_with_url(sheet, "  https://youtu.be/a ");
  sheet.download_part = true;
  sheet.part_start = " 0:05";
  sheet.part_end = "0:10 ";
  media::DepsStatus deps = test::tools_found();
  deps.yt_dlp = deps.deno = deps.ffmpeg;
  media::DepsStatus no_probe = deps;
  no_probe.ffprobe = {};
  std::optional<media::YouTubeDownloadRequest> got;
  const auto show = [&](const media::DepsStatus& tools) {
    frame(f, [&] { got = show_youtube_sheet(sheet, tools, "/nonexistent", start_job_thread); });
  };

  show(no_probe);
  press("Add from YouTube", "Download & Import");
  show(no_probe);  // disabled: nothing
  EXPECT_EQ(got, std::nullopt);
  EXPECT_TRUE(sheet.open);

  EXPECT_TRUE(download_enabled(sheet, deps));
  press("Add from YouTube", "Download & Import");
  show(deps);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->url, "https://youtu.be/a");
  EXPECT_EQ(got->section, (std::pair<std::string, std::string>{" 0:05", "0:10 "}));
  EXPECT_TRUE(got->analysis_copy);
  EXPECT_FALSE(sheet.open);
  show(deps);
  EXPECT_EQ(got, std::nullopt);
  EXPECT_EQ(drawn_window("Add from YouTube"), nullptr);
}

TEST(SheetWindows, ExportVideoGivesAChoiceAndCancelExportACancel) {
  AppFixture f;
  const project::MediaAsset clip = f.add_clip();
  ExportSheetState sheet;
  sheet.open = true;
  sheet.folder = "/exports";
  std::optional<ExportAnswer> got;
  const auto show = [&] {
    frame(f, [&] { got = show_export_sheet(sheet, &clip, {}, std::nullopt, {}); });
  };

  sheet.file_name = "../up";
  show();
  press("Export Video", "Export Video");
  show();  // a refused name leaves the button disabled
  EXPECT_EQ(got, std::nullopt);

  sheet.file_name = "  highlights  ";
  press("Export Video", "Export Video");
  show();
  ASSERT_TRUE(got.has_value());
  ASSERT_TRUE(std::holds_alternative<ExportChoice>(*got));
  EXPECT_EQ(std::get<ExportChoice>(*got).output, std::filesystem::path("/exports/highlights.mp4"));
  EXPECT_TRUE(sheet.open);

  sheet.exporting = true;
  show();
  press("Export Video", "Cancel Export");
  show();
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(std::holds_alternative<ExportCancel>(*got));
  EXPECT_TRUE(sheet.open);
}

}  // namespace
}  // namespace kestrova::app
