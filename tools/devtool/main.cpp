// kestrova-devtool: headless entry points into the libraries, for tests and for newcomers.
#include <iostream>
#include <string_view>
#include <vector>

#include "project/logging.hpp"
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
  if (auto logging = kestrova::project::init_logging(); !logging) {
    std::cerr << logging.error() << '\n';
    return 1;
  }
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (args.empty()) return usage(std::cerr);
  for (const auto& command : kestrova::devtool::commands()) {
    if (command.name == args.front()) {
      return command.run(std::span(args).subspan(1), std::cout, std::cerr);
    }
  }
  std::cerr << "unknown command: " << args.front() << '\n';
  return usage(std::cerr);
}
