#include "app/shell/theme.hpp"

#include <imgui_freetype.h>
#include <imgui_internal.h>

#include <array>
#include <cstdio>
#include <span>

#include "render/embedded_fonts.hpp"

namespace kestrova::app {

// The symbol font (built into the program beside the label fonts).
std::span<const render::EmbeddedFont> symbol_fonts();

namespace {

struct FamilySize {
  Family family;
  float size;
};

// Every (family, size) the panels use.
constexpr std::array kFontsMade{
    FamilySize{Family::Proportional, kBodySize}, FamilySize{Family::Proportional, 11.5f},
    FamilySize{Family::Proportional, 15.0f},     FamilySize{Family::Monospace, kBodySize},
    FamilySize{Family::Barlow, 13.0f},           FamilySize{Family::Barlow, 13.5f},
    FamilySize{Family::Barlow, 14.0f},           FamilySize{Family::Barlow, 15.0f},
    FamilySize{Family::Barlow, 16.0f},           FamilySize{Family::Barlow, 20.0f},
};

std::span<const std::uint8_t> font_bytes(std::string_view file_name) {
  for (const auto& f : render::embedded_fonts()) {
    if (f.file_name == file_name) return f.bytes;
  }
  for (const auto& f : symbol_fonts()) {
    if (f.file_name == file_name) return f.bytes;
  }
  return {};
}

constexpr std::string_view kInter = "Inter-roman.var.ttf";
constexpr std::string_view kBarlow = "BarlowCondensed_700Bold.ttf";
constexpr std::string_view kMyanmar = "NotoSansMyanmar-Regular.ttf";
constexpr std::string_view kSymbols = "NotoSansSymbols2-Regular.ttf";

// The fonts of a family in fallback order; the symbol font goes last in every family.
std::span<const std::string_view> family_files(Family family) {
  static constexpr std::array<std::string_view, 3> kProportional{kInter, kMyanmar, kSymbols};
  static constexpr std::array<std::string_view, 3> kMonospace{kBarlow, kMyanmar, kSymbols};
  static constexpr std::array<std::string_view, 4> kBarlowFamily{kBarlow, kInter, kMyanmar,
                                                                 kSymbols};
  switch (family) {
    case Family::Proportional:
      return kProportional;
    case Family::Monospace:
      return kMonospace;
    case Family::Barlow:
      return kBarlowFamily;
  }
  return kProportional;
}

void font_name(char (&out)[40], Family family, float size) {
  std::snprintf(out, sizeof out, "%s %.1f", family_name(family).data(), static_cast<double>(size));
}

void add_fonts(ImGuiIO& io) {
  io.Fonts->Clear();
  io.Fonts->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  for (const auto& made : kFontsMade) {
    bool first = true;
    for (std::string_view file : family_files(made.family)) {
      const auto bytes = font_bytes(file);
      if (bytes.empty()) continue;
      ImFontConfig config;
      config.FontDataOwnedByAtlas = false;
      config.MergeMode = !first;
      config.OversampleH = 1;
      font_name(config.Name, made.family, made.size);
      // ImGui copies font bytes it does not own (about 16 MB for these families, each file
      // several times); handed over as owned, they are read in place. The bytes are the
      // program's own and outlive the atlas, so the atlas is then told that it never owned
      // them, and frees nothing. ImGui only reads them; it takes a mutable pointer.
      config.FontDataOwnedByAtlas = true;
      io.Fonts->AddFontFromMemoryTTF(const_cast<std::uint8_t*>(bytes.data()),
                                     static_cast<int>(bytes.size()), made.size, &config,
                                     glyph_ranges());
      io.Fonts->ConfigData.back().FontDataOwnedByAtlas = false;
      first = false;
    }
  }
}

ImVec4 color(int r, int g, int b, int a = 255) {
  return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f);
}

void set_style(ImGuiStyle& style) {
  style = ImGuiStyle();
  ImGui::StyleColorsDark(&style);
  ImVec4* c = style.Colors;
  c[ImGuiCol_Text] = color(236, 239, 243);
  c[ImGuiCol_TextDisabled] = color(163, 172, 185);
  c[ImGuiCol_WindowBg] = color(22, 26, 32);
  c[ImGuiCol_ChildBg] = color(22, 26, 32, 0);
  c[ImGuiCol_PopupBg] = color(22, 26, 32);
  c[ImGuiCol_Border] = color(42, 48, 58);
  c[ImGuiCol_FrameBg] = color(14, 16, 20);
  c[ImGuiCol_FrameBgHovered] = color(37, 43, 53);
  c[ImGuiCol_FrameBgActive] = color(29, 34, 42);
  c[ImGuiCol_Button] = color(29, 34, 42);
  c[ImGuiCol_ButtonHovered] = color(37, 43, 53);
  c[ImGuiCol_ButtonActive] = color(61, 220, 132);
  c[ImGuiCol_Header] = color(61, 220, 132, 56);
  c[ImGuiCol_HeaderHovered] = color(37, 43, 53);
  c[ImGuiCol_HeaderActive] = color(61, 220, 132);
  c[ImGuiCol_CheckMark] = color(61, 220, 132);
  c[ImGuiCol_SliderGrab] = color(61, 220, 132);
  c[ImGuiCol_SliderGrabActive] = color(61, 220, 132);
  c[ImGuiCol_Separator] = color(42, 48, 58);
  c[ImGuiCol_TextSelectedBg] = color(61, 220, 132, 56);
  c[ImGuiCol_PlotHistogram] = color(61, 220, 132);
  c[ImGuiCol_TitleBg] = color(29, 34, 42);
  c[ImGuiCol_TitleBgActive] = color(29, 34, 42);
  c[ImGuiCol_TableRowBgAlt] = color(29, 34, 42);
  style.FrameRounding = 6.0f;
  style.GrabRounding = 6.0f;
  style.WindowRounding = 10.0f;
  style.PopupRounding = 6.0f;
  style.FrameBorderSize = 1.0f;
  style.WindowBorderSize = 1.0f;
  style.ItemSpacing = ImVec2(8.0f, 6.0f);
  style.FramePadding = ImVec2(10.0f, 5.0f);
}

}  // namespace

