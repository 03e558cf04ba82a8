// The drawing colours offered by the inspector and the arrow controls, and the names the
// interface gives the drawing kinds.
#pragma once

#include <array>
#include <string_view>
#include <variant>

#include "project/model.hpp"

namespace kestrova::app {

struct PaletteColor {
  std::string_view name;
  project::ColorRgba color;
};

// The six colours in the order the swatches show them.
inline constexpr std::array<PaletteColor, 6> kPalette{{
    {"Amber", {255, 197, 61, 255}},
    {"White", {255, 255, 255, 255}},
    {"Cyan", {61, 214, 245, 255}},
    {"Orange", {255, 138, 61, 255}},
    {"Pink", {255, 77, 148, 255}},
    {"Green", {61, 220, 132, 255}},
}};

// Display names of the drawing kinds, in the order of DrawingKind's alternatives.
inline constexpr std::array<std::string_view, 9> kDrawingKindLabels{
    "Overlay",     "Pass Arrow",   "Run Arrow",  "Spotlight",   "Player Line",
    "Shaded Zone", "Freehand Pen", "Text Label", "Zoom Region",
};

static_assert(std::variant_size_v<decltype(project::DrawingKind::value)> ==
              kDrawingKindLabels.size());

inline std::string_view kind_label(const project::DrawingKind& kind) {
  return kDrawingKindLabels[kind.value.index()];
}

}  // namespace kestrova::app
