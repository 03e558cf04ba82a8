#include "verify/harnesses.hpp"

#include "verify/ball_verification.hpp"
#include "verify/explain_verification.hpp"

namespace kestrova::app {

Harnesses verification_harnesses() {
  return {
      .ball_tracking = ball_verification::run,
      .explain = [](std::span<const std::string_view> args,
                    std::ostream& out) { return explain_verification::run(args, out); },
  };
}

}  // namespace kestrova::app
