// kestrova-devtool: headless entry points into the libraries, for tests and for newcomers.
#include <iostream>
#include <string_view>
#include <vector>

#include "media/image.hpp"
#include "project/logging.hpp"
#include "render/compositor.hpp"
#include "tools/devtool/cancel.hpp"
#include "tools/devtool/commands.hpp"

namespace {

int usage(std::ostream& err) {
  err << "usage: kestrova-devtool COMMAND [ARGS...]\n";
  for (const auto& command : kestrova::devtool::commands()) {
    err << "  " << command.name << ' ' << command.usage << '\n';
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const kestrova::devtool::Command* command = nullptr;
  for (const auto& c : kestrova::devtool::commands()) {
    if (!args.empty() && c.name == args.front()) command = &c;
  }
  // First of all, while no other thread can read the environment; only for the commands that
  // draw headless, so that the others (the bare window's baseline among them) start as they did.
  if (command != nullptr && command->headless) kestrova::render::open_headless_display_first();
  kestrova::media::set_image_decoder_limits();
  // Before any other thread starts (the headless display's threads block every signal): SIGINT,
  // SIGTERM and SIGHUP set the commands' cancel flag, so that a command ends its children and
  // removes its partial files before the process exits.
  if (auto watching = kestrova::devtool::stop_on_signals(); !watching) {
    std::cerr << watching.error() << '\n';
    return 1;
  }
  if (auto logging = kestrova::project::init_logging(); !logging) {
    std::cerr << logging.error() << '\n';
    return 1;
  }
  if (args.empty()) return usage(std::cerr);
  if (command == nullptr) {
    std::cerr << "unknown command: " << args.front() << '\n';
    return usage(std::cerr);
  }
  return kestrova::devtool::exit_status(
      command->run(std::span(args).subspan(1), std::cout, std::cerr));
}
