#include "app/panels/explain_lane.hpp"

#include "project/explain_state.hpp"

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

std::vector<std::pair<Ticks, project::Uuid>> crossing_marks_of(
    std::span<const project::ExplainEvent> events, const project::Uuid& clip,
    const project::ExplainAnalysis& analysis, const project::ClipTimeline& timeline) {
  using project::ExplainKind;
  std::vector<std::pair<Ticks, project::Uuid>> marks;
  for (const project::ExplainShot& shot : analysis.shots) {
    const bool touched = std::any_of(events.begin(), events.end(), [&](const auto& e) {
      return e.clip == clip && shot.index(e.shot) &&
             (std::holds_alternative<ExplainKind::Pick>(e.kind.value) ||
              std::holds_alternative<ExplainKind::Link>(e.kind.value) ||
              std::holds_alternative<ExplainKind::ExtendLink>(e.kind.value));
    });
    if (!touched) continue;
    const auto state =
        project::ExplainState::for_shot(events, clip, shot, Ticks(0), Ticks(0), false);
    for (const project::Crossing* crossing : state.crossings(shot)) {
      const auto& [a, b] = crossing->players;
      const auto span =
          std::find_if(timeline.spans.begin(), timeline.spans.end(), [&](const auto& s) {
            return !s.is_freeze && s.source_start <= crossing->at && crossing->at < s.source_end;
          });
      if (span == timeline.spans.end()) continue;
      const Ticks cy = span->output_at(crossing->at);
      const Ticks stop = project::current_shot_stop(events, clip, shot, timeline, cy);
      const auto s2 = project::ExplainState::for_shot(events, clip, shot, stop, cy, true);
      const auto here = timeline.span_at(cy);
      if (!s2.enabled || !(cy <= stop || s2.keep || (here && here->is_freeze))) continue;
      const auto shown = [&](const project::Uuid& player) {
        if (std::find(s2.picks.begin(), s2.picks.end(), player) != s2.picks.end()) return true;
        return std::any_of(s2.links.begin(), s2.links.end(), [&](const auto& g) {
          return std::find(g.members.begin(), g.members.end(), player) != g.members.end();
        });
      };
      if (shown(a)) marks.emplace_back(cy, a);
      if (shown(b)) marks.emplace_back(cy, b);
    }
  }
  std::sort(marks.begin(), marks.end());
  marks.erase(std::unique(marks.begin(), marks.end()), marks.end());
  return marks;
}

}  // namespace kestrova::app
