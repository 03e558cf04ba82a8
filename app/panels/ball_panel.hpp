// The decisions of the inspector's ball section and the pass-source row, as plain functions of the
// application state that the drawing code calls and the tests drive without a window.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project/ball.hpp"
#include "project/ball_look.hpp"
#include "project/time.hpp"
#include "project/uuid.hpp"

namespace kestrova::app {

struct KestrovaApp;

// The active clip's ball tracks that are not legacy, in project order.
std::vector<const project::BallTrack*> clip_ball_tracks(const KestrovaApp& app);
// The selected track when it is in the list, else the newest, else none.
const project::BallTrack* shown_ball_track(const std::vector<const project::BallTrack*>& list,
                                           const std::optional<project::Uuid>& selected);

// "Updating ball tracks", "Tracking whole video" or "Tracking ball", with the percentage.
std::string ball_progress_text(const KestrovaApp& app);
// The cancel button's text, and whether it can be pressed.
struct CancelButton {
  std::string label;
  bool enabled = false;
};
CancelButton ball_cancel_button(const KestrovaApp& app);

// The source time the panel reads the track at: the displayed frame when there is one, else the
// playhead's source time, snapped to the start of its frame.
project::Ticks ball_panel_time(const KestrovaApp& app);

// The five look values the panel edits.
struct BallLookChoice {
  bool trail = true;
  bool marker = true;
  project::BallPreset preset = project::BallPreset::Broadcast;
  bool pass_lines = true;
  bool ball_movement = true;

  bool operator==(const BallLookChoice&) const = default;
};
BallLookChoice look_of(const project::BallTrack& track);
// A preset chosen in the combo box: a different one also sets pass lines (off for Comet only).
void choose_preset(BallLookChoice& look, project::BallPreset preset);

// A tilt moved on the slider for the shot starting at `shot_start`.
struct TiltChange {
  project::Ticks shot_start;
  float tilt = 0.0f;
};
// The track with the look and tilt applied (events recomputed from shot 0 after a tilt change);
// none when nothing changes.
std::optional<project::BallTrack> edited_ball_track(const project::BallTrack& track,
                                                    const BallLookChoice& look,
                                                    const std::optional<TiltChange>& tilt);

// The track of the active clip with a usable ball at the displayed frame, preferring the selected
// track; none while seeking or without a shown frame.
std::optional<project::Uuid> ball_at_displayed_frame(const KestrovaApp& app);

// Removes the track as one undoable step; the panel then shows the newest remaining track.
void remove_ball_track(KestrovaApp& app, const project::Uuid& id);

// Replaces the track with the edited copy as one undoable step.
void replace_ball_track(KestrovaApp& app, const project::BallTrack& before,
                        project::BallTrack after);

}  // namespace kestrova::app
