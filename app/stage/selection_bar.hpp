// What the selection bar above the stage offers for the selected drawing, kept apart from its
// ImGui code (center_stage.cpp) so that tests can drive it.
#pragma once

#include "project/model.hpp"

namespace kestrova::app {

struct SelectionBarButtons {
  bool tracking = false;     // the progress bar and "Cancel" of the running pin-and-track job
  bool pin_track = false;    // "Pin & Track"
  bool add_key = false;      // "+ Key (K)"
  bool clear_track = false;  // "Clear Track"

  bool operator==(const SelectionBarButtons&) const = default;
};

// The tracking row of the bar: the running job's progress while it tracks `drawing`, otherwise
// "Pin & Track" and "+ Key (K)", and "Clear Track" when there is a track to clear (keyframes, or a
// player it still follows).
SelectionBarButtons selection_bar_buttons(const project::Drawing& drawing, bool tracking_this);

}  // namespace kestrova::app
