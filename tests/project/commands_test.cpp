#include "project/commands.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/project/project_samples.hpp"

namespace kestrova::project {
namespace {

using samples::id;
using samples::kClipA;
using samples::kClipB;
using samples::segment;

constexpr std::int64_t kSecond = Ticks::kPerSecond;

Drawing line(std::uint64_t n, Uuid clip, float x = 0.5f) {
  return samples::drawing(n, clip, DrawingKind{DrawingKind::PlayerLine{{x, 0.1f}, {x, 0.9f}}});
}

std::vector<Uuid> ids_of(const auto& items) {
  std::vector<Uuid> out;
  for (const auto& item : items) out.push_back(item.id);
  return out;
}

// A project with two clips, three drawings, a moment, two Explain events and two segments.
Project base_project() {
  Project p = Project::make("Commands");
  p.id = id(0x11);
  p.created_at = Timestamp{1'714'557'600, 0};
  p.media = {samples::clip(kClipA, "a"), samples::clip(kClipB, "b")};
  p.drawings = {line(1, kClipA), line(2, kClipB), line(3, kClipA)};
  p.moments = {Moment{id(0x21), kClipA, "Kick-off", TimeRange{Ticks(0), Ticks(kSecond)}}};
  p.explain_events = {samples::explain_events(kClipA)[0], samples::explain_events(kClipA)[1]};
  p.timeline = {segment(0x31, kClipA, 0, 10 * kSecond, 0),
                segment(0x32, kClipB, 0, 4 * kSecond, 10 * kSecond)};
  return p;
}

// The project as a command leaves it, with the stamp cleared for comparison.
Project unstamped(Project p) {
  p.updated_at = Timestamp{};
  return p;
}

struct VariantCase {
  const char* label;
  Command command;
  std::function<void(Project&)> applied;  // what apply does to base_project()
  std::function<void(Project&)> undone;   // what undo leaves, when not the base project itself
};

std::vector<VariantCase> variant_cases() {
  const auto events = samples::explain_events(kClipA);
  Drawing moved = line(1, kClipA, 0.75f);
  const Moment moment{id(0x22), kClipB, "Corner", TimeRange{Ticks(5), Ticks(50)}};
  const CameraLayout side{CameraLayout::SideBySide{}};
  const TimelineSegment freeze =
      segment(0x33, kClipA, kSecond, 3 * kSecond, -kSecond, PlaybackSpeed::Normal, true);
  return {
      {"set explain events",
       Command{Command::SetExplainEvents{base_project().explain_events, events}},
       [=](Project& p) { p.explain_events = events; }, nullptr},
      {"add drawing", Command{Command::AddDrawing{line(4, kClipB)}},
       [](Project& p) { p.drawings.push_back(line(4, kClipB)); }, nullptr},
      {"add drawing with a taken id", Command{Command::AddDrawing{moved}},
       [=](Project& p) {
         p.drawings = {line(2, kClipB), line(3, kClipA), moved};
       },
       [](Project& p) {
         p.drawings = {line(2, kClipB), line(3, kClipA)};
       }},
      {"add drawings", Command{Command::AddDrawings{{line(5, kClipA), moved}}},
       [=](Project& p) {
         p.drawings = {line(2, kClipB), line(3, kClipA), line(5, kClipA), moved};
       },
       [](Project& p) {
         p.drawings = {line(2, kClipB), line(3, kClipA)};
       }},
      {"update drawing", Command{Command::UpdateDrawing{line(1, kClipA), moved}},
       [=](Project& p) { p.drawings[0] = moved; }, nullptr},
      {"update a missing drawing",
       Command{Command::UpdateDrawing{line(9, kClipA), line(9, kClipB)}}, [](Project&) {}, nullptr},
      {"delete drawing", Command{Command::DeleteDrawing{line(1, kClipA)}},
       [](Project& p) { p.drawings.erase(p.drawings.begin()); },
       [](Project& p) {
         p.drawings = {line(2, kClipB), line(3, kClipA), line(1, kClipA)};
       }},
      {"clear clip drawings", Command{Command::ClearClipDrawings{kClipA, {}}},
       [](Project& p) { p.drawings = {line(2, kClipB)}; },
       [](Project& p) {
         p.drawings = {line(2, kClipB), line(1, kClipA), line(3, kClipA)};
       }},
      {"add moment", Command{Command::AddMoment{moment}},
       [=](Project& p) { p.moments.push_back(moment); }, nullptr},
      {"delete moment", Command{Command::DeleteMoment{base_project().moments[0]}},
       [](Project& p) { p.moments.clear(); }, nullptr},
      {"set camera layout", Command{Command::SetCameraLayout{base_project().camera_layout, side}},
       [=](Project& p) { p.camera_layout = side; }, nullptr},
      {"set output aspect",
       Command{Command::SetOutputAspect{OutputAspect::Landscape16x9, OutputAspect::Square1x1}},
       [](Project& p) { p.output_aspect = OutputAspect::Square1x1; }, nullptr},
      {"split segment",
       Command{
           Command::SplitSegment{id(0x31), id(0x41), id(0x42), Ticks(4 * kSecond), std::nullopt}},
       [](Project& p) {
         p.timeline = {segment(0x41, kClipA, 0, 4 * kSecond, 0),
                       segment(0x42, kClipA, 4 * kSecond, 10 * kSecond, 4 * kSecond),
                       segment(0x32, kClipB, 0, 4 * kSecond, 10 * kSecond)};
       },
       nullptr},
      {"delete segment", Command{Command::DeleteSegment{0, base_project().timeline[0]}},
       [](Project& p) { p.timeline = {segment(0x32, kClipB, 0, 4 * kSecond, 0)}; }, nullptr},
      {"add segment", Command{Command::AddSegment{freeze}},
       [=](Project& p) { p.timeline.insert(p.timeline.begin(), freeze); }, nullptr},
      {"set ball track",
       Command{
           Command::SetBallTrack{id(0x51), std::nullopt, samples::full_track(id(0x51), kClipA)}},
       [](Project& p) { p.ball_tracks.push_back(samples::full_track(id(0x51), kClipA)); }, nullptr},
  };
}

TEST(Commands, ExecuteUndoRedoOfEveryVariant) {
  for (const VariantCase& c : variant_cases()) {
    SCOPED_TRACE(c.label);
    Project p = base_project();
    p.updated_at = Timestamp{};
    Project applied = unstamped(base_project());
    c.applied(applied);
    Project undone = unstamped(base_project());
    if (c.undone) c.undone(undone);
    CommandHistory history;

    history.execute(p, c.command);
    EXPECT_GT(p.updated_at, Timestamp{});
    EXPECT_EQ(unstamped(p), applied);
    EXPECT_TRUE(history.dirty);

    p.updated_at = Timestamp{};
    ASSERT_TRUE(history.undo(p));
    EXPECT_GT(p.updated_at, Timestamp{});
    EXPECT_EQ(unstamped(p), undone);

    ASSERT_TRUE(history.redo(p));
    EXPECT_EQ(unstamped(p), applied);
    EXPECT_EQ(history.undo_list.size(), 1u);
    EXPECT_TRUE(history.redo_list.empty());
  }
}

TEST(Commands, NameEveryVariant) {
  EXPECT_EQ(name_of(Command{Command::SetExplainEvents{}}), "SetExplainEvents");
  EXPECT_EQ(name_of(Command{Command::SetBallTrack{}}), "SetBallTrack");
  EXPECT_EQ(name_of(Command{Command::AddSegment{}}), "AddSegment");
}

// --- Ball tracks -----------------------------------------------------------------------------

class SetBallTrackCommand : public testing::Test {
 protected:
  SetBallTrackCommand() {
    project.ball_tracks = {track(1, kClipA), track(2, kClipA), track(3, kClipB)};
  }

  static BallTrack track(std::uint64_t n, Uuid clip, std::string model = "yolox_s") {
    BallTrack t = samples::full_track(id(0x300 + n), clip);
    t.model = std::move(model);
    return t;
  }

  void execute(std::uint64_t n, std::optional<BallTrack> before, std::optional<BallTrack> after) {
    history.execute(project, Command{Command::SetBallTrack{id(0x300 + n), std::move(before),
                                                           std::move(after)}});
  }

  Project project = base_project();
  CommandHistory history;
};

TEST_F(SetBallTrackCommand, ReplacingAClipsSecondTrackLeavesTheFirstAlone) {
  execute(2, track(2, kClipA), track(2, kClipA, "retracked"));
  EXPECT_EQ(
      project.ball_tracks,
      (std::vector<BallTrack>{track(1, kClipA), track(2, kClipA, "retracked"), track(3, kClipB)}));
  ASSERT_TRUE(history.undo(project));
  EXPECT_EQ(project.ball_tracks,
            (std::vector<BallTrack>{track(1, kClipA), track(2, kClipA), track(3, kClipB)}));
}

TEST_F(SetBallTrackCommand, RemovingATrackRemovesOnlyThatOneAndUndoAppendsIt) {
  execute(2, track(2, kClipA), std::nullopt);
  EXPECT_EQ(ids_of(project.ball_tracks), (std::vector<Uuid>{id(0x301), id(0x303)}));
  ASSERT_TRUE(history.undo(project));
  EXPECT_EQ(ids_of(project.ball_tracks), (std::vector<Uuid>{id(0x301), id(0x303), id(0x302)}));
  EXPECT_EQ(project.ball_tracks[2], track(2, kClipA));
}

TEST_F(SetBallTrackCommand, ANewTrackIsAppendedBesideTheClipsOthers) {
  execute(4, std::nullopt, track(4, kClipA));
  EXPECT_EQ(ids_of(project.ball_tracks),
            (std::vector<Uuid>{id(0x301), id(0x302), id(0x303), id(0x304)}));
  ASSERT_TRUE(history.undo(project));
  EXPECT_EQ(ids_of(project.ball_tracks), (std::vector<Uuid>{id(0x301), id(0x302), id(0x303)}));
}

TEST_F(SetBallTrackCommand, RemovingAMissingTrackChangesNothing) {
  const auto tracks = project.ball_tracks;
  execute(9, std::nullopt, std::nullopt);
  EXPECT_EQ(project.ball_tracks, tracks);
}

// --- Timeline segments -----------------------------------------------------------------------

struct SplitCase {
  const char* label;
  TimelineSegment segment;
  std::int64_t at;
  std::int64_t source_at;  // the source time where the halves meet
};

TEST(SplitSegmentCommand, SplitsAtTheSourceTimeOfTheOutputTime) {
  const SplitCase cases[] = {
      {"normal", segment(1, kClipA, 0, 10 * kSecond, 0), 4 * kSecond, 4 * kSecond},
      {"quarter", segment(1, kClipA, 0, 10 * kSecond, 0, PlaybackSpeed::Quarter), 8 * kSecond,
       2 * kSecond},
      {"half", segment(1, kClipA, kSecond, 10 * kSecond, 2 * kSecond, PlaybackSpeed::Half),
       4 * kSecond, 2 * kSecond},
      {"double", segment(1, kClipA, kSecond, 11 * kSecond, 0, PlaybackSpeed::Double), 3 * kSecond,
       7 * kSecond},
      {"quarter truncates", segment(1, kClipA, 0, 10 * kSecond, 0, PlaybackSpeed::Quarter), 7, 1},
      {"freeze keeps the offset",
       segment(1, kClipA, kSecond, 5 * kSecond, 0, PlaybackSpeed::Quarter, true), 2 * kSecond,
       3 * kSecond},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.label);
    Project p = base_project();
    p.timeline = {segment(9, kClipB, 0, kSecond, 0), c.segment};
    CommandHistory history;
    history.execute(p,
                    Command{Command::SplitSegment{id(1), id(2), id(3), Ticks(c.at), std::nullopt}});
    ASSERT_EQ(p.timeline.size(), 3u);
    TimelineSegment left = c.segment, right = c.segment;
    left.id = id(2);
    left.source_end = Ticks(c.source_at);
    right.id = id(3);
    right.source_start = Ticks(c.source_at);
    right.timeline_start = Ticks(c.at);
    EXPECT_EQ(p.timeline,
              (std::vector<TimelineSegment>{segment(9, kClipB, 0, kSecond, 0), left, right}));

    ASSERT_TRUE(history.undo(p));
    EXPECT_EQ(p.timeline,
              (std::vector<TimelineSegment>{segment(9, kClipB, 0, kSecond, 0), c.segment}));
    ASSERT_TRUE(history.redo(p));
    EXPECT_EQ(ids_of(p.timeline), (std::vector<Uuid>{id(9), id(2), id(3)}));
  }
}

TEST(SplitSegmentCommand, AtEitherEndOrOnAMissingSegmentChangesOnlyTheStamp) {
  const TimelineSegment s = segment(1, kClipA, 0, 10 * kSecond, 2 * kSecond);
  for (const auto& [target, at] : {std::pair{id(1), 2 * kSecond}, std::pair{id(1), 12 * kSecond},
                                   std::pair{id(7), 5 * kSecond}}) {
    Project p = base_project();
    p.timeline = {s};
    p.updated_at = Timestamp{};
    CommandHistory history;
    history.execute(p,
                    Command{Command::SplitSegment{target, id(2), id(3), Ticks(at), std::nullopt}});
    EXPECT_EQ(p.timeline, std::vector<TimelineSegment>{s});
    EXPECT_GT(p.updated_at, Timestamp{});
    EXPECT_FALSE(std::get<Command::SplitSegment>(history.undo_list.back().value).original);
    ASSERT_TRUE(history.undo(p));
    EXPECT_EQ(p.timeline, std::vector<TimelineSegment>{s});
  }
}

TEST(DeleteSegmentCommand, RepacksEveryClipsSegmentsAndUndoPutsItBack) {
  Project p = base_project();
  p.timeline = {segment(1, kClipA, 0, 10 * kSecond, 0),
                segment(2, kClipB, 0, 4 * kSecond, 50 * kSecond, PlaybackSpeed::Double),
                segment(3, kClipA, kSecond, 3 * kSecond, 7, PlaybackSpeed::Quarter, true),
                segment(4, kClipA, 2 * kSecond, kSecond, 0)};  // reversed: length 0
  const TimelineSegment removed = p.timeline[0];
  CommandHistory history;
  history.execute(p, Command{Command::DeleteSegment{99, removed}});
  EXPECT_EQ(std::get<Command::DeleteSegment>(history.undo_list.back().value).index, 0u);
  EXPECT_EQ(p.timeline,
            (std::vector<TimelineSegment>{
                segment(2, kClipB, 0, 4 * kSecond, 0, PlaybackSpeed::Double),
                segment(3, kClipA, kSecond, 3 * kSecond, 2 * kSecond, PlaybackSpeed::Quarter, true),
                segment(4, kClipA, 2 * kSecond, kSecond, 4 * kSecond)}));
  ASSERT_TRUE(history.undo(p));
  EXPECT_EQ(
      p.timeline,
      (std::vector<TimelineSegment>{
          segment(1, kClipA, 0, 10 * kSecond, 0),
          segment(2, kClipB, 0, 4 * kSecond, 10 * kSecond, PlaybackSpeed::Double),
          segment(3, kClipA, kSecond, 3 * kSecond, 12 * kSecond, PlaybackSpeed::Quarter, true),
          segment(4, kClipA, 2 * kSecond, kSecond, 14 * kSecond)}));
}

TEST(AddSegmentCommand, KeepsTheListSortedStablyAndUndoRemovesOnlyIt) {
  Project p = base_project();
  p.timeline = {segment(1, kClipA, 0, kSecond, 0), segment(2, kClipA, 0, kSecond, 5),
                segment(3, kClipA, 0, kSecond, 9)};
  CommandHistory history;
  history.execute(
      p,
      Command{Command::AddSegment{segment(4, kClipA, 0, kSecond, 5, PlaybackSpeed::Normal, true)}});
  EXPECT_EQ(ids_of(p.timeline), (std::vector<Uuid>{id(1), id(2), id(4), id(3)}));
  history.execute(p, Command{Command::AddSegment{segment(5, kClipB, 0, kSecond, -1)}});
  EXPECT_EQ(ids_of(p.timeline), (std::vector<Uuid>{id(5), id(1), id(2), id(4), id(3)}));
  ASSERT_TRUE(history.undo(p));
  ASSERT_TRUE(history.undo(p));
  EXPECT_EQ(ids_of(p.timeline), (std::vector<Uuid>{id(1), id(2), id(3)}));
}

// --- Drawings --------------------------------------------------------------------------------

TEST(ClearClipDrawingsCommand, CapturesOnceAndRestoresInCapturedOrder) {
  Project p = base_project();
  p.drawings = {line(1, kClipA), line(2, kClipB), line(3, kClipA), line(4, kClipA)};
  CommandHistory history;
  history.execute(p, Command{Command::ClearClipDrawings{kClipA, {}}});
  EXPECT_EQ(ids_of(p.drawings), std::vector<Uuid>{id(2)});
  const auto captured = [&] {
    const Command& c =
        history.undo_list.empty() ? history.redo_list.back() : history.undo_list.back();
    return ids_of(std::get<Command::ClearClipDrawings>(c.value).removed);
  };
  EXPECT_EQ(captured(), (std::vector<Uuid>{id(1), id(3), id(4)}));

  ASSERT_TRUE(history.undo(p));
  EXPECT_EQ(ids_of(p.drawings), (std::vector<Uuid>{id(2), id(1), id(3), id(4)}));
  ASSERT_TRUE(history.redo(p));
  EXPECT_EQ(ids_of(p.drawings), std::vector<Uuid>{id(2)});
  EXPECT_EQ(captured(), (std::vector<Uuid>{id(1), id(3), id(4)}));
  ASSERT_TRUE(history.undo(p));
  EXPECT_EQ(ids_of(p.drawings), (std::vector<Uuid>{id(2), id(1), id(3), id(4)}));
}

// --- History ---------------------------------------------------------------------------------

TEST(CommandHistoryTest, UndoAndRedoOnEmptyListsChangeNothing) {
  Project p = base_project();
  const Project before = p;
  CommandHistory history;
  EXPECT_FALSE(history.undo(p));
  EXPECT_FALSE(history.redo(p));
  EXPECT_FALSE(history.dirty);
  EXPECT_EQ(p, before);

  history.execute(p, Command{Command::AddMoment{Moment{id(0x23), kClipA, "x", {}}}});
  history.dirty = false;
  EXPECT_FALSE(history.redo(p));
  EXPECT_FALSE(history.dirty);
}

TEST(CommandHistoryTest, ANewCommandAfterUndoDropsTheRedoList) {
  Project p = base_project();
  CommandHistory history;
  for (std::uint64_t n = 0; n < 3; ++n) {
    history.execute(p, Command{Command::AddDrawing{line(0x10 + n, kClipA)}});
  }
  ASSERT_TRUE(history.undo(p));
  ASSERT_TRUE(history.undo(p));
  EXPECT_EQ(history.redo_list.size(), 2u);
  history.execute(p, Command{Command::DeleteDrawing{line(1, kClipA)}});
  EXPECT_TRUE(history.redo_list.empty());
  EXPECT_FALSE(history.redo(p));
  EXPECT_EQ(ids_of(p.drawings), (std::vector<Uuid>{id(2), id(3), id(0x10)}));
  EXPECT_EQ(history.undo_list.size(), 2u);
}

}  // namespace
}  // namespace kestrova::project
