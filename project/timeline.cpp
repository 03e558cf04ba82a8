#include "project/timeline.hpp"

#include <algorithm>
#include <array>

#include "project/numeric.hpp"

namespace kestrova::project {

namespace {

constexpr std::array<std::string_view, 4> kSpeedNames{"Quarter", "Half", "Normal", "Double"};

Ticks scale(Ticks length, std::int64_t mul, std::int64_t div) {
  return Ticks(sat_narrow(static_cast<i128>(length.value) * mul / div));
}

// Unlike Ticks::clamp this never stops the program; a reversed range yields lo.
Ticks keep_within(Ticks t, Ticks lo, Ticks hi) {
  return std::max(lo, std::min(t, hi));
}

}  // namespace

SpeedFactor speed_factor(PlaybackSpeed speed) {
  switch (speed) {
    case PlaybackSpeed::Quarter:
      return {4, 1};
    case PlaybackSpeed::Half:
      return {2, 1};
    case PlaybackSpeed::Normal:
      return {1, 1};
    case PlaybackSpeed::Double:
      return {1, 2};
  }
  return {1, 1};
}

Ticks scale_to_output(Ticks source_length, PlaybackSpeed speed) {
  const auto f = speed_factor(speed);
  return scale(source_length, f.mul, f.div);
}

Ticks scale_to_source(Ticks output_length, PlaybackSpeed speed) {
  const auto f = speed_factor(speed);
  return scale(output_length, f.div, f.mul);
}

std::string_view name_of(PlaybackSpeed speed) {
  return kSpeedNames.at(static_cast<std::size_t>(speed));
}

json::Status from_json(const json::Value& v, PlaybackSpeed& out) {
  return json::read_unit_enum(v, out, kSpeedNames, "PlaybackSpeed");
}

json::Value to_json(PlaybackSpeed speed) {
  return json::write_unit_enum(speed, kSpeedNames);
}

// ---------------------------------------------------------------------------------------------
// Segments

Ticks TimelineSegment::timeline_end() const {
  Ticks length = std::max(Ticks(0), source_end - source_start);
  if (!is_freeze) length = scale_to_output(length, speed);
  return timeline_start + length;
}

json::Status from_json(const json::Value& v, TimelineSegment& out) {
  TimelineSegment s;
  json::Fields f(
      v, "TimelineSegment",
      {"id", "clip_id", "source_start", "source_end", "timeline_start", "speed", "is_freeze"});
  f.req("id", s.id)
      .req("clip_id", s.clip_id)
      .req("source_start", s.source_start)
      .req("source_end", s.source_end)
      .req("timeline_start", s.timeline_start)
      .req("speed", s.speed)
      .req("is_freeze", s.is_freeze);
  if (!f.ok()) return f.status();
  out = s;
  return {};
}

json::Value to_json(const TimelineSegment& s) {
  return json::ObjectBuilder()
      .field("id", s.id)
      .field("clip_id", s.clip_id)
      .field("source_start", s.source_start)
      .field("source_end", s.source_end)
      .field("timeline_start", s.timeline_start)
      .field("speed", s.speed)
      .field("is_freeze", s.is_freeze);
}

// ---------------------------------------------------------------------------------------------
// Spans

Ticks TimelineSpan::output_at(Ticks source) const {
  const Ticks t = output_start + scale_to_output(source - source_start, speed);
  return keep_within(t, output_start, output_end);
}

Ticks TimelineSpan::source_at(Ticks output) const {
  const Ticks t = source_start + scale_to_source(output - output_start, speed);
  return keep_within(t, source_start, source_end);
}

// ---------------------------------------------------------------------------------------------
// Timeline

ClipTimeline ClipTimeline::for_range(const MediaAsset& clip,
                                     std::span<const TimelineSegment> segments, Ticks from,
                                     Ticks to) {
  // A negative duration (only a damaged file has one) leaves an empty range.
  const Ticks upper = std::max(clip.duration, Ticks(0));
  Ticks start = from.clamp(Ticks(0), upper);
  Ticks end = to.clamp(Ticks(0), upper);
  if (end < start) std::swap(start, end);

  std::vector<TimelineSegment> normals;
  std::vector<TimelineSegment> freezes;
  for (const auto& s : segments) {
    if (s.clip_id != clip.id) continue;
    (s.is_freeze ? freezes : normals).push_back(s);
  }
  if (normals.empty()) {
    normals.push_back(TimelineSegment{.id = Uuid::nil(),
                                      .clip_id = clip.id,
                                      .source_start = Ticks(0),
                                      .source_end = clip.duration,
                                      .timeline_start = Ticks(0),
                                      .speed = PlaybackSpeed::Normal,
                                      .is_freeze = false});
  }
  const auto by_source_start = [](const TimelineSegment& a, const TimelineSegment& b) {
    return a.source_start < b.source_start;
  };
  std::stable_sort(normals.begin(), normals.end(), by_source_start);
  std::stable_sort(freezes.begin(), freezes.end(), by_source_start);

  ClipTimeline timeline;
  Ticks output_end(0);
  const auto append = [&](Ticks length, Ticks src_start, Ticks src_end, PlaybackSpeed speed,
                          bool is_freeze) {
    const Ticks next = output_end + length;
    timeline.spans.push_back({output_end, next, src_start, src_end, speed, is_freeze});
    output_end = next;
  };

  Ticks cursor = start;
  for (const auto& normal : normals) {
    const Ticks piece_start = std::max(normal.source_start, cursor);
    const Ticks piece_end = std::min(normal.source_end, end);
    if (piece_start >= piece_end) continue;
    Ticks u = piece_start;
    for (const auto& freeze : freezes) {
      const Ticks f = freeze.source_start;
      if (f < piece_start || f >= piece_end) continue;
      const Ticks played = scale_to_output(f - u, normal.speed);
      if (played > Ticks(0)) append(played, u, f, normal.speed, false);
      const Ticks hold = std::max(Ticks(0), freeze.source_end - freeze.source_start);
      if (hold > Ticks(0)) append(hold, f, f, PlaybackSpeed::Normal, true);
      u = f;
    }
    const Ticks rest = scale_to_output(piece_end - u, normal.speed);
    if (rest > Ticks(0)) append(rest, u, piece_end, normal.speed, false);
    cursor = piece_end;
  }
  return timeline;
}

ClipTimeline ClipTimeline::full(const MediaAsset& clip, std::span<const TimelineSegment> segments) {
  return for_range(clip, segments, std::min(Ticks(0), clip.duration),
                   std::max(Ticks(0), clip.duration));
}

Ticks ClipTimeline::duration() const {
  return spans.empty() ? Ticks(0) : spans.back().output_end;
}

std::optional<TimelineSpan> ClipTimeline::span_at(Ticks output) const {
  if (spans.empty()) return std::nullopt;
  const auto it =
      std::upper_bound(spans.begin(), spans.end(), output,
                       [](Ticks t, const TimelineSpan& span) { return t < span.output_end; });
  return it == spans.end() ? spans.back() : *it;
}

Ticks ClipTimeline::output_at(Ticks source) const {
  for (const auto& span : spans) {
    if (span.source_end >= source) return span.output_at(source);
  }
  return duration();
}

Ticks ClipTimeline::frame_start(Ticks t, FrameRate fps, Ticks clip_duration) const {
  if (spans.empty()) return t;
  t = keep_within(t, Ticks(0), duration());
  const TimelineSpan span = *span_at(t);
  if (span.is_freeze) {
    return std::max(Ticks::from_frame(t.frame_at_or_before(fps), fps), span.output_start);
  }
  const std::int64_t last =
      std::max<std::int64_t>(0, (clip_duration - Ticks(1)).frame_at_or_before(fps));
  const std::int64_t frame =
      std::clamp<std::int64_t>(span.source_at(t).frame_at_or_before(fps), 0, last);
  const Ticks start = Ticks::from_frame(frame, fps);
  if (start <= span.source_start) return span.output_start;
  Ticks out = span.output_at(start);
  // Scaling truncates: at double speed an odd source offset maps to the tick before the frame.
  if (span.source_at(out) < start && out < span.output_end) out = out + Ticks(1);
  return out;
}

Ticks ClipTimeline::drawing_time(const Drawing& drawing, Ticks s, Ticks o) const {
  if (!drawing.style.draw_on_animation) return s;
  if (s >= drawing.start + drawing.style.draw_on_duration) return s;
  Ticks held(0);
  for (const auto& span : spans) {
    if (span.output_start >= o) break;
    if (span.is_freeze && span.source_start >= drawing.start) {
      held += std::min(o, span.output_end) - span.output_start;
    }
  }
  return std::min(drawing.start + drawing.duration, s + held);
}

}  // namespace kestrova::project
