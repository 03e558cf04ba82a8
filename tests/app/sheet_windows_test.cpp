#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/kestrova_app.hpp"
#include "tests/app/app_fixture.hpp"

namespace kestrova::app {
namespace {

using test::AppFixture;

void draw(AppFixture& f) {
  ImGui::SetCurrentContext(f.gui.context);
  ImGuiIO& io = ImGui::GetIO();
  if (!io.Fonts->IsBuilt()) {
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  }
  io.DisplaySize = ImVec2(1440, 900);
  io.DeltaTime = 1.0f / 60.0f;
  ImGui::NewFrame();
  f.app->pointer.begin_frame({});
  f.app->ui();
  ImGui::Render();
}

ImGuiWindow* window(const char* name) {
  ImGuiWindow* w = ImGui::FindWindowByName(name);
  return w && w->Active ? w : nullptr;
}

TEST(SheetWindows, FixedSizeAtTheCentreWhileOpen) {
  AppFixture f;
  KestrovaApp& app = *f.app;
  draw(f);
  EXPECT_EQ(window("Export Video"), nullptr);
  EXPECT_EQ(window("Add from YouTube"), nullptr);

  app.export_sheet.open = true;
  app.add_link();  // an empty link opens the sheet too
  EXPECT_TRUE(app.youtube_sheet.open);
  for (bool with_clip : {false, true}) {
    if (with_clip) f.add_clip();
    app.export_sheet.exporting = with_clip;
    draw(f);
    draw(f);
    const struct {
      const char* name;
      ImVec2 size;
    } sheets[] = {{"Export Video", {540, 490}}, {"Add from YouTube", {520, 440}}};
    for (const auto& s : sheets) {
      ImGuiWindow* w = window(s.name);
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

}  // namespace
}  // namespace kestrova::app
