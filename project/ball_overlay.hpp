// The ball's drawings for one frame. A sample that can be placed in its camera shot is drawn in the
// camera look: the movement on the ground under the players (pass lines, carry dots), then the
// styled overlay (stored pass lines, trail, marker and touch ripples). Any other sample is drawn in
// the screen look, a trail and a marker of freehand strokes. The per-track work is
// BallTrack::append_overlays and its two parts (declared in ball.hpp).
#pragma once

#include <span>

#include "project/ball.hpp"
#include "project/ball_look.hpp"
#include "project/model.hpp"
#include "project/time.hpp"

namespace kestrova::project {

// Draws the one track that is latest in the list among those of the clip whose range holds t
// (start <= t < end) and that are not converted legacy tracks. With `hide_uncertain` (the export)
// an Uncertain sample draws nothing. Drawings are appended with progress 1.
void append_ball_overlays(std::span<const BallTrack> tracks, const MediaAsset& clip, Ticks t,
                          bool hide_uncertain, RenderList& out);

}  // namespace kestrova::project
