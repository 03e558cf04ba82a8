#include "app/explain_lane.hpp"

#include <algorithm>
#include <array>
#include <variant>

namespace kestrova::app {

using project::Ticks;

std::string_view mark_label(const project::ExplainKind& kind) {
  // In the order of the kind's alternatives.
  static constexpr std::array<std::string_view, 16> kLabels = {
      "Explain",       "Spotlight",      "Remove spotlight", "Clear picks",
      "Tag",           "Link players",   "Link players",     "Remove link",
      "Reorder picks", "Dim others",     "Team rings",       "Keep picks",
      "Draw arrow",    "Correct player", "Set kit colours",  "Repair pick"};
  static_assert(std::variant_size_v<decltype(kind.value)> == kLabels.size());
  return kLabels[kind.value.index()];
}

std::vector<Mark> clip_marks(std::span<const project::ExplainEvent> events,
                             const project::Uuid& clip) {
  std::vector<Mark> marks;
  for (const project::ExplainEvent& event : events) {
    if (event.clip == clip) marks.push_back({mark_label(event.kind), event.id, event.at});
  }
  std::stable_sort(marks.begin(), marks.end(),
                   [](const Mark& a, const Mark& b) { return a.time < b.time; });
  return marks;
}

const Mark& next_in_group(const std::vector<Mark>& group, const std::optional<project::Uuid>& sel) {
  const auto found =
      std::find_if(group.begin(), group.end(), [&](const Mark& m) { return sel && m.id == *sel; });
  if (found == group.end() || found + 1 == group.end()) return group.front();
  return *(found + 1);
}

const Mark& shown_in_group(const std::vector<Mark>& group,
                           const std::optional<project::Uuid>& sel) {
  const auto found =
      std::find_if(group.begin(), group.end(), [&](const Mark& m) { return sel && m.id == *sel; });
  return found == group.end() ? group.front() : *found;
}

Ticks dragged_mark_time(const project::ExplainEvent& event, Ticks proposed,
                        const project::ClipTimeline& timeline, project::FrameRate fps,
                        std::optional<Ticks> shot_end) {
  Ticks limit = timeline.duration();
  if (shot_end) limit = std::min(limit, *shot_end);
  if (auto span = timeline.span_at(event.at); span && span->is_freeze) {
    limit = std::min(limit, span->output_end);
  } else {
    for (const project::TimelineSpan& s : timeline.spans) {
      if (s.is_freeze && s.output_start > event.at) {
        limit = std::min(limit, s.output_start);
        break;
      }
    }
  }
  const Ticks frame_time = Ticks::from_frame(proposed.to_frame(fps), fps);
  const Ticks upper = std::max(event.stop, limit - Ticks::from_frame(1, fps));
  return frame_time.clamp(event.stop, upper);
}

}  // namespace kestrova::app
