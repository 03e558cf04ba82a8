#include "app/entry.hpp"

#include <exception>

#include "app/ball_verification.hpp"
#include "app/explain_verification.hpp"
#include "app/shell.hpp"
#include "media/process.hpp"
#include "media/termination.hpp"
#include "project/logging.hpp"

namespace kestrova::app {

namespace {

// A harness error, or anything thrown inside it, ends the process with status 1.
template <typename Harness>
int verify(Harness harness, std::span<const std::string_view> args, std::ostream& out,
           std::ostream& err, std::string_view unexpected) {
  try {
    if (auto verified = harness(args, out); !verified) {
      err << verified.error() << "\n";
      return 1;
    }
    return 0;
  } catch (const std::exception& e) {
    err << e.what() << "\n";
  } catch (...) {
    err << unexpected << "\n";
  }
  return 1;
}

int verify_ball_tracking(std::span<const std::string_view> args, std::ostream& out,
                         std::ostream& err) {
  return verify([](auto a, std::ostream& o) { return ball_verification::run(a, o); }, args, out,
                err, "The ball-tracking verification stopped on an unexpected error");
}

int verify_explain(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
  return verify([](auto a, std::ostream& o) { return explain_verification::run(a, o); }, args, out,
                err, "The Explain verification stopped on an unexpected error");
}

}  // namespace

Mode choose_mode(std::span<const std::string_view> args) {
  if (args.empty()) return Mode::Window;
  if (args[0] == "--verify-ball-tracking") return Mode::VerifyBallTracking;
  if (args[0] == "--verify-explain") return Mode::VerifyExplain;
  return Mode::Window;
}

int run(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
  if (auto logging = project::init_logging(); !logging) {
    err << logging.error() << "\n";
    return 1;
  }
  // A tool that dies while we write to its pipe is an error value, never the end of the program.
  media::ignore_sigpipe();
  switch (choose_mode(args)) {
    case Mode::VerifyBallTracking: {
      const int status = verify_ball_tracking(args.subspan(1), out, err);
      // A run stopped by a termination signal has unwound and reaped its children.
      return media::termination_signal() != 0 ? media::termination_exit_status() : status;
    }
    case Mode::VerifyExplain: {
      const int status = verify_explain(args.subspan(1), out, err);
      return media::termination_signal() != 0 ? media::termination_exit_status() : status;
    }
    case Mode::Window:
      break;
  }
  // The window saves and closes on a termination signal: that is a clean exit.
  return run_window(err);
}

}  // namespace kestrova::app
