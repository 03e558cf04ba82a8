// The tool bar's table of tool buttons and the decisions behind its buttons, kept apart from the
// ImGui code that lays the bar out (tool_bar.cpp) so that tests can drive them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/stage/drawing_tools.hpp"
#include "project/ball.hpp"
#include "project/time.hpp"

namespace kestrova::app {

struct ToolButton {
  int row = 2;
  std::string_view label;
  char key = 0;
  DrawingToolKind tool = DrawingToolKind::Select;
  std::string_view hover;  // empty: the "{label} ({key})" template
};

inline constexpr std::array<ToolButton, 11> kToolButtons{{
    {1, "Pass", 'A', DrawingToolKind::Pass,
     "Pass (A) · Drag from the ball or a player to a destination."},
    {1, "Run", 'D', DrawingToolKind::Run,
     "Run (D) · Drag from a player’s feet to the space they will run into."},
    {1, "Through", 'H', DrawingToolKind::Through,
     "Through (H) · Drag from a runner to space. The pass and run arrive together."},
    {2, "Select", 'V', DrawingToolKind::Select, ""},
    {2, "Spotlight", 'S', DrawingToolKind::Spotlight, ""},
    {2, "Line", 'L', DrawingToolKind::PlayerLine, ""},
    {2, "Zone", 'Z', DrawingToolKind::Zone, ""},
    {2, "Pen", 'P', DrawingToolKind::Pen, ""},
    {2, "Text", 'T', DrawingToolKind::Text, ""},
    {2, "Zoom", 'X', DrawingToolKind::Zoom, ""},
    {2, "Ball", 'B', DrawingToolKind::Ball,
     "Ball (B) · Track the ball and choose its on-screen look."},
}};

inline constexpr project::Ticks kZoneDuration{360'000};

// The hover text of the "Animate pass" and "Animate run" choices. The lofted-pass modifier is the
// Alt key here, so the text names Alt.
inline constexpr const char* kAnimateHoverText =
    "Draw a proposed play using pitch scale and motion timing. Hold Alt for a lofted pass.";

std::string tool_hover_text(const ToolButton& button);
// Whether the button of `button_tool` shows as the chosen tool; Pass also stands for PassFromBall.
bool tool_button_active(const DrawingTool& current, const DrawingTool& button_tool);

// The ball track the smart arrows use: the newest non-legacy track of the clip whose range holds
// `time`, else the newest non-legacy track of the clip; none without one.
const project::BallTrack* smart_arrow_track(const std::vector<project::BallTrack>& tracks,
                                            const project::Uuid& clip, project::Ticks time);
// The middle of the pass after `time` (wrapping to the first), snapped to a frame of `fps`; none
// without passes.
std::optional<project::Ticks> next_pass_middle(
    const std::vector<std::pair<project::Ticks, project::Ticks>>& passes, project::Ticks time,
    project::FrameRate fps);

}  // namespace kestrova::app
