#include "project/commands.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <type_traits>
#include <utility>

namespace kestrova::project {

namespace {

constexpr std::array<std::string_view, 14> kCommandNames{
    "SetExplainEvents", "AddDrawing",        "AddDrawings",   "UpdateDrawing", "DeleteDrawing",
    "SetBallTrack",     "ClearClipDrawings", "AddMoment",     "DeleteMoment",  "SetCameraLayout",
    "SetOutputAspect",  "SplitSegment",      "DeleteSegment", "AddSegment"};
static_assert(kCommandNames.size() == std::variant_size_v<decltype(Command::value)>);

template <class T>
void remove_id(std::vector<T>& items, const Uuid& id) {
  std::erase_if(items, [&](const T& item) { return item.id == id; });
}

template <class T>
void replace_first(std::vector<T>& items, const T& replacement) {
  const auto it = std::ranges::find(items, replacement.id, &T::id);
  if (it != items.end()) *it = replacement;
}

void remove_drawings_of(std::vector<Drawing>& drawings, const std::vector<Drawing>& listed) {
  std::erase_if(drawings, [&](const Drawing& d) {
    return std::ranges::any_of(listed, [&](const Drawing& l) { return l.id == d.id; });
  });
}

// Every segment starts where the output of the ones before it (of all clips) ends.
void repack(std::vector<TimelineSegment>& timeline) {
  Ticks total(0);
  for (TimelineSegment& s : timeline) {
    s.timeline_start = total;
    Ticks length = std::max(Ticks(0), s.source_end - s.source_start);
    if (!s.is_freeze) length = scale_to_output(length, s.speed);
    total = total + length;
  }
}

std::vector<TimelineSegment>::iterator find_segment(std::vector<TimelineSegment>& timeline,
                                                    const Uuid& id) {
  return std::ranges::find(timeline, id, &TimelineSegment::id);
}

void split(Command::SplitSegment& c, std::vector<TimelineSegment>& timeline) {
  const auto it = find_segment(timeline, c.segment_id);
  if (it == timeline.end()) return;
  const TimelineSegment segment = *it;
  if (!(segment.timeline_start < c.at && c.at < segment.timeline_end())) return;
  c.original = segment;

  const Ticks offset = c.at - segment.timeline_start;
  const Ticks source_offset = segment.is_freeze ? offset : scale_to_source(offset, segment.speed);
  const Ticks s = std::min(segment.source_end, segment.source_start + source_offset);

  TimelineSegment left = segment;
  left.id = c.left_id;
  left.source_end = s;
  TimelineSegment right = segment;
  right.id = c.right_id;
  right.source_start = s;
  right.timeline_start = c.at;
  *it = std::move(left);
  timeline.insert(std::next(it), std::move(right));
}

void unsplit(const Command::SplitSegment& c, std::vector<TimelineSegment>& timeline) {
  if (!c.original) return;
  const auto left = find_segment(timeline, c.left_id);
  if (left == timeline.end()) return;
  const auto j = static_cast<std::size_t>(left - timeline.begin());
  std::erase_if(timeline,
                [&](const TimelineSegment& s) { return s.id == c.left_id || s.id == c.right_id; });
  timeline.insert(timeline.begin() + static_cast<std::ptrdiff_t>(std::min(j, timeline.size())),
                  *c.original);
}

void apply_to(Command::SetExplainEvents& c, Project& p) {
  p.explain_events = c.after;
}
void undo_to(Command::SetExplainEvents& c, Project& p) {
  p.explain_events = c.before;
}

void apply_to(Command::AddDrawing& c, Project& p) {
  remove_id(p.drawings, c.drawing.id);
  p.drawings.push_back(c.drawing);
}
void undo_to(Command::AddDrawing& c, Project& p) {
  remove_id(p.drawings, c.drawing.id);
}

void apply_to(Command::AddDrawings& c, Project& p) {
  remove_drawings_of(p.drawings, c.drawings);
  p.drawings.insert(p.drawings.end(), c.drawings.begin(), c.drawings.end());
}
void undo_to(Command::AddDrawings& c, Project& p) {
  remove_drawings_of(p.drawings, c.drawings);
}

void apply_to(Command::UpdateDrawing& c, Project& p) {
  replace_first(p.drawings, c.after);
}
void undo_to(Command::UpdateDrawing& c, Project& p) {
  replace_first(p.drawings, c.before);
}

void apply_to(Command::DeleteDrawing& c, Project& p) {
  remove_id(p.drawings, c.drawing.id);
}
void undo_to(Command::DeleteDrawing& c, Project& p) {
  p.drawings.push_back(c.drawing);
}

void apply_to(Command::SetBallTrack& c, Project& p) {
  set_ball_track(p, c.track_id, c.after);
}
void undo_to(Command::SetBallTrack& c, Project& p) {
  set_ball_track(p, c.track_id, c.before);
}

void apply_to(Command::ClearClipDrawings& c, Project& p) {
  const auto of_clip = [&](const Drawing& d) { return d.clip_id == c.clip_id; };
  if (c.removed.empty()) std::ranges::copy_if(p.drawings, std::back_inserter(c.removed), of_clip);
  std::erase_if(p.drawings, of_clip);
}
void undo_to(Command::ClearClipDrawings& c, Project& p) {
  p.drawings.insert(p.drawings.end(), c.removed.begin(), c.removed.end());
}

void apply_to(Command::AddMoment& c, Project& p) {
  remove_id(p.moments, c.moment.id);
  p.moments.push_back(c.moment);
}
void undo_to(Command::AddMoment& c, Project& p) {
  remove_id(p.moments, c.moment.id);
}

void apply_to(Command::DeleteMoment& c, Project& p) {
  remove_id(p.moments, c.moment.id);
}
void undo_to(Command::DeleteMoment& c, Project& p) {
  p.moments.push_back(c.moment);
}

void apply_to(Command::SetCameraLayout& c, Project& p) {
  p.camera_layout = c.after;
}
void undo_to(Command::SetCameraLayout& c, Project& p) {
  p.camera_layout = c.before;
}

void apply_to(Command::SetOutputAspect& c, Project& p) {
  p.output_aspect = c.after;
}
void undo_to(Command::SetOutputAspect& c, Project& p) {
  p.output_aspect = c.before;
}

void apply_to(Command::SplitSegment& c, Project& p) {
  split(c, p.timeline);
}
void undo_to(Command::SplitSegment& c, Project& p) {
  unsplit(c, p.timeline);
}

void apply_to(Command::DeleteSegment& c, Project& p) {
  const auto it = find_segment(p.timeline, c.segment.id);
  if (it == p.timeline.end()) return;
  c.index = static_cast<std::size_t>(it - p.timeline.begin());
  p.timeline.erase(it);
  repack(p.timeline);
}
void undo_to(Command::DeleteSegment& c, Project& p) {
  const std::size_t at = std::min(c.index, p.timeline.size());
  p.timeline.insert(p.timeline.begin() + static_cast<std::ptrdiff_t>(at), c.segment);
  repack(p.timeline);
}

void apply_to(Command::AddSegment& c, Project& p) {
  p.timeline.push_back(c.segment);
  std::ranges::stable_sort(p.timeline, {}, &TimelineSegment::timeline_start);
}
void undo_to(Command::AddSegment& c, Project& p) {
  remove_id(p.timeline, c.segment.id);
}

}  // namespace

void Command::apply(Project& project) {
  std::visit([&](auto& c) { apply_to(c, project); }, value);
  project.touch();
}

void Command::undo(Project& project) {
  std::visit([&](auto& c) { undo_to(c, project); }, value);
  project.touch();
}

std::string_view name_of(const Command& command) {
  return kCommandNames[command.value.index()];
}

void set_ball_track(Project& project, const Uuid& track_id, const std::optional<BallTrack>& track) {
  auto& tracks = project.ball_tracks;
  const auto it = std::ranges::find(tracks, track_id, &BallTrack::id);
  if (it == tracks.end()) {
    if (track) tracks.push_back(*track);
  } else if (track) {
    *it = *track;
  } else {
    tracks.erase(it);
  }
}

void CommandHistory::execute(Project& project, Command command) {
  command.apply(project);
  undo_list.push_back(std::move(command));
  redo_list.clear();
  dirty = true;
}

bool CommandHistory::undo(Project& project) {
  if (undo_list.empty()) return false;
  Command command = std::move(undo_list.back());
  undo_list.pop_back();
  command.undo(project);
  redo_list.push_back(std::move(command));
  dirty = true;
  return true;
}

bool CommandHistory::redo(Project& project) {
  if (redo_list.empty()) return false;
  Command command = std::move(redo_list.back());
  redo_list.pop_back();
  command.apply(project);
  undo_list.push_back(std::move(command));
  dirty = true;
  return true;
}

}  // namespace kestrova::project
