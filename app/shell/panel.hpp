// A fixed panel of the main window: an ImGui window without decoration at a rectangle the layout
// gives, with its fill, outline and inner margin.
#pragma once

#include "app/shell/input.hpp"
#include "app/shell/theme.hpp"

namespace kestrova::app {

struct PanelFrame {
  Rgba fill = colors::kPanel;
  float stroke = 1.0f;  // 0: no outline
  Rgba stroke_color = colors::kStroke;
  Vec2 margin{10.0f, 10.0f};  // left and right, top and bottom
};

// Begin and end always pair, whether or not the window is visible.
void begin_panel(const char* id, const Rect& rect, const PanelFrame& frame);
void end_panel();

}  // namespace kestrova::app
