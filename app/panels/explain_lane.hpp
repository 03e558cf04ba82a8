// The Explain events of the active clip as markers on the timeline's Drawings lane: one diamond
// per group of events that lie close together, and the time a dragged marker may move to.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "project/explain_events.hpp"
#include "project/explain_tracks.hpp"
#include "project/time.hpp"
#include "project/timeline.hpp"
#include "project/uuid.hpp"

namespace kestrova::app {

// One Explain event as a marker.
struct Mark {
  std::string_view label;
  project::Uuid id;
  project::Ticks time;  // the event's output time

  bool operator==(const Mark&) const = default;
};

// Events closer than this to a group's first mark join the group.
inline constexpr float kMarkGroupSpan = 9.0f;

std::string_view mark_label(const project::ExplainKind& kind);

// The clip's events as marks, sorted stably by time.
std::vector<Mark> clip_marks(std::span<const project::ExplainEvent> events,
                             const project::Uuid& clip);

// Groups sorted marks from the left: each mark less than kMarkGroupSpan points right of a group's
// first mark joins it. `x` gives a time's position.
template <class X>
std::vector<std::vector<Mark>> group_marks(const std::vector<Mark>& marks, X x) {
  std::vector<std::vector<Mark>> groups;
  for (const Mark& mark : marks) {
    if (!groups.empty() && x(mark.time) - x(groups.back().front().time) < kMarkGroupSpan) {
      groups.back().push_back(mark);
    } else {
      groups.push_back({mark});
    }
  }
  return groups;
}

// The mark a click selects: the one after the selected one (wrapping), else the first.
const Mark& next_in_group(const std::vector<Mark>& group, const std::optional<project::Uuid>& sel);
// The mark the group shows: the selected one when it is in the group, else the first.
const Mark& shown_in_group(const std::vector<Mark>& group, const std::optional<project::Uuid>& sel);

// The time a dragged event moves to for a proposed output time: whole frames, never before its
// stop, never past one frame before the end of its shot (`shot_end`, an output time, when the
// analysis knows the shot), of its own freeze hold, or into the next freeze hold.
project::Ticks dragged_mark_time(const project::ExplainEvent& event, project::Ticks proposed,
                                 const project::ClipTimeline& timeline, project::FrameRate fps,
                                 std::optional<project::Ticks> shot_end);

// The crossings to check on the timeline: for each analysed shot with a pick or link of the clip,
// the crossings its replayed state shows (the state keeps those of one team), kept where Explain is
// on at the crossing's output time and the picks show there, as (output time, player) for each
// crossing player that is picked or linked; sorted, without duplicates.
std::vector<std::pair<project::Ticks, project::Uuid>> crossing_marks_of(
    std::span<const project::ExplainEvent> events, const project::Uuid& clip,
    const project::ExplainAnalysis& analysis, const project::ClipTimeline& timeline);

}  // namespace kestrova::app
