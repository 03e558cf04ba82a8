// Edit commands and the undo history. Every user edit of the project document is a Command, a plain
// value that applies itself and undoes itself; the history keeps unbounded undo and redo lists
// and a dirty flag for its owner's saving.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "project/ball.hpp"
#include "project/document.hpp"
#include "project/explain_events.hpp"
#include "project/model.hpp"
#include "project/time.hpp"
#include "project/timeline.hpp"
#include "project/uuid.hpp"

namespace kestrova::project {

// The variants of Command (outside it for the reason given at camera_layout in model.hpp). Removal
// by identity removes every item with that id and keeps the order of the rest; adding appends.
namespace command {
// The Explain log becomes a copy of `after` (undo: of `before`).
struct SetExplainEvents {
  std::vector<ExplainEvent> before;
  std::vector<ExplainEvent> after;

  bool operator==(const SetExplainEvents&) const = default;
};
// Replaces any drawing with the same id, appended at the end.
struct AddDrawing {
  Drawing drawing;

  bool operator==(const AddDrawing&) const = default;
};
struct AddDrawings {
  std::vector<Drawing> drawings;

  bool operator==(const AddDrawings&) const = default;
};
// Replaces the first drawing with after's id in place (undo: with before).
struct UpdateDrawing {
  Drawing before;
  Drawing after;

  bool operator==(const UpdateDrawing&) const = default;
};
// Undo appends the drawing at the end, not at its former place.
struct DeleteDrawing {
  Drawing drawing;

  bool operator==(const DeleteDrawing&) const = default;
};
// Keyed by the ball track's own id, so that a clip's other tracks are never touched: see
// set_ball_track. Undo applies `before` the same way.
struct SetBallTrack {
  Uuid track_id;
  std::optional<BallTrack> before;
  std::optional<BallTrack> after;

  bool operator==(const SetBallTrack&) const = default;
};
// Removes the clip's drawings; the first apply captures them in `removed` (empty when made), which
// undo appends in their captured order.
struct ClearClipDrawings {
  Uuid clip_id;
  std::vector<Drawing> removed;

  bool operator==(const ClearClipDrawings&) const = default;
};
struct AddMoment {
  Moment moment;

  bool operator==(const AddMoment&) const = default;
};
struct DeleteMoment {
  Moment moment;

  bool operator==(const DeleteMoment&) const = default;
};
struct SetCameraLayout {
  CameraLayout before;
  CameraLayout after;

  bool operator==(const SetCameraLayout&) const = default;
};
struct SetOutputAspect {
  OutputAspect before = OutputAspect::Landscape16x9;
  OutputAspect after = OutputAspect::Landscape16x9;

  bool operator==(const SetOutputAspect&) const = default;
};
// Splits the segment at the output time `at` (strictly inside it) into left and right halves with
// the given ids; the first apply that splits stores the segment in `original` (absent when made),
// which undo puts back in place of the halves.
struct SplitSegment {
  Uuid segment_id;
  Uuid left_id;
  Uuid right_id;
  Ticks at;
  std::optional<TimelineSegment> original;

  bool operator==(const SplitSegment&) const = default;
};
// Removes the segment and re-packs the whole segment list from output 0; apply stores its
// position in `index`, where undo puts it back.
struct DeleteSegment {
  std::size_t index = 0;
  TimelineSegment segment;

  bool operator==(const DeleteSegment&) const = default;
};
// Appends the segment and sorts the list stably by timeline_start.
struct AddSegment {
  TimelineSegment segment;

  bool operator==(const AddSegment&) const = default;
};
}  // namespace command

struct Command {
  using SetExplainEvents = command::SetExplainEvents;
  using AddDrawing = command::AddDrawing;
  using AddDrawings = command::AddDrawings;
  using UpdateDrawing = command::UpdateDrawing;
  using DeleteDrawing = command::DeleteDrawing;
  using SetBallTrack = command::SetBallTrack;
  using ClearClipDrawings = command::ClearClipDrawings;
  using AddMoment = command::AddMoment;
  using DeleteMoment = command::DeleteMoment;
  using SetCameraLayout = command::SetCameraLayout;
  using SetOutputAspect = command::SetOutputAspect;
  using SplitSegment = command::SplitSegment;
  using DeleteSegment = command::DeleteSegment;
  using AddSegment = command::AddSegment;

  std::variant<SetExplainEvents, AddDrawing, AddDrawings, UpdateDrawing, DeleteDrawing,
               SetBallTrack, ClearClipDrawings, AddMoment, DeleteMoment, SetCameraLayout,
               SetOutputAspect, SplitSegment, DeleteSegment, AddSegment>
      value;

  bool operator==(const Command&) const = default;

  // Both change the project and end by stamping its updated_at, also when the target is missing
  // and nothing else changes. They may fill the captured fields of the command.
  void apply(Project& project);
  void undo(Project& project);
};

// The variant's name ("SetBallTrack", …).
std::string_view name_of(const Command& command);

// Replaces the ball track with this id by `track` at its place, appends `track` when no track has
// the id, removes the track when `track` is absent. Does not stamp the project.
void set_ball_track(Project& project, const Uuid& track_id, const std::optional<BallTrack>& track);

// Used on the main thread only, on the one live project.
struct CommandHistory {
  std::vector<Command> undo_list;  // applied, oldest first
  std::vector<Command> redo_list;  // undone, oldest first
  bool dirty = false;  // set by execute, undo and redo; the owner clears it after saving

  // Applies the command, pushes it on the undo list and drops the redo list.
  void execute(Project& project, Command command);
  // False, changing nothing (not even dirty), when the list is empty.
  bool undo(Project& project);
  bool redo(Project& project);
};

}  // namespace kestrova::project
