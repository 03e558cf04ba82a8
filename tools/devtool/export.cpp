// export PROJECT OUTPUT [--clip UUID] [--range START END] [--preset youtube|vertical|square|master]
//        [--codec h264|hevc|prores] [--quality good|high|best] [--fps N/D] [--match-source]
//        [--analysis FILE] [--ffmpeg PATH] [--cancel-after K]
//
// Exports a clip of a project (the active clip by default) over a range of source seconds (the
// whole clip by default). Every progress report is one flushed line "{fraction:.3f} {text}";
// "--cancel-after K" cancels at the first "Encoding frame k / N" with k >= K.
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "export/export.hpp"
#include "media/deps.hpp"
#include "media/text.hpp"
#include "project/atomic_file.hpp"
#include "project/numeric.hpp"
#include "project/storage.hpp"
#include "tools/devtool/cancel.hpp"
#include "tools/devtool/commands.hpp"
#include "tools/devtool/parse.hpp"

namespace kestrova::devtool {

namespace {

using exporter::ExportCodec;
using exporter::ExportPreset;
using exporter::ExportQuality;

struct Options {
  std::string project;
  std::string output;
  std::optional<project::Uuid> clip;
  std::optional<std::pair<double, double>> range;
  ExportPreset preset = ExportPreset::YouTube;
  ExportCodec codec = ExportCodec::H264;
  ExportQuality quality = ExportQuality::High;
  std::optional<project::FrameRate> fps;
  bool match_source = false;
  std::optional<std::string> analysis;
  std::optional<std::string> ffmpeg;
  std::optional<std::uint64_t> cancel_after;
};

template <class E>
std::optional<E> choice(std::string_view v,
                        std::initializer_list<std::pair<std::string_view, E>> names) {
  for (const auto& [name, value] : names) {
    if (name == v) return value;
  }
  return std::nullopt;
}

std::optional<Options> parse(Args args, std::ostream& err) {
  if (args.size() < 2) {
    err << "export: PROJECT and OUTPUT are required\n";
    return std::nullopt;
  }
  Options o;
  o.project = std::string(args[0]);
  o.output = std::string(args[1]);
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (a == "--match-source") {
      o.match_source = true;
      continue;
    }
    const std::size_t needed = a == "--range" ? 2 : 1;
    if (i + needed >= args.size()) {
      err << "export: " << a << " needs a value\n";
      return std::nullopt;
    }
    const std::string_view v = args[++i];
    bool ok = true;
    if (a == "--clip") {
      o.clip = project::Uuid::parse(v);
      ok = o.clip.has_value();
    } else if (a == "--range") {
      const auto start = media::parse_f64(v);
      const auto end = media::parse_f64(args[++i]);
      ok = start && end && std::isfinite(*start) && std::isfinite(*end);
      if (ok) o.range = std::pair(*start, *end);
    } else if (a == "--preset") {
      const auto p = choice<ExportPreset>(v, {{"youtube", ExportPreset::YouTube},
                                              {"vertical", ExportPreset::Vertical},
                                              {"square", ExportPreset::Square},
                                              {"master", ExportPreset::Master}});
      ok = p.has_value();
      if (ok) o.preset = *p;
    } else if (a == "--codec") {
      const auto c = choice<ExportCodec>(v, {{"h264", ExportCodec::H264},
                                             {"hevc", ExportCodec::Hevc},
                                             {"prores", ExportCodec::ProRes}});
      ok = c.has_value();
      if (ok) o.codec = *c;
    } else if (a == "--quality") {
      const auto q = choice<ExportQuality>(v, {{"good", ExportQuality::Good},
                                               {"high", ExportQuality::High},
                                               {"best", ExportQuality::Best}});
      ok = q.has_value();
      if (ok) o.quality = *q;
    } else if (a == "--fps") {
      o.fps = project::FrameRate::parse_rational(v);
      ok = o.fps.has_value();
    } else if (a == "--analysis") {
      o.analysis = std::string(v);
    } else if (a == "--ffmpeg") {
      o.ffmpeg = std::string(v);
    } else if (a == "--cancel-after") {
      o.cancel_after = parse_number<std::uint64_t>(v);
      ok = o.cancel_after.has_value();
    } else {
      err << "export: unknown option " << a << '\n';
      return std::nullopt;
    }
    if (!ok) {
      err << "export: bad value for " << a << ": " << v << '\n';
      return std::nullopt;
    }
  }
  return o;
}

project::Ticks ticks_of_seconds(double seconds) {
  return project::Ticks(project::round_saturating<std::int64_t>(
      seconds * static_cast<double>(project::Ticks::kPerSecond)));
}

template <class T, class Of>
std::vector<T> of_clip(const std::vector<T>& all, const project::Uuid& clip, Of of) {
  std::vector<T> out;
  for (const auto& item : all) {
    if (of(item) == clip) out.push_back(item);
  }
  return out;
}

}  // namespace

int run_export(Args args, std::ostream& out, std::ostream& err) {
  const auto options = parse(args, err);
  if (!options) return 2;
  auto opened = project::ProjectFolder::load(options->project);
  if (!opened) {
    err << "export: " << opened.error().text() << '\n';
    return 1;
  }
  const auto& doc = opened->project;
  const project::MediaAsset* clip =
      options->clip ? doc.clip_by_id(*options->clip) : doc.active_clip();
  if (clip == nullptr) {
    err << "export: no such clip in the project\n";
    return 1;
  }

  exporter::ExportRequest request;
  request.clip = *clip;
  request.project_folder = opened->folder;
  request.segments = doc.timeline;
  request.drawings = of_clip(doc.drawings, clip->id, [](const auto& d) { return d.clip_id; });
  request.ball_tracks = of_clip(doc.ball_tracks, clip->id, [](const auto& t) { return t.clip_id; });
  request.explain_events =
      of_clip(doc.explain_events, clip->id, [](const auto& e) { return e.clip; });
  if (options->analysis) {
    auto text = project::read_file(*options->analysis);
    if (!text) {
      err << "export: " << text.error().describe() << '\n';
      return 1;
    }
    auto analysis = project::read_analysis(*text);
    if (!analysis) {
      err << "export: " << *options->analysis << " is not an Explain analysis\n";
      return 1;
    }
    request.explain_analysis =
        std::make_shared<const project::ExplainAnalysis>(std::move(*analysis));
  }
  request.output = options->output;
  request.range = options->range ? project::TimeRange{ticks_of_seconds(options->range->first),
                                                      ticks_of_seconds(options->range->second)}
                                 : project::TimeRange{project::Ticks(0), clip->duration};
  request.fps = options->fps;
  request.match_source_resolution = options->match_source;
  request.codec = options->codec;
  request.quality = options->quality;
  request.preset = options->preset;
  const std::string ffmpeg =
      options->ffmpeg ? *options->ffmpeg : media::DepsStatus::detect().ffmpeg_path();

  std::atomic<bool>& cancel = cancel_flag();
  constexpr std::string_view kEncoding = "Encoding frame ";
  auto exported =
      exporter::export_clip(ffmpeg, request, cancel, [&](std::string_view text, float fraction) {
        out << fmt::format("{:.3f} {}", fraction, text) << std::endl;
        if (options->cancel_after && text.starts_with(kEncoding)) {
          const auto rest = text.substr(kEncoding.size());
          const auto k = parse_number<std::uint64_t>(rest.substr(0, rest.find(' ')));
          if (k && *k >= *options->cancel_after) cancel = true;
        }
      });
  if (!exported) {
    err << exported.error().text() << '\n';
    return 1;
  }
  return 0;
}

}  // namespace kestrova::devtool
