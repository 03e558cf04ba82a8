#include "project/timeline.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

#include "project/model.hpp"

namespace kestrova::project {
namespace {

constexpr std::int64_t S = Ticks::kPerSecond;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

using P = PlaybackSpeed;

const Uuid kClip = *Uuid::parse("6f1c2b9a-3d4e-4f50-8a6b-7c8d9e0f1a2b");
const Uuid kOtherClip = *Uuid::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");

MediaAsset clip(std::int64_t duration) {
  MediaAsset m;
  m.id = kClip;
  m.duration = Ticks(duration);
  return m;
}

TimelineSegment play(std::int64_t from, std::int64_t to, P speed = P::Normal,
                     std::int64_t timeline_start = 0) {
  return {Uuid::nil(), kClip, Ticks(from), Ticks(to), Ticks(timeline_start), speed, false};
}

TimelineSegment freeze(std::int64_t at, std::int64_t length, std::int64_t timeline_start = 0) {
  return {Uuid::nil(),           kClip,     Ticks(at), Ticks(at + length),
          Ticks(timeline_start), P::Normal, true};
}

TimelineSpan span(std::int64_t out_start, std::int64_t out_end, std::int64_t src_start,
                  std::int64_t src_end, P speed = P::Normal) {
  return {Ticks(out_start), Ticks(out_end), Ticks(src_start), Ticks(src_end), speed, false};
}

TimelineSpan hold(std::int64_t out_start, std::int64_t out_end, std::int64_t at) {
  return {Ticks(out_start), Ticks(out_end), Ticks(at), Ticks(at), P::Normal, true};
}

struct RangeCase {
  const char* label;
  std::int64_t duration;
  std::vector<TimelineSegment> segments;
  std::optional<std::pair<std::int64_t, std::int64_t>> range;  // nullopt: the whole clip
  std::vector<TimelineSpan> spans;
};

const std::vector<RangeCase>& range_cases() {
  static const std::vector<RangeCase> cases = {
      {"no segments plays whole", 10 * S, {}, std::nullopt, {span(0, 10 * S, 0, 10 * S)}},
      {"freeze in the middle",
       10 * S,
       {freeze(4 * S, 2 * S)},
       std::nullopt,
       {span(0, 4 * S, 0, 4 * S), hold(4 * S, 6 * S, 4 * S), span(6 * S, 12 * S, 4 * S, 10 * S)}},
      {"freeze at 0 has no empty span before it",
       10 * S,
       {freeze(0, 2 * S)},
       std::nullopt,
       {hold(0, 2 * S, 0), span(2 * S, 12 * S, 0, 10 * S)}},
      {"freeze at the clip's end gives no hold",
       10 * S,
       {freeze(10 * S, 2 * S)},
       std::nullopt,
       {span(0, 10 * S, 0, 10 * S)}},
      {"two freezes at one time in list order",
       10 * S,
       {freeze(4 * S, 1 * S, 9 * S), freeze(4 * S, 2 * S, 0)},
       std::nullopt,
       {span(0, 4 * S, 0, 4 * S), hold(4 * S, 5 * S, 4 * S), hold(5 * S, 7 * S, 4 * S),
        span(7 * S, 13 * S, 4 * S, 10 * S)}},
      {"freeze of negative length gives no hold",
       10 * S,
       {freeze(4 * S, -1 * S)},
       std::nullopt,
       {span(0, 4 * S, 0, 4 * S), span(4 * S, 10 * S, 4 * S, 10 * S)}},
      {"quarter speed lasts four times",
       1 * S,
       {play(0, 1 * S, P::Quarter)},
       std::nullopt,
       {span(0, 4 * S, 0, 1 * S, P::Quarter)}},
      {"double speed drops the half tick",
       S + 1,
       {play(0, S + 1, P::Double)},
       std::nullopt,
       {span(0, 45'000, 0, S + 1, P::Double)}},
      {"gap between pieces is not played",
       10 * S,
       {play(5 * S, 10 * S), play(0, 3 * S)},
       std::nullopt,
       {span(0, 3 * S, 0, 3 * S), span(3 * S, 8 * S, 5 * S, 10 * S)}},
      {"overlap plays once in the earlier piece",
       10 * S,
       {play(0, 6 * S), play(4 * S, 10 * S, P::Half)},
       std::nullopt,
       {span(0, 6 * S, 0, 6 * S), span(6 * S, 14 * S, 6 * S, 10 * S, P::Half)}},
      {"freeze in a gap gives no hold",
       10 * S,
       {play(0, 3 * S), play(5 * S, 10 * S), freeze(4 * S, 2 * S)},
       std::nullopt,
       {span(0, 3 * S, 0, 3 * S), span(3 * S, 8 * S, 5 * S, 10 * S)}},
      {"other clips' segments are ignored",
       10 * S,
       {TimelineSegment{Uuid::nil(), kOtherClip, Ticks(0), Ticks(S), Ticks(0), P::Double, false},
        TimelineSegment{Uuid::nil(), kOtherClip, Ticks(S), Ticks(2 * S), Ticks(0), P::Normal,
                        true}},
       std::nullopt,
       {span(0, 10 * S, 0, 10 * S)}},
      {"range within the clip",
       10 * S,
       {},
       std::pair{2 * S, 8 * S},
       {span(0, 6 * S, 2 * S, 8 * S)}},
      {"reversed range is swapped",
       10 * S,
       {},
       std::pair{8 * S, 2 * S},
       {span(0, 6 * S, 2 * S, 8 * S)}},
      {"range outside the clip is clamped",
       10 * S,
       {},
       std::pair{-5 * S, 20 * S},
       {span(0, 10 * S, 0, 10 * S)}},
      {"empty range", 10 * S, {freeze(3 * S, S)}, std::pair{3 * S, 3 * S}, {}},
      {"negative duration is empty", -5 * S, {}, std::nullopt, {}},
      {"negative duration with a range is empty", -5 * S, {freeze(0, S)}, std::pair{-S, 3 * S}, {}},
      {"huge lengths saturate",
       kMax,
       {play(0, kMax, P::Quarter)},
       std::nullopt,
       {span(0, kMax, 0, kMax, P::Quarter)}},
  };
  return cases;
}

TEST(ClipTimeline, ForRangeBuildsSpans) {
  for (const RangeCase& c : range_cases()) {
    const MediaAsset m = clip(c.duration);
    const ClipTimeline t = c.range ? ClipTimeline::for_range(m, c.segments, Ticks(c.range->first),
                                                             Ticks(c.range->second))
                                   : ClipTimeline::full(m, c.segments);
    EXPECT_EQ(t.spans, c.spans) << c.label;
    EXPECT_EQ(t.duration(), c.spans.empty() ? Ticks(0) : c.spans.back().output_end) << c.label;
  }
}

// Spans: source 0–4 s at output 0–4 s, a hold at 4 s over output 4–6 s, source 4–10 s at 6–12 s.
class FrozenTimeline : public testing::Test {
 protected:
  const std::vector<TimelineSegment> segments{freeze(4 * S, 2 * S)};
  const ClipTimeline timeline = ClipTimeline::full(clip(10 * S), segments);
};

TEST_F(FrozenTimeline, SpanAt) {
  const TimelineSpan first = span(0, 4 * S, 0, 4 * S);
  const TimelineSpan held = hold(4 * S, 6 * S, 4 * S);
  const TimelineSpan last = span(6 * S, 12 * S, 4 * S, 10 * S);
  struct Case {
    std::int64_t output;
    TimelineSpan expected;
  };
  for (const Case& c :
       {Case{-S, first}, Case{0, first}, Case{4 * S - 1, first}, Case{4 * S, held},
        Case{6 * S - 1, held}, Case{6 * S, last}, Case{12 * S, last}, Case{kMax, last}}) {
    EXPECT_EQ(timeline.span_at(Ticks(c.output)), c.expected) << c.output;
  }
  EXPECT_EQ(ClipTimeline{}.span_at(Ticks(0)), std::nullopt);
}

TEST_F(FrozenTimeline, OutputAt) {
  struct Case {
    std::int64_t source;
    std::int64_t output;
  };
  // The held source time maps to the start of the hold; past the end maps to the duration.
  for (const Case& c : {Case{-S, 0}, Case{2 * S, 2 * S}, Case{4 * S, 4 * S}, Case{5 * S, 7 * S},
                        Case{10 * S, 12 * S}, Case{11 * S, 12 * S}}) {
    EXPECT_EQ(timeline.output_at(Ticks(c.source)), Ticks(c.output)) << c.source;
  }
}

TEST(ClipTimeline, OutputAtAroundHoldsAndGaps) {
  const MediaAsset m = clip(10 * S);
  const std::vector<TimelineSegment> hold_first{freeze(0, 2 * S)};
  EXPECT_EQ(ClipTimeline::full(m, hold_first).output_at(Ticks(0)), Ticks(0));
  const std::vector<TimelineSegment> gap{play(0, 3 * S), play(5 * S, 10 * S, P::Double)};
  const ClipTimeline t = ClipTimeline::full(m, gap);
  EXPECT_EQ(t.output_at(Ticks(4 * S)), Ticks(3 * S));  // the next played span's start
  EXPECT_EQ(t.output_at(Ticks(7 * S)), Ticks(4 * S));
  EXPECT_EQ(t.output_at(Ticks(20 * S)), t.duration());
  EXPECT_EQ(ClipTimeline{}.output_at(Ticks(S)), Ticks(0));
}

TEST(ClipTimeline, DrawingTimeRunsOnThroughHolds) {
  // Spans: source 0–1 s, a hold at 1 s (output 1–2 s), source 1–4 s, a hold at 4 s (output
  // 5–7 s), source 4–10 s (output 7–13 s).
  const std::vector<TimelineSegment> segments{freeze(4 * S, 2 * S), freeze(S, S)};
  const ClipTimeline timeline = ClipTimeline::full(clip(10 * S), segments);
  struct Case {
    const char* label;
    std::int64_t start;
    std::int64_t duration;
    std::int64_t draw_on;
    bool animated;
    std::int64_t source;
    std::int64_t output;
    std::int64_t expected;
  };
  const Case cases[] = {
      {"half of the hold at the start played", 4 * S, 3 * S, 2 * S, true, 4 * S, 5 * S + S / 2,
       4 * S + S / 2},
      {"whole hold played", 4 * S, 3 * S, 2 * S, true, 4 * S, 7 * S, 6 * S},
      {"after the hold, up to the drawing's end", 4 * S, 3 * S, 2 * S, true, 5 * S, 8 * S, 7 * S},
      {"never past the drawing's end", 4 * S, 2 * S + S / 2, 2 * S, true, 5 * S, 8 * S,
       6 * S + S / 2},
      {"draw-on finished", 4 * S, 3 * S, 2 * S, true, 6 * S, 9 * S, 6 * S},
      {"holds before the drawing's start do not count", 2 * S, 5 * S, 3 * S, true, 4 * S, 6 * S,
       5 * S},
      {"the hold at the drawing's start counts", S, 5 * S, 3 * S, true, S, 2 * S, 2 * S},
      {"draw-on off", 4 * S, 3 * S, 2 * S, false, 4 * S, 6 * S, 4 * S},
  };
  for (const Case& c : cases) {
    Drawing d;
    d.start = Ticks(c.start);
    d.duration = Ticks(c.duration);
    d.style.draw_on_animation = c.animated;
    d.style.draw_on_duration = Ticks(c.draw_on);
    EXPECT_EQ(timeline.drawing_time(d, Ticks(c.source), Ticks(c.output)), Ticks(c.expected))
        << c.label;
  }

  Drawing late;
  late.start = Ticks(kMax - 5);
  late.duration = Ticks(kMax);
  late.style.draw_on_animation = true;
  late.style.draw_on_duration = Ticks(kMax);
  EXPECT_EQ(ClipTimeline{}.drawing_time(late, Ticks(kMax - 3), Ticks(S)), Ticks(kMax - 3));
  EXPECT_EQ(timeline.drawing_time(late, Ticks(kMax - 3), Ticks(kMax)), Ticks(kMax - 3));
}

TEST(TimelineSpan, MapsBothWaysWithinTheSpan) {
  const TimelineSpan doubled = span(10, 10 + 45'000, 0, S + 1, P::Double);
  EXPECT_EQ(doubled.source_at(Ticks(10 + 45'000)), Ticks(S));
  EXPECT_EQ(doubled.source_at(Ticks(10 + 22'500)), Ticks(45'000));
  EXPECT_EQ(doubled.source_at(Ticks(0)), Ticks(0));
  EXPECT_EQ(doubled.output_at(Ticks(S + 1)), Ticks(10 + 45'000));
  EXPECT_EQ(doubled.output_at(Ticks(5 * S)), Ticks(10 + 45'000));
  const TimelineSpan quarter = span(0, 4 * S, 2 * S, 3 * S, P::Quarter);
  EXPECT_EQ(quarter.source_at(Ticks(2 * S)), Ticks(2 * S + S / 2));
  EXPECT_EQ(quarter.output_at(Ticks(2 * S + 1)), Ticks(4));
  EXPECT_EQ(hold(4 * S, 6 * S, 4 * S).source_at(Ticks(5 * S)), Ticks(4 * S));
  // A span made by hand with its ends reversed answers without stopping the program.
  EXPECT_EQ(span(5, 2, 9, 3).output_at(Ticks(0)), Ticks(5));
  EXPECT_EQ(span(5, 2, 9, 3).source_at(Ticks(0)), Ticks(9));
}

// Where a paused playhead sits: the start of the frame shown, mapped back through its span. The
// app's scrub tests cover the spans of a whole timeline; these are the edges.
TEST(ClipTimeline, FrameStartEdges) {
  constexpr FrameRate k25{25, 1};
  constexpr FrameRate kNtsc{30000, 1001};  // 3,003 ticks a frame
  const struct {
    const char* name;
    std::vector<TimelineSpan> spans;
    FrameRate fps;
    std::int64_t duration;
    std::int64_t t;
    std::int64_t expected;
  } cases[] = {
      {"no spans", {}, k25, S, 5'000, 5'000},
      {"before the timeline", {span(0, S, 0, S)}, k25, S, -7, 0},
      // Source frame 1 starts at 3,003, which halves to 1,501.5: the tick after it shows frame 1.
      {"double speed, an odd frame start",
       {span(0, S / 2, 0, S, P::Double)},
       kNtsc,
       S,
       1'600,
       1'502},
      {"a span starting inside frame 2", {span(0, 80'000, 10'000, 90'000)}, k25, S, 500, 0},
      {"the next frame of that span", {span(0, 80'000, 10'000, 90'000)}, k25, S, 1'000, 800},
      {"a hold starting off the frame grid",
       {span(0, 1'000, 0, 1'000), hold(1'000, S, 1'000)},
       k25,
       S,
       2'000,
       1'000},
      {"past a clip end that is not a frame start",
       {span(0, 10'000, 0, 10'000)},
       k25,
       10'000,
       10'000,
       7'200},
  };
  for (const auto& c : cases) {
    const ClipTimeline timeline{c.spans};
    const Ticks at = timeline.frame_start(Ticks(c.t), c.fps, Ticks(c.duration));
    EXPECT_EQ(at, Ticks(c.expected)) << c.name;
    if (c.spans.empty()) continue;
    const TimelineSpan shown = *timeline.span_at(at);
    if (!shown.is_freeze && Ticks::from_frame(shown.source_at(at).frame_at_or_before(c.fps),
                                              c.fps) >= shown.source_start) {
      EXPECT_EQ(shown.source_at(at).frame_at_or_before(c.fps),
                shown.source_at(Ticks(std::max<std::int64_t>(c.t, 0))).frame_at_or_before(c.fps))
          << c.name << ": the frame shown changed";
    }
  }
}

TEST(TimelineSegment, TimelineEnd) {
  struct Case {
    TimelineSegment segment;
    std::int64_t end;
  };
  const Case cases[] = {
      {play(0, S, P::Quarter, 100), 100 + 4 * S},
      {play(0, S, P::Half, 100), 100 + 2 * S},
      {play(0, S + 1, P::Double, 0), 45'000},
      {freeze(S, 2 * S, 7 * S), 9 * S},
      {TimelineSegment{Uuid::nil(), kClip, Ticks(S), Ticks(S), Ticks(3 * S), P::Quarter, true},
       3 * S},
      {play(5 * S, 2 * S, P::Normal, 3 * S), 3 * S},
      {play(0, kMax, P::Quarter, 1), kMax},
      {play(std::numeric_limits<std::int64_t>::min(), kMax, P::Double, 0), kMax / 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.segment.timeline_end(), Ticks(c.end))
        << c.segment.source_start.value << ".." << c.segment.source_end.value;
  }
}

}  // namespace
}  // namespace kestrova::project
