// Explain mode's application-side records and the plain decisions behind its stage gestures,
// inspector rows, tag editor and per-frame upkeep; KestrovaApp's Explain operations call these.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/explain/explain_drag.hpp"
#include "project/explain_events.hpp"
#include "project/explain_state.hpp"
#include "project/model.hpp"
#include "project/time.hpp"
#include "project/timeline.hpp"
#include "project/uuid.hpp"
#include "project/vec2_norm.hpp"

namespace kestrova::app {

// The open name-tag editor.
struct ExplainTagEditor {
  project::Uuid player;
  std::string text;
  bool focus = true;  // ask for the keyboard focus once

  bool operator==(const ExplainTagEditor&) const = default;
};

// The kit correction in progress: Idle, PickTeamA, or PickTeamB with the Team A player's id and
// shirt.
struct KitPickStep {
  enum class Stage : std::uint8_t { Idle, PickTeamA, PickTeamB };
  Stage stage = Stage::Idle;
  project::Uuid player;
  project::ShirtSample shirt{};

  bool operator==(const KitPickStep&) const = default;
};

// A run or pass drag in progress: the source time and clip of the press, the subject under the
// press and the press point.
struct ExplainDragStart {
  project::Ticks time;
  project::Uuid clip;
  explain_drag::DragSubject subject;
  project::Vec2Norm origin;

  bool operator==(const ExplainDragStart&) const = default;
};

// Whether a freeze whose hold starts at output time `stop` is an Explain stop at the playhead:
// the latest Enabled event of the clip at that stop not after the playhead (the later one in the
// list on equal times) decides; without one it is.
bool freeze_explain_on(std::span<const project::ExplainEvent> events, const project::Uuid& clip,
                       project::Ticks stop, project::Ticks playhead);

// The start of the frame holding t, kept between the first and the last frame of the clip.
project::Ticks snap_to_frame(project::Ticks t, const project::MediaAsset& clip);

// The source time whose analysis the per-frame upkeep asks for, before snapping: on a freeze that
// is not playing its frame (nothing when the freeze was switched off), else with Explain not
// switched on at a frame the stop of the clip's latest event (nothing when there is none, it is
// Enabled{on: false}, or no span holds its stop), else the frame switched on at.
std::optional<project::Ticks> explain_request_time(std::span<const project::ExplainEvent> events,
                                                   const project::Uuid& clip,
                                                   const project::ClipTimeline& timeline,
                                                   project::Ticks playhead, bool playing,
                                                   bool explain_on, project::Ticks explain_on_at);

// ---- Inspector decisions ----

// The picks with entries i and j swapped (a copy; out-of-range indices change nothing).
std::vector<project::Uuid> swapped_picks(std::vector<project::Uuid> picks, std::size_t i,
                                         std::size_t j);

// "Preparing players", or "Preparing players · {} frames" once frames were read.
std::string preparing_text(std::uint64_t frames);
// How far along its track the progress bar's left edge is (0 … 1) at a GUI time in seconds.
float progress_bar_phase(double seconds);

// "Shift-click another player" for one member, else "{} linked players".
std::string link_row_text(std::size_t members);

// The team rings checkbox: its text, whether it is ticked, and what a change records.
std::string team_rings_text(project::TeamFilter show);
bool team_rings_ticked(project::TeamFilter show);
project::ExplainKind team_rings_change(bool ticked);

// What leaving the tag editor records: nothing on Escape or without a change (no name counts as
// empty), else the text as typed.
std::optional<project::ExplainKind> tag_commit(const ExplainTagEditor& editor,
                                               const std::optional<std::string>& current,
                                               bool escape);

// The player menu's buttons in order, with the team each records.
struct PlayerMenuItem {
  std::string_view label;
  project::PlayerFix team;
};
std::span<const PlayerMenuItem> player_menu_items();

}  // namespace kestrova::app