std::string_view family_name(Family family) {
  switch (family) {
    case Family::Proportional:
      return "Proportional";
    case Family::Monospace:
      return "Monospace";
    case Family::Barlow:
      return "Barlow";
  }
  return "Proportional";
}

const ImWchar* glyph_ranges() {
  static const ImWchar kRanges[] = {
      0x0020, 0x00FF,  // Basic Latin, Latin-1
      0x0100, 0x017F,  // Latin Extended-A
      0x2000, 0x206F,  // punctuation: dashes, ellipsis, bullets
      0x2190, 0x21FF,  // arrows
      0x23E9, 0x23FA,  // media control symbols (pause)
      0x25A0, 0x25FF,  // geometric shapes (play, record)
      0x1000, 0x109F,  // Myanmar
      0xA9E0, 0xA9FF,  // Myanmar Extended-B
      0xAA60, 0xAA7F,  // Myanmar Extended-A
      0,
  };
  return kRanges;
}

void configure_theme_and_fonts(ImGuiContext* context) {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(context);
  ImGuiIO& io = ImGui::GetIO();
  add_fonts(io);
  if (!io.Fonts->Fonts.empty()) io.FontDefault = font(Family::Proportional, kBodySize);
  set_style(ImGui::GetStyle());
  ImGui::SetCurrentContext(previous);
}

ImFont* font(Family family, float size) {
  char name[40];
  font_name(name, family, size);
  // The first configuration of each font names it; it is there before the atlas is built.
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  for (const ImFontConfig& config : atlas->ConfigData) {
    if (!config.MergeMode && config.DstFont && std::string_view(config.Name) == name) {
      return config.DstFont;
    }
  }
  return ImGui::GetIO().FontDefault ? ImGui::GetIO().FontDefault
                                    : (atlas->Fonts.empty() ? nullptr : atlas->Fonts[0]);
}

bool button(const char* label, const ButtonLook& look, ImVec2 size) {
  const ImGuiID id = ImGui::GetID(label);
  const bool held = ImGui::GetCurrentContext()->ActiveId == id;
  Rgba fill = look.accent ? colors::kAccent : look.fill;
  Rgba text_color = look.accent || held ? colors::kOnAccent : look.text;
  int pushed = 0;
  ImGui::PushStyleColor(ImGuiCol_Text, text_color.vec());
  ++pushed;
  if (look.accent || !(look.fill == colors::kRaised)) {
    ImGui::PushStyleColor(ImGuiCol_Button, fill.vec());
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, fill.vec());
    pushed += 2;
  }
  bool clicked = false;
  if (look.small) {
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(6.0f, 2.0f));
    clicked = ImGui::Button(label, size);
    ImGui::PopStyleVar();
  } else {
    clicked = ImGui::Button(label, size);
  }
  ImGui::PopStyleColor(pushed);
  return clicked;
}

bool slider_float(const char* label, float* value, float min, float max, const char* format) {
  return ImGui::SliderFloat(label, value, min, max, format, ImGuiSliderFlags_AlwaysClamp);
}

void vertical_separator() {
  ImGui::SameLine();
  ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
  ImGui::SameLine();
}

void text(std::string_view s, Family family, float size, Rgba color) {
  ImGui::PushFont(font(family, size));
  ImGui::PushStyleColor(ImGuiCol_Text, color.vec());
  ImGui::TextUnformatted(s.data(), s.data() + s.size());
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

}  // namespace kestrova::app
