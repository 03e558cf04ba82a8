#include "verify/ball_reports.hpp"

#include "media/text.hpp"
#include "project/atomic_file.hpp"
#include "project/numeric.hpp"

namespace kestrova::app {

namespace json = project::json;
using project::Ticks;

Coverage coverage_of(const project::BallTrack& track, project::FrameRate fps, std::int64_t first,
                     std::int64_t last) {
  Coverage out;
  if (!track.samples.empty()) {
    out.first_seconds = seconds_of(track.samples.front().time);
    out.last_seconds = seconds_of(track.samples.back().time);
  }
  for (std::int64_t frame = first; frame <= last; ++frame) {
    if (track.sample_at(Ticks::from_frame(frame, fps)) == nullptr) {
      out.missing_frames.push_back(frame);
    }
  }
  out.passed = out.missing_frames.empty();
  out.required_frames = last >= first ? static_cast<std::uint64_t>(last - first) + 1 : 0;
  for (const auto& sample : track.samples) {
    const auto status = static_cast<std::size_t>(sample.status);
    if (status < out.statuses.size()) ++out.statuses[status];
  }
  return out;
}

std::optional<RetryRecord> retry_record(const project::BallTrack& legacy,
                                        const project::BallTrack& current, project::FrameRate fps) {
  if (legacy.samples.empty()) return std::nullopt;
  const Ticks legacy_last = legacy.samples.back().time;
  const Ticks next = Ticks::from_frame(project::sat_add(legacy_last.to_frame(fps), 1), fps);
  RetryRecord out;
  out.legacy_last_seconds = seconds_of(legacy_last);
  out.next_frame_seconds = seconds_of(next);
  if (const project::BallSample* s = current.sample_at(next)) out.next_frame_status = s->status;
  if (!current.samples.empty()) out.current_last_seconds = seconds_of(current.samples.back().time);
  return out;
}

json::Value to_json(const ClickReport& report) {
  return json::ObjectBuilder()
      .field("click", report.click)
      .field("frame", report.frame)
      .field("in_seconds", report.in_seconds)
      .field("out_seconds", report.out_seconds)
      .field("elapsed_seconds", report.elapsed_seconds)
      .field("samples", report.samples)
      .field("model", report.model)
      .field("snapped_px", report.snapped_px)
      .field("before", report.before)
      .field("after", report.after);
}

json::Value to_json(const Coverage& coverage) {
  json::Value statuses = json::Value::array();
  for (std::size_t i = 0; i < coverage.statuses.size(); ++i) {
    statuses.push(json::Value::array({project::to_json(static_cast<project::BallStatus>(i)),
                                      json::Value(coverage.statuses[i])}));
  }
  return json::ObjectBuilder()
      .field("first_seconds", coverage.first_seconds)
      .field("last_seconds", coverage.last_seconds)
      .field("missing_frames", coverage.missing_frames)
      .field("passed", coverage.passed)
      .field("required_frames", coverage.required_frames)
      .field("statuses", statuses);
}

json::Value to_json(const RetryRecord& retry) {
  json::Value status;
  if (retry.next_frame_status) status = project::to_json(*retry.next_frame_status);
  return json::ObjectBuilder()
      .field("current_last_seconds", retry.current_last_seconds)
      .field("legacy_last_seconds", retry.legacy_last_seconds)
      .field("next_frame_seconds", retry.next_frame_seconds)
      .field("next_frame_status", status);
}

json::Value to_json(const ClickRunReport& report) {
  return json::ObjectBuilder()
      .field("accuracy_passed", report.accuracy_passed)
      .field("analysis_source", report.analysis_source)
      .field("coverage", report.coverage)
      .field("execution", media::ball::execution_name(report.execution))
      .field("results", report.results)
      .field("retry", report.retry)
      .field("tiles", media::ball::tile_inference_name(report.tiles));
}

json::Value to_json(const WholeVideoReport& report) {
  json::Value checkpoints = json::Value::array();
  for (const auto& [second, status] : report.checkpoints) {
    checkpoints.push(json::Value::array(
        {json::Value(second), status ? project::to_json(*status) : json::Value()}));
  }
  return json::ObjectBuilder()
      .field("against_saved_full_scan", report.against_saved_full_scan)
      .field("analysis_source", report.analysis_source)
      .field("checkpoints", checkpoints)
      .field("cut_seconds", report.cut_seconds)
      .field("elapsed_seconds", report.elapsed_seconds)
      .field("label_accuracy", report.label_accuracy)
      .field("passed", report.passed)
      .field("path_cleanup", report.path_cleanup)
      .field("range_seconds", report.range_seconds)
      .field("samples", report.samples)
      .field("scan", media::ball::scan_mode_name(report.scan));
}

json::Value to_json(const CutReport& report) {
  return json::ObjectBuilder()
      .field("analysis_source", report.analysis_source)
      .field("cut_frames", report.cut_frames)
      .field("cut_seconds", report.cut_seconds)
      .field("frames", report.frames);
}

std::string path_text(const std::filesystem::path& path) {
  return media::utf8_lossy(path.native());
}

std::expected<void, std::string> write_report(const std::filesystem::path& path,
                                              const json::Value& report) {
  const std::string text = json::write(report, {json::Layout::PrettySorted, json::NonFinite::Null});
  if (auto written = project::write_file_atomic(path, text); !written) {
    return std::unexpected("I/O error: " + written.error().describe());
  }
  return {};
}

std::filesystem::path track_dump_path(const std::filesystem::path& report) {
  return std::filesystem::path(report).replace_extension("track.json");
}

}  // namespace kestrova::app
