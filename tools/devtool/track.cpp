// track: follows points through a clip with the point tracker and prints the progress reports and
// one point track per point.
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "media/deps.hpp"
#include "media/tracker.hpp"
#include "project/json.hpp"
#include "project/model.hpp"
#include "project/time.hpp"
#include "tools/devtool/cancel.hpp"
#include "tools/devtool/commands.hpp"
#include "tools/devtool/parse.hpp"

namespace kestrova::devtool {

namespace {

namespace json = project::json;

}  // namespace

int run_track(Args args, std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    err << "track: missing VIDEO\n";
    return 1;
  }
  const std::string video(args[0]);
  std::optional<project::FrameRate> fps;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
  std::optional<std::int64_t> start;
  std::optional<std::int64_t> end;
  std::vector<project::Vec2Norm> points;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (i + 1 >= args.size()) {
      err << "track: " << arg << " needs a value\n";
      return 1;
    }
    const std::string_view value = args[++i];
    bool ok = true;
    if (arg == "--fps") {
      fps = project::FrameRate::parse_rational(value);
      ok = fps.has_value();
    } else if (arg == "--size") {
      size = parse_pair<std::uint32_t>(value, 'x');
      ok = size.has_value();
    } else if (arg == "--start") {
      start = parse_number<std::int64_t>(value);
      ok = start.has_value();
    } else if (arg == "--end") {
      end = parse_number<std::int64_t>(value);
      ok = end.has_value();
    } else if (arg == "--point") {
      const auto point = parse_pair<float>(value, ',');
      ok = point.has_value();
      if (point) points.push_back({point->first, point->second});
    } else {
      err << "track: unexpected argument " << arg << '\n';
      return 1;
    }
    if (!ok) {
      err << "track: bad " << arg << ' ' << value << '\n';
      return 1;
    }
  }
  if (!fps || !size || !start || !end || points.empty()) {
    err << "track: needs --fps, --size, --start, --end and at least one --point\n";
    return 1;
  }

  json::Value progress = json::Value::array();
  const auto tracks = media::track_points_in_video(
      media::DepsStatus::detect().ffmpeg_path(), video, *fps, size->first, size->second,
      project::Ticks(*start), project::Ticks(*end), points, cancel_flag(),
      [&](float fraction) { progress.push(json::Value(fraction)); });
  if (!tracks) {
    err << "Tracking failed: " << tracks.error().text() << '\n';
    return 1;
  }
  json::Value listed = json::Value::array();
  for (const project::PointTrack& track : *tracks) listed.push(to_json(track));
  json::Value result = json::Value::object();
  result.add("progress", std::move(progress));
  result.add("tracks", std::move(listed));
  out << json::write(result, {json::Layout::PrettySorted}) << '\n';
  return 0;
}

}  // namespace kestrova::devtool
