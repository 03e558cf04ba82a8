#include "tools/devtool/commands.hpp"

#include <array>

namespace kestrova::devtool {

namespace {

constexpr std::array kCommands{
    Command{"label", "TEXT --size PX --color R,G,B,A [--unboxed] --out F.png [--runs]", run_label},
    Command{"mesh", "SCENE.json --out M.json", run_mesh},
};

}  // namespace

std::span<const Command> commands() {
  return kCommands;
}

}  // namespace kestrova::devtool
