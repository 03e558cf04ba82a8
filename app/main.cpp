#include <iostream>
#include <string_view>
#include <vector>

#include "app/entry.hpp"
#include "media/image.hpp"
#include "media/termination.hpp"
#include "render/compositor.hpp"
#include "verify/harnesses.hpp"

int main(int argc, char** argv) {
  // First of all, while no other thread can read the environment.
  kestrova::render::open_headless_display_first();
  kestrova::media::set_image_decoder_limits();
  // Before any other thread starts: a termination signal becomes a cancel request, so that the
  // children of a run are ended before the process exits.
  if (auto watching = kestrova::media::watch_termination_signals(); !watching) {
    std::cerr << watching.error() << "\n";
    return 1;
  }
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return kestrova::app::run(args, std::cout, std::cerr, kestrova::app::verification_harnesses());
}
