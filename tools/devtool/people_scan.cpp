// people-scan PROJECT SECONDS [--clip UUID] [--out FILE] [--with-frame] [--cancel-after N]
//             [--model PATH] [--runtime PATH]
//
// Scans the people of the shot around a time of a clip (the active clip by default) through the
// project's people cache and prints one line per update, flushed: "partial FIRST COUNT PLAYERS"
// or "progress N", then "final FIRST COUNT PLAYERS" (the shot's first frame, its frame count and
// its players).
#include <array>
#include <atomic>
#include <optional>
#include <string>

#include "media/ball/people.hpp"
#include "project/atomic_file.hpp"
#include "project/explain_tracks.hpp"
#include "tools/devtool/cancel.hpp"
#include "tools/devtool/commands.hpp"
#include "tools/devtool/parse.hpp"
#include "tools/devtool/people_request.hpp"

namespace kestrova::devtool {

namespace {

namespace ball = media::ball;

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
  std::optional<std::string> out_file;
  bool with_frame = false;
  std::optional<std::uint64_t> cancel_after;
  const std::array<CommandOption, 3> own{
      CommandOption{"--out", true,
                    [&](std::string_view v) {
                      out_file = std::string(v);
                      return true;
                    }},
      CommandOption{"--with-frame", false,
                    [&](std::string_view) {
                      with_frame = true;
                      return true;
                    }},
      CommandOption{"--cancel-after", true, [&](std::string_view v) {
                      cancel_after = parse_number<std::uint64_t>(v);
                      if (!cancel_after)
                        err << "people-scan: --cancel-after needs a count: " << v << '\n';
                      return cancel_after.has_value();
                    }}};
  const auto options = parse_people_options("people-scan", args, own, err);
  if (!options) return 1;
  auto request = people_request(*options, options->project);
  if (!request) {
    err << "people-scan: " << request.error() << '\n';
    return 1;
  }
  if (with_frame) {
    if (auto attached = attach_pivot_frame(*request); !attached) {
      err << "people-scan: " << attached.error() << '\n';
      return 1;
    }
  }

  std::atomic<bool>& cancel = cancel_flag();
  if (cancel_after == 0u) cancel = true;
  std::uint64_t updates = 0;
  auto analysis = ball::scan_shot(*request, cancel, [&](ball::PeopleUpdate update) {
    if (const auto* partial = std::get_if<ball::PeopleUpdate::Partial>(&update.value)) {
      print_shot(out, "partial", partial->analysis);
    } else {
      out << "progress " << std::get<ball::PeopleUpdate::Progress>(update.value).frames
          << std::endl;
    }
    ++updates;
    if (cancel_after && updates >= *cancel_after) cancel = true;
  });
  if (!analysis) {
    err << "people-scan: " << analysis.error().text() << '\n';
    return 1;
  }
  print_shot(out, "final", *analysis);
  if (out_file) {
    if (auto written = project::write_file_atomic(*out_file, project::write_analysis(*analysis));
        !written) {
      err << "people-scan: " << written.error().describe() << '\n';
      return 1;
    }
  }
  return 0;
}

}  // namespace kestrova::devtool
