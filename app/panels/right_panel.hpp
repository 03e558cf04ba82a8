// The right inspector: the style of the next drawing, the selected drawing's controls with pin
// and track, the camera layout and the output shape. The decisions behind its controls are plain
// functions here; show_right_inspector (a KestrovaApp operation, right_panel.cpp) only draws them
// and commits each frame's edits as one command.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "project/commands.hpp"
#include "project/document.hpp"

namespace kestrova::app {

// The drawing the selection names: the first in list order with that id; none for a stale one.
const project::Drawing* selected_drawing_in(const project::Project& project,
                                            const std::optional<project::Uuid>& selected);

// "Visible" shows the duration in seconds as a 32-bit float; a moved slider stores seconds ×
// 90,000 rounded half away from zero (saturated, NaN gives 0).
float visible_seconds(project::Ticks duration);
project::Ticks visible_duration(float seconds);

// The frame's edit of a drawing: an UpdateDrawing only when a control reported a change or an
// operation changed the copy, and the copy differs from the stored drawing.
std::optional<project::Command> drawing_edit(bool touched, const project::Drawing& before,
                                             const project::Drawing& after);

// Whether image-point tracking may start on a pitch arrow at the displayed frame: a video clip, a
// frame time inside the drawing, and one more frame of the clip before the drawing or the clip
// ends.
bool pitch_tracking_allowed(const project::MediaAsset& clip, const project::Drawing& drawing,
                            const std::optional<project::Ticks>& frame_time);

enum class LayoutChoice : std::uint8_t { Bubble, SideBySide, Stacked9x16, NoCamera };

inline constexpr std::array<std::pair<std::string_view, LayoutChoice>, 4> kLayoutButtons{{
    {"Bubble", LayoutChoice::Bubble},
    {"Side by side", LayoutChoice::SideBySide},
    {"Stacked 9:16", LayoutChoice::Stacked9x16},
    {"No camera", LayoutChoice::NoCamera},
}};

inline constexpr std::array<std::pair<std::string_view, project::Corner>, 4> kCornerButtons{{
    {"TL", project::Corner::TopLeft},
    {"TR", project::Corner::TopRight},
    {"BL", project::Corner::BottomLeft},
    {"BR", project::Corner::BottomRight},
}};

inline constexpr std::array<std::pair<std::string_view, project::OutputAspect>, 3> kAspectButtons{{
    {"16:9", project::OutputAspect::Landscape16x9},
    {"9:16", project::OutputAspect::Portrait9x16},
    {"1:1", project::OutputAspect::Square1x1},
}};

bool layout_is(const project::CameraLayout& layout, LayoutChoice choice);
// The layout a button sets; "Bubble" always gives a bottom-right bubble of 0.22.
project::CameraLayout layout_of(LayoutChoice choice);

// The frame's edit of the camera layout: a SetCameraLayout only when a control reported a change
// and the edited layout differs from the stored one.
std::optional<project::Command> layout_edit(bool touched, const project::CameraLayout& stored,
                                            const project::CameraLayout& edited);

}  // namespace kestrova::app
