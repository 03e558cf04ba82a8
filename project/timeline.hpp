// The clip timeline: timeline segments (the stored edits of how a clip plays) and the spans built
// from them, which map output time to a clip's source time and back.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "project/json.hpp"
#include "project/model.hpp"
#include "project/time.hpp"
#include "project/uuid.hpp"

namespace kestrova::project {

// Output length of a piece = source length × mul ÷ div.
enum class PlaybackSpeed : std::uint8_t { Quarter, Half, Normal, Double };

struct SpeedFactor {
  std::int64_t mul = 1;
  std::int64_t div = 1;
};
SpeedFactor speed_factor(PlaybackSpeed speed);
// L × M ÷ D and L × D ÷ M: exact products, quotients truncated toward zero, results saturating.
Ticks scale_to_output(Ticks source_length, PlaybackSpeed speed);
Ticks scale_to_source(Ticks output_length, PlaybackSpeed speed);

std::string_view name_of(PlaybackSpeed speed);
json::Status from_json(const json::Value& v, PlaybackSpeed& out);
json::Value to_json(PlaybackSpeed speed);

// One stored edit of a clip's playback: a normal piece at a speed, or a freeze that holds the frame
// at source_start for source_end − source_start ticks of output.
struct TimelineSegment {
  Uuid id;
  Uuid clip_id;
  Ticks source_start;
  Ticks source_end;
  Ticks timeline_start;  // output start as recorded by the edit that made it; the sort key
  PlaybackSpeed speed = PlaybackSpeed::Normal;
  bool is_freeze = false;

  bool operator==(const TimelineSegment&) const = default;

  // timeline_start plus the output length (a negative source length counts as 0).
  Ticks timeline_end() const;
};

json::Status from_json(const json::Value& v, TimelineSegment& out);
json::Value to_json(const TimelineSegment& s);

// Output [output_start, output_end] played from source [source_start, source_end]. A hold has
// source_start == source_end, speed Normal and is_freeze set.
struct TimelineSpan {
  Ticks output_start;
  Ticks output_end;
  Ticks source_start;
  Ticks source_end;
  PlaybackSpeed speed = PlaybackSpeed::Normal;
  bool is_freeze = false;

  bool operator==(const TimelineSpan&) const = default;

  // Output time of a source time, kept within the span.
  Ticks output_at(Ticks source) const;
  // Source time shown at an output time, kept within the span.
  Ticks source_at(Ticks output) const;
};

// The spans of one clip in output order: contiguous from output 0, none empty; possibly none.
struct ClipTimeline {
  std::vector<TimelineSpan> spans;

  bool operator==(const ClipTimeline&) const = default;

  // The timeline of `clip` over source [from, to] (each kept within the clip, swapped when
  // reversed), built from those of `segments` that belong to the clip.
  static ClipTimeline for_range(const MediaAsset& clip, std::span<const TimelineSegment> segments,
                                Ticks from, Ticks to);
  static ClipTimeline full(const MediaAsset& clip, std::span<const TimelineSegment> segments);

  // Output end of the last span; 0 without spans.
  Ticks duration() const;
  // The span playing at an output time: at a boundary the later one, past the end the last one,
  // before 0 the first one.
  std::optional<TimelineSpan> span_at(Ticks output) const;
  // Output time at which a source time is shown; duration() after the last span.
  Ticks output_at(Ticks source) const;
  // Where a paused playhead sits for output time t (kept within the timeline): on a played span,
  // the output time at which the source frame shown at t starts (frames at `fps`, at most the
  // last frame that starts before `clip_duration`), mapped back through the span, or the span's
  // start when that frame began before it; on a hold, the start of the output frame t lies in, not
  // before the hold. t itself without spans.
  Ticks frame_start(Ticks t, FrameRate fps, Ticks clip_duration) const;
  // The time at which a drawing is evaluated when source time s shows at output time o: while
  // its draw-on runs, s moves on by the holds played since the drawing's start, but never past
  // its end.
  Ticks drawing_time(const Drawing& drawing, Ticks s, Ticks o) const;
};

}  // namespace kestrova::project
