// Explain arrows: the runs and passes of an Explain Arrow event drawn at a frame of an analysed
// shot, their ends following the shot's players and the ball.
#pragma once

#include <optional>
#include <span>

#include "project/ball.hpp"
#include "project/explain_tracks.hpp"
#include "project/model.hpp"
#include "project/motion_drawing.hpp"
#include "project/time.hpp"

namespace kestrova::project {

// One drawing of an Arrow event at `source_time` of the clip: in an on-demand shot a motion arrow
// animates on `drawing_clock` between the live players and ball of the shot; any other drawing
// goes through the ordinary motion resolver with the shot's camera. None when it shows nothing.
std::optional<ResolvedDrawing> resolve_explain_arrow(const Drawing& drawing, const MediaAsset& clip,
                                                     std::span<const BallTrack> tracks,
                                                     Ticks source_time, Ticks drawing_clock,
                                                     std::optional<MotionTiming> timing,
                                                     const ExplainShot& shot);

}  // namespace kestrova::project
