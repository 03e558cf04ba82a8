#include "tools/devtool/commands.hpp"

#include <array>

namespace kestrova::devtool {

namespace {

constexpr std::array kCommands{
    Command{"people-scan",
            "PROJECT SECONDS [--clip UUID] [--out FILE] [--with-frame] [--cancel-after N] "
            "[--model PATH] [--runtime PATH]",
            run_people_scan},
};

}  // namespace

std::span<const Command> commands() {
  return kCommands;
}

}  // namespace kestrova::devtool
