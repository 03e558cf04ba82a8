#include "app/jobs/explain_export.hpp"

#include <algorithm>
#include <exception>
#include <limits>
#include <set>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "media/ball/explain.hpp"
#include "media/ball/people_cache.hpp"
#include "project/numeric.hpp"
#include "project/timeline.hpp"

namespace kestrova::app::explain_export {

using exporter::ExportError;
using media::MediaError;
using project::Ticks;

namespace {

// A freeze is prepared while its held frame lies up to this much before the range.
constexpr Ticks kFreezeLead{27'000};

bool switched_off(const project::ExplainKind& kind) {
  const auto* enabled = std::get_if<project::ExplainKind::Enabled>(&kind.value);
  return enabled != nullptr && !enabled->on;
}

bool needs_people(const project::ExplainKind& kind) {
  return !std::holds_alternative<project::ExplainKind::Fix>(kind.value) &&
         !std::holds_alternative<project::ExplainKind::Kit>(kind.value) && !switched_off(kind);
}

ExportError media_failure(const MediaError& error) {
  if (error.is_cancelled()) return {ExportError::Kind::Cancelled, {}};
  return {ExportError::Kind::Media, error.text()};
}

void send_progress(media::Sender<ExportMsg>& tx, std::string text) {
  (void)tx.send({ExportMsg::Progress{std::move(text), 0.0f}});
}

// [start, end) of a shot: from its start to the start of the frame after its last one.
project::TimeRange shot_range(const project::ExplainShot& shot) {
  const std::int64_t first = shot.start.to_frame(shot.fps);
  const auto count = static_cast<std::int64_t>(
      std::min<std::uint64_t>(shot.frame_count, std::numeric_limits<std::int64_t>::max()));
  const Ticks end = Ticks::from_frame(project::sat_add(first, count), shot.fps);
  return {std::min(shot.start, end), std::max(shot.start, end)};
}

bool covered(const std::vector<project::TimeRange>& ranges, Ticks t) {
  return std::any_of(ranges.begin(), ranges.end(),
                     [t](const project::TimeRange& r) { return r.start <= t && t < r.end; });
}

}  // namespace

PeopleSource real_people_source() {
  PeopleSource source;
  source.load_cached = media::ball::load_cached;
  source.assets = []() -> std::expected<BundledAssets, MediaError> {
    auto exe = running_executable();
    if (!exe) return std::unexpected(exe.error());
    return bundled_assets(*exe);
  };
  source.scan = media::ball::scan_shot;
  return source;
}

std::vector<Ticks> preparation_times(const exporter::ExportRequest& request) {
  const auto timeline = project::ClipTimeline::full(request.clip, request.segments);
  std::set<Ticks> times;
  for (const project::TimelineSpan& span : timeline.spans) {
    if (!span.is_freeze) continue;
    const bool off_at_start = std::any_of(
        request.explain_events.begin(), request.explain_events.end(),
        [&](const project::ExplainEvent& e) {
          return e.stop == span.output_start && e.at == span.output_start && switched_off(e.kind);
        });
    if (off_at_start) continue;
    const Ticks s = span.source_start;
    if (s < request.range.end && !(s + kFreezeLead < request.range.start)) times.insert(s);
  }
  for (const project::ExplainEvent& event : request.explain_events) {
    if (!needs_people(event.kind)) continue;
    const auto span = timeline.span_at(event.stop);
    if (!span) continue;
    const Ticks s = span->source_at(event.stop);
    if (s < request.range.end) times.insert(s);
  }
  return {times.begin(), times.end()};
}

namespace {

std::expected<void, ExportError> prepare_times(exporter::ExportRequest& request,
                                               const std::string& ffmpeg,
                                               const std::atomic<bool>& cancel,
                                               media::Sender<ExportMsg>& tx,
                                               const PeopleSource& source) {
  const std::vector<Ticks> times = preparation_times(request);
  if (times.empty()) return {};
  project::ExplainAnalysis merged;
  if (auto earlier = std::exchange(request.explain_analysis, nullptr)) merged = *earlier;
  std::vector<project::TimeRange> done;
  std::optional<std::vector<project::PitchShot>> saved;
  // The people cache is named after the model the scan runs, so the model is found first.
  auto assets = source.assets();
  if (!assets) return std::unexpected(media_failure(assets.error()));
  for (const Ticks t : times) {
    if (cancel.load()) return std::unexpected(ExportError{ExportError::Kind::Cancelled, {}});
    if (covered(done, t)) continue;
    auto cached =
        source.load_cached(request.project_folder, request.clip, assets->model, t, cancel);
    if (!cached) return std::unexpected(media_failure(cached.error()));
    std::optional<project::ExplainAnalysis> analysis = std::move(*cached);
    if (!analysis) {
      const std::string at = t.format_mm_ss();
      send_progress(tx, fmt::format("Preparing players at {}", at));
      if (!saved) saved = media::ball::explain::saved_shots(request.ball_tracks, request.clip.id);
      media::ball::PeopleScanRequest scan;
      scan.project = request.project_folder;
      scan.media = request.clip;
      scan.ffmpeg = ffmpeg;
      scan.model = assets->model;
      scan.runtime_library = assets->runtime;
      scan.saved_shots = *saved;
      scan.time = t;
      auto scanned = source.scan(scan, cancel, [&](media::ball::PeopleUpdate update) {
        if (const auto* p = std::get_if<media::ball::PeopleUpdate::Progress>(&update.value)) {
          send_progress(tx, fmt::format("Preparing players at {} · {} frames", at, p->frames));
        }
      });
      if (!scanned) return std::unexpected(media_failure(scanned.error()));
      analysis = std::move(*scanned);
    }
    if (analysis->kits) merged.kits = analysis->kits;
    for (project::ExplainShot& shot : analysis->shots) {
      done.push_back(shot_range(shot));
      merged.upsert_shot(std::move(shot));
    }
  }
  request.explain_analysis = std::make_shared<const project::ExplainAnalysis>(std::move(merged));
  return {};
}

}  // namespace

std::expected<void, ExportError> prepare(exporter::ExportRequest& request,
                                         const std::string& ffmpeg, const std::atomic<bool>& cancel,
                                         media::Sender<ExportMsg>& tx, const PeopleSource& source) {
  // It runs on the export thread: an allocation failure ends the export, not the program.
  try {
    return prepare_times(request, ffmpeg, cancel, tx, source);
  } catch (const std::exception& e) {
    request.explain_analysis.reset();
    return std::unexpected(ExportError{ExportError::Kind::Media, e.what()});
  }
}

}  // namespace kestrova::app::explain_export
