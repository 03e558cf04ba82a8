#include "tools/devtool/people_request.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "media/ball/explain.hpp"
#include "media/deps.hpp"
#include "project/numeric.hpp"
#include "project/storage.hpp"
#include "tools/devtool/parse.hpp"

#ifndef KESTROVA_DEVTOOL_MODEL
#define KESTROVA_DEVTOOL_MODEL "yolox_s.onnx"
#endif

namespace kestrova::devtool {

namespace fs = std::filesystem;
namespace ball = media::ball;

std::optional<PeopleOptions> parse_people_options(std::string_view command, Args args,
                                                  std::span<const CommandOption> own,
                                                  std::ostream& err) {
  if (args.size() < 2) {
    err << command << ": PROJECT and SECONDS are required\n";
    return std::nullopt;
  }
  PeopleOptions o;
  o.project = fs::path(args[0]);
  o.model = fs::path(KESTROVA_DEVTOOL_MODEL);
  const auto seconds = parse_number<double>(args[1]);
  if (!seconds || !std::isfinite(*seconds)) {
    err << command << ": SECONDS must be a number: " << args[1] << '\n';
    return std::nullopt;
  }
  o.seconds = *seconds;
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string_view a = args[i];
    const auto mine = std::ranges::find(own, a, &CommandOption::name);
    if (mine != own.end() && !mine->takes_value) {
      if (!mine->apply({})) return std::nullopt;
      continue;
    }
    if (i + 1 >= args.size()) {
      err << command << ": " << a << " needs a value\n";
      return std::nullopt;
    }
    const std::string_view v = args[++i];
    if (mine != own.end()) {
      if (!mine->apply(v)) return std::nullopt;
    } else if (a == "--clip") {
      o.clip = project::Uuid::parse(v);
      if (!o.clip) {
        err << command << ": not a clip id: " << v << '\n';
        return std::nullopt;
      }
    } else if (a == "--model") {
      o.model = fs::path(v);
    } else if (a == "--runtime") {
      o.runtime = fs::path(v);
    } else {
      err << command << ": unknown option " << a << '\n';
      return std::nullopt;
    }
  }
#ifdef KESTROVA_DEVTOOL_ORT_LIBRARY
  if (!o.runtime) o.runtime = fs::path(KESTROVA_DEVTOOL_ORT_LIBRARY);
#endif
  return o;
}

std::expected<ball::PeopleScanRequest, std::string> people_request(const PeopleOptions& options,
                                                                   const fs::path& folder) {
  auto opened = project::ProjectFolder::load(folder);
  if (!opened) return std::unexpected(opened.error().text());
  const auto& doc = opened->project;
  const auto clip_id = options.clip ? options.clip : doc.active_clip_id;
  const auto clip = std::ranges::find_if(
      doc.media, [&](const project::MediaAsset& m) { return clip_id && m.id == *clip_id; });
  if (clip == doc.media.end()) return std::unexpected("the project has no such clip");

  ball::PeopleScanRequest request;
  request.project = opened->folder;
  request.media = *clip;
  request.ffmpeg = media::DepsStatus::detect().ffmpeg_path();
  request.model = options.model;
  request.saved_shots = ball::explain::saved_shots(doc.ball_tracks, clip->id);
  request.runtime_library = options.runtime;
  request.time = project::Ticks(project::round_saturating<std::int64_t>(
      options.seconds * static_cast<double>(project::Ticks::kPerSecond)));
  return request;
}

std::expected<void, std::string> attach_pivot_frame(ball::PeopleScanRequest& request) {
  const auto pivot = std::max<std::int64_t>(request.time.to_frame(request.media.fps), 0);
  auto reader = ball::people_reader(request, pivot, 1);
  if (!reader) return std::unexpected(reader.error().text());
  std::vector<std::uint8_t> bytes;
  if (!reader->next_frame(bytes)) {
    return std::unexpected("Could not read the requested player video frame");
  }
  request.frame = std::move(bytes);
  return {};
}

}  // namespace kestrova::devtool
