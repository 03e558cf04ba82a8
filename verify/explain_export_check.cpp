#include "verify/explain_export_check.hpp"

#include "app/jobs/ball_job.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "app/kestrova_app.hpp"
#include "media/ball/people_cache.hpp"
#include "media/decoder.hpp"
#include "project/json.hpp"
#include "render/explain.hpp"
#include "verify/ball_reports.hpp"
#include "verify/explain_verification.hpp"

namespace kestrova::app::explain_verification::export_check {

namespace fs = std::filesystem;
namespace json = project::json;
using project::Ticks;

namespace {

constexpr int kRingThreshold = 32;
constexpr std::uint64_t kMinimumRingPixels = 100;

using SteadyClock = std::chrono::steady_clock;

double seconds_since(SteadyClock::time_point start) {
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// One RGBA frame of a video at the clip's rate and size.
std::expected<std::vector<std::uint8_t>, std::string> decode_frame(const std::string& ffmpeg,
                                                                   const fs::path& video,
                                                                   const project::MediaAsset& clip,
                                                                   std::int64_t frame) {
  auto reader = media::SequentialFrameReader::open(
      ffmpeg, video, clip.fps, static_cast<std::uint64_t>(std::max<std::int64_t>(frame, 0)), 1,
      clip.width, clip.height);
  if (!reader) return std::unexpected(reader.error().text());
  std::vector<std::uint8_t> pixels;
  if (!reader->next_frame(pixels))
    return std::unexpected(std::string("Unable to decode test picture"));
  return pixels;
}

}  // namespace

project::TimeRange export_range(Ticks stop, project::FrameRate fps, Ticks duration) {
  const Ticks one = Ticks::from_frame(1, fps);
  Ticks s = stop - one;
  if (s < Ticks(0)) s = Ticks(0);
  Ticks e = stop + one;
  if (e > duration) e = duration;
  return {std::min(s, e), std::max(s, e)};
}

bool RingComparison::passes() const {
  return inspected >= kMinimumRingPixels && preview_error < plain_error;
}

RingComparison compare_rings(std::span<const std::uint8_t> plain,
                             std::span<const std::uint8_t> preview,
                             std::span<const std::uint8_t> encoded) {
  RingComparison out;
  const std::size_t pixels = std::min({plain.size(), preview.size(), encoded.size()}) / 4;
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::size_t p = i * 4;
    bool ring = false;
    for (std::size_t c = 0; c < 3; ++c) {
      ring = ring || std::abs(int(plain[p + c]) - int(preview[p + c])) >= kRingThreshold;
    }
    if (!ring) continue;
    ++out.inspected;
    for (std::size_t c = 0; c < 3; ++c) {
      out.preview_error +=
          static_cast<std::uint64_t>(std::abs(int(preview[p + c]) - int(encoded[p + c])));
      out.plain_error +=
          static_cast<std::uint64_t>(std::abs(int(plain[p + c]) - int(encoded[p + c])));
    }
  }
  return out;
}

std::expected<void, std::string> verify(KestrovaApp& app, const project::MediaAsset& clip,
                                        Ticks stop, const fs::path& output,
                                        render::Compositor& compositor, std::ostream& out,
                                        const std::atomic<bool>& stopped) {
  if (!app.project.ball_tracks.empty() || !app.project.explain_events.empty()) {
    return std::unexpected(std::string("Expected a no-ball project with an untouched freeze."));
  }
  const project::ClipTimeline timeline = app.clip_timeline;
  const auto freeze = std::find_if(timeline.spans.begin(), timeline.spans.end(),
                                   [&](const project::TimelineSpan& span) {
                                     return span.is_freeze && span.source_start == stop;
                                   });
  if (freeze == timeline.spans.end()) {
    return std::unexpected(std::string("Expected a saved freeze at the test time"));
  }
  const Ticks freeze_output = freeze->output_start;
  const project::TimeRange range = export_range(stop, clip.fps, clip.duration);
  const std::int64_t freeze_frame =
      (freeze_output - timeline.output_at(range.start)).to_frame(clip.fps);

  auto exe = running_executable();
  if (!exe) return std::unexpected(exe.error().text());
  auto assets = bundled_assets(*exe);
  if (!assets) return std::unexpected(assets.error().text());
  auto before = media::ball::load_cached(app.folder, clip, assets->model, stop, stopped);
  if (!before) return std::unexpected(before.error().text());
  const bool cached_before = before->has_value();

  const fs::path video = output / (cached_before ? "cached.mp4" : "cold.mp4");
  ExportChoice choice;
  choice.output = video;
  choice.range = range;
  choice.match_source_resolution = true;
  choice.codec = exporter::ExportCodec::H264;
  choice.quality = exporter::ExportQuality::High;
  choice.preset = exporter::ExportPreset::YouTube;
  app.start_export(choice);
  const auto started = SteadyClock::now();
  while (app.export_sheet.exporting) {
    if (stopped.load()) {
      // The export's thread ends its encoder; the caller waits for it.
      app.start_export(ExportCancel{});
      return std::unexpected(std::string(kStopped));
    }
    app.poll_background_jobs();
    if (!app.export_sheet.exporting) break;
    if (SteadyClock::now() - started > kExportLimit) {
      app.start_export(ExportCancel{});
      return std::unexpected(std::string("Export timed out"));
    }
    tick();
  }
  if (app.export_sheet.last_exported != video) {
    return std::unexpected(app.export_sheet.error.value_or("Export did not finish"));
  }
  const double seconds = seconds_since(started);
  if (stopped.load()) return std::unexpected(std::string(kStopped));

  auto after = media::ball::load_cached(app.folder, clip, assets->model, stop, stopped);
  if (!after) return std::unexpected(after.error().text());
  if (!after->has_value()) return std::unexpected(std::string("No completed shot after export"));
  const auto frame = render::replay_frame(clip, **after, {}, timeline, freeze_output, stop, {});
  if (!frame) return std::unexpected(std::string("Missing automatic freeze overlay"));
  if (frame->shapes.empty()) return std::unexpected(std::string("Freeze has no measured rings"));

  const std::string ffmpeg = app.deps.ffmpeg_path();
  auto plain_video =
      decode_frame(ffmpeg, app.folder.resolve_rel(clip.analysis_path.value_or(clip.original_path)),
                   clip, stop.to_frame(clip.fps));
  if (!plain_video) return std::unexpected(plain_video.error());
  auto encoded = decode_frame(ffmpeg, video, clip, freeze_frame);
  if (!encoded) return std::unexpected(encoded.error());

  render::RenderScene scene;
  scene.video =
      render::VideoFrameRef{*plain_video, 0, clip.width, clip.height, media::PixelFormat::Rgba8};
  scene.output_aspect = app.project.output_aspect;
  auto plain = compositor.render_to_rgba(scene, clip.width, clip.height);
  if (!plain) return std::unexpected(plain.error().display());
  scene.explain = &*frame;
  auto preview = compositor.render_to_rgba(scene, clip.width, clip.height);
  if (!preview) return std::unexpected(preview.error().display());

  const RingComparison compared = compare_rings(*plain, *preview, *encoded);
  if (!compared.passes())
    return std::unexpected(std::string("Encoded freeze is missing its rings"));

  const double inspected = static_cast<double>(compared.inspected);
  json::Value report = json::ObjectBuilder()
                           .field("cached_before_export", cached_before)
                           .field("inspected_ring_pixels", compared.inspected)
                           .field("rgb_error_to_plain_video",
                                  static_cast<double>(compared.plain_error) / (3.0 * inspected))
                           .field("rgb_error_to_preview",
                                  static_cast<double>(compared.preview_error) / (3.0 * inspected))
                           .field("rings", static_cast<std::uint64_t>(frame->shapes.size()))
                           .field("seconds", seconds);
  if (stopped.load()) return std::unexpected(std::string(kStopped));
  out << json::write(report, {json::Layout::Compact, json::NonFinite::Null}) << "\n";
  fs::path report_path = video;
  report_path.replace_extension("json");
  return write_report(report_path, report);
}

}  // namespace kestrova::app::explain_verification::export_check
