#include "app/entry.hpp"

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
    "The application window is not built yet; started without a switch, Kestrova prints this text.\n";

}  // namespace

int run(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
  if (auto logging = project::init_logging(); !logging) {
    err << logging.error() << "\n";
    return 1;
  }
  if (!args.empty() && (args[0] == "--verify-ball-tracking" || args[0] == "--verify-explain")) {
    err << args[0] << " is not built yet\n";
    return 1;
  }
  out << kUsage;
  return 0;
}

}  // namespace kestrova::app
