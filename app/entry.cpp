#include "app/entry.hpp"

#include <exception>

#include "app/ball_verification.hpp"
#include "media/process.hpp"
#include "media/termination.hpp"
#include "project/logging.hpp"

namespace kestrova::app {

namespace {

constexpr std::string_view kUsage =
    "Kestrova: match video in, annotated analysis video out.\n"
    "\n"
    "usage: Kestrova --verify-ball-tracking MODE PROJECT LABELS CACHE_PATH REPORT_JSON [PROFILE]\n"
    "       Kestrova --verify-explain PROJECT CLIP_UUID SECONDS OUTPUT_DIR e|freeze|export "
    "snapshot|complete [CLICK_X CLICK_Y]\n"
    "\n"
    "The application window is not built yet; started without a switch, Kestrova prints this "
    "text.\n";

// A harness error, or anything thrown inside it, ends the process with status 1.
int verify_ball_tracking(std::span<const std::string_view> args, std::ostream& out,
                         std::ostream& err) {
  try {
    if (auto verified = ball_verification::run(args, out); !verified) {
      err << verified.error() << "\n";
      return 1;
    }
    return 0;
  } catch (const std::exception& e) {
    err << e.what() << "\n";
  } catch (...) {
    err << "The ball-tracking verification stopped on an unexpected error\n";
  }
  return 1;
}

}  // namespace

int run(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
  if (auto logging = project::init_logging(); !logging) {
    err << logging.error() << "\n";
    return 1;
  }
  // A tool that dies while we write to its pipe is an error value, never the end of the program.
  media::ignore_sigpipe();
  if (!args.empty() && args[0] == "--verify-ball-tracking") {
    const int status = verify_ball_tracking(args.subspan(1), out, err);
    // A run stopped by a termination signal has unwound and reaped its children.
    return media::termination_signal() != 0 ? media::termination_exit_status() : status;
  }
  if (!args.empty() && args[0] == "--verify-explain") {
    err << "--verify-explain is not built yet\n";
    return 1;
  }
  out << kUsage;
  return 0;
}

}  // namespace kestrova::app
