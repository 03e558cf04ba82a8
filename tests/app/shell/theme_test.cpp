#include "app/shell/theme.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include "tests/app/app_fixture.hpp"

namespace kestrova::app {
namespace {

TEST(Theme, EveryFamilyHasBurmeseAndTheInterfaceSymbols) {
  test::GuiContext gui;
  configure_theme_and_fonts(gui.context);
  ImGui::SetCurrentContext(gui.context);
  ImGuiIO& io = ImGui::GetIO();
  ASSERT_TRUE(io.Fonts->Build());
  const ImWchar needed[] = {
      0x1000,  // Myanmar letter KA
      0x103A,  // Myanmar sign asat
      0x23F8,  // pause
      0x25B6,  // play
      0x25C0,  // reverse play
      0x25CF,  // record dot, colour buttons
      0x2014,  // em dash
      0x2026,  // ellipsis
      0x00D7,  // multiplication sign
      'K',
  };
  for (const Family family : {Family::Proportional, Family::Monospace, Family::Barlow}) {
    const float size = family == Family::Barlow ? 20.0f : kBodySize;
    ImFont* f = font(family, size);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->FontSize, size);
    for (ImWchar c : needed) {
      EXPECT_NE(f->FindGlyphNoFallback(c), nullptr)
          << family_name(family) << " U+" << std::hex << c;
    }
  }
  // The inspector's texts: the route arrow and the typographic apostrophe.
  for (const Family family : {Family::Proportional, Family::Barlow}) {
    for (const ImWchar c : {ImWchar{0x2192}, ImWchar{0x2019}, ImWchar{0x25CF}}) {
      EXPECT_NE(font(family, family == Family::Barlow ? 15.0f : kBodySize)->FindGlyphNoFallback(c),
                nullptr)
          << family_name(family) << " U+" << std::hex << c;
    }
  }
  // Latin text of the Barlow family is Barlow Condensed: narrower than Inter.
  const float barlow = font(Family::Barlow, 14.0f)->CalcTextSizeA(14, 1e9f, 0, "KESTROVA").x;
  const float inter =
      font(Family::Proportional, kBodySize)->CalcTextSizeA(14, 1e9f, 0, "KESTROVA").x;
  EXPECT_LT(barlow, inter);
  EXPECT_EQ(io.FontDefault, font(Family::Proportional, kBodySize));
  EXPECT_EQ(ImGui::GetStyle().Colors[ImGuiCol_ButtonActive].x, 61 / 255.0f);
  EXPECT_EQ(ImGui::GetStyle().ItemSpacing.x, 8.0f);
  ImGui::SetCurrentContext(nullptr);
}

}  // namespace
}  // namespace kestrova::app
