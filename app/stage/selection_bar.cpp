#include "app/stage/selection_bar.hpp"

#include "project/motion_drawing.hpp"

namespace kestrova::app {

SelectionBarButtons selection_bar_buttons(const project::Drawing& drawing, bool tracking_this) {
  if (tracking_this) return {.tracking = true};
  const bool follows = drawing.style.follow && !drawing.style.follow->detached_at;
  return {.pin_track = true, .add_key = true, .clear_track = !drawing.keyframes.empty() || follows};
}

}  // namespace kestrova::app
