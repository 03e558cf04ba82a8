#include "tools/devtool/commands.hpp"

#include <array>

namespace kestrova::devtool {

namespace {

constexpr std::array<Command, 0> kCommands{};

}  // namespace

std::span<const Command> commands() { return kCommands; }

}  // namespace kestrova::devtool
