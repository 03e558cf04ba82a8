// people-scan PROJECT SECONDS [--clip UUID] [--out FILE] [--with-frame] [--cancel-after N]
//             [--model PATH] [--runtime PATH]
//
// Scans the people of the shot around a time of a clip (the active clip by default) through the
// project's people cache and prints one line per update, flushed: "partial FIRST COUNT PLAYERS"
// or "progress N", then "final FIRST COUNT PLAYERS" (the shot's first frame, its frame count and
// its players).
#include <atomic>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>

#include "media/ball/explain.hpp"
#include "media/ball/people.hpp"
#include "media/deps.hpp"
#include "project/atomic_file.hpp"
#include "project/explain_tracks.hpp"
#include "project/numeric.hpp"
#include "project/storage.hpp"
#include "tools/devtool/commands.hpp"

#ifndef KESTROVA_DEVTOOL_MODEL
#define KESTROVA_DEVTOOL_MODEL "yolox_s.onnx"
#endif

namespace kestrova::devtool {

namespace {

namespace ball = media::ball;

struct Options {
  std::string_view project;
  double seconds = 0.0;
  std::optional<project::Uuid> clip;
  std::optional<std::string> out;
  bool with_frame = false;
  std::optional<std::uint64_t> cancel_after;
  std::string model = KESTROVA_DEVTOOL_MODEL;
  std::optional<std::string> runtime;
};

template <class T>
bool parse_number(std::string_view text, T& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

std::optional<Options> parse(Args args, std::ostream& err) {
  Options o;
  if (args.size() < 2) {
    err << "people-scan: PROJECT and SECONDS are required\n";
    return std::nullopt;
  }
  o.project = args[0];
  if (!parse_number(args[1], o.seconds) || !std::isfinite(o.seconds)) {
    err << "people-scan: SECONDS must be a number: " << args[1] << '\n';
    return std::nullopt;
  }
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (a == "--with-frame") {
      o.with_frame = true;
      continue;
    }
    if (i + 1 >= args.size()) {
      err << "people-scan: " << a << " needs a value\n";
      return std::nullopt;
    }
    const std::string_view v = args[++i];
    if (a == "--clip") {
      o.clip = project::Uuid::parse(v);
      if (!o.clip) {
        err << "people-scan: not a clip id: " << v << '\n';
        return std::nullopt;
      }
    } else if (a == "--out") {
      o.out = std::string(v);
    } else if (a == "--cancel-after") {
      std::uint64_t n = 0;
      if (!parse_number(v, n)) {
        err << "people-scan: --cancel-after needs a count: " << v << '\n';
        return std::nullopt;
      }
      o.cancel_after = n;
    } else if (a == "--model") {
      o.model = std::string(v);
    } else if (a == "--runtime") {
      o.runtime = std::string(v);
    } else {
      err << "people-scan: unknown option " << a << '\n';
      return std::nullopt;
    }
  }
  return o;
}

void print_shot(std::ostream& out, std::string_view word, const project::ExplainAnalysis& a) {
  out << word;
  if (a.shots.empty()) {
    out << " 0 0 0";
  } else {
    const auto& shot = a.shots.front();
    out << ' ' << shot.start.to_frame(shot.fps) << ' ' << shot.frame_count << ' '
        << shot.tracks.size();
  }
  out << std::endl;
}

}  // namespace

int run_people_scan(Args args, std::ostream& out, std::ostream& err) {
  const auto options = parse(args, err);
  if (!options) return 1;
  auto opened = project::ProjectFolder::load(std::string(options->project));
  if (!opened) {
    err << "people-scan: " << opened.error().text() << '\n';
    return 1;
  }
  const auto& doc = opened->project;
  const auto clip_id = options->clip ? options->clip : doc.active_clip_id;
  const project::MediaAsset* clip = nullptr;
  for (const auto& m : doc.media) {
    if (clip_id && m.id == *clip_id) clip = &m;
  }
  if (clip == nullptr) {
    err << "people-scan: the project has no such clip\n";
    return 1;
  }

  ball::PeopleScanRequest request;
  request.project = opened->folder;
  request.media = *clip;
  request.ffmpeg = media::DepsStatus::detect().ffmpeg_path();
  request.model = options->model;
  request.saved_shots = ball::explain::saved_shots(doc.ball_tracks, clip->id);
  request.runtime_library = options->runtime;
  if (!request.runtime_library) {
#ifdef KESTROVA_DEVTOOL_ORT_LIBRARY
    request.runtime_library = std::filesystem::path(KESTROVA_DEVTOOL_ORT_LIBRARY);
#endif
  }
  request.time = project::Ticks(project::round_saturating<std::int64_t>(
      options->seconds * static_cast<double>(project::Ticks::kPerSecond)));

  if (options->with_frame) {
    const auto pivot = std::max<std::int64_t>(request.time.to_frame(clip->fps), 0);
    auto reader = ball::people_reader(request, pivot, 1);
    std::vector<std::uint8_t> bytes;
    if (!reader || !reader->next_frame(bytes)) {
      err << "people-scan: "
          << (reader ? std::string("Could not read the requested player video frame")
                     : reader.error().text())
          << '\n';
      return 1;
    }
    request.frame = std::move(bytes);
  }

  std::atomic<bool> cancel{options->cancel_after == 0u};
  std::uint64_t updates = 0;
  auto analysis = ball::scan_shot(request, cancel, [&](ball::PeopleUpdate update) {
    if (const auto* partial = std::get_if<ball::PeopleUpdate::Partial>(&update.value)) {
      print_shot(out, "partial", partial->analysis);
    } else {
      out << "progress " << std::get<ball::PeopleUpdate::Progress>(update.value).frames
          << std::endl;
    }
    ++updates;
    if (options->cancel_after && updates >= *options->cancel_after) cancel = true;
  });
  if (!analysis) {
    err << "people-scan: " << analysis.error().text() << '\n';
    return 1;
  }
  print_shot(out, "final", *analysis);
  if (options->out) {
    if (auto written =
            project::write_file_atomic(*options->out, project::write_analysis(*analysis));
        !written) {
      err << "people-scan: " << written.error().describe() << '\n';
      return 1;
    }
  }
  return 0;
}

}  // namespace kestrova::devtool
