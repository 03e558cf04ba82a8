#include "app/entry.hpp"

#include <time.h>
#include <unistd.h>

#include <charconv>
#include <exception>
#include <string>

#include "app/shell/shell.hpp"
#include "media/process.hpp"
#include "media/termination.hpp"
#include "project/atomic_file.hpp"
#include "project/logging.hpp"

namespace kestrova::app {

namespace {

// A harness error, or anything thrown inside it, ends the process with status 1.
int verify(const Harness& harness, std::span<const std::string_view> args, std::ostream& out,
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

int verify_ball_tracking(const Harness& harness, std::span<const std::string_view> args,
                         std::ostream& out, std::ostream& err) {
  return verify(harness, args, out, err,
                "The ball-tracking verification stopped on an unexpected error");
}

int verify_explain(const Harness& harness, std::span<const std::string_view> args,
                   std::ostream& out, std::ostream& err) {
  return verify(harness, args, out, err, "The Explain verification stopped on an unexpected error");
}

}  // namespace

std::optional<double> seconds_since_launch() {
  auto stat = project::read_file("/proc/self/stat");
  if (!stat) return std::nullopt;
  // The command name in parentheses may hold spaces; the start time is the 20th field after it.
  const auto close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(*stat).substr(close + 1);
  for (int field = 0; field < 19; ++field) {
    const auto space = rest.find(' ', 1);
    if (space == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(space);
  }
  rest.remove_prefix(1);
  unsigned long long ticks = 0;
  if (std::from_chars(rest.data(), rest.data() + rest.size(), ticks).ec != std::errc()) {
    return std::nullopt;
  }
  const long per_second = ::sysconf(_SC_CLK_TCK);
  timespec now{};
  if (per_second <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &now) != 0) return std::nullopt;
  const double since_boot =
      static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
  return since_boot - static_cast<double>(ticks) / static_cast<double>(per_second);
}

Mode choose_mode(std::span<const std::string_view> args) {
  if (args.empty()) return Mode::Window;
  if (args[0] == "--verify-ball-tracking") return Mode::VerifyBallTracking;
  if (args[0] == "--verify-explain") return Mode::VerifyExplain;
  return Mode::Window;
}

int run(std::span<const std::string_view> args, std::ostream& out, std::ostream& err,
        const Harnesses& harnesses) {
  if (auto logging = project::init_logging(); !logging) {
    err << logging.error() << "\n";
    return 1;
  }
  // A tool that dies while we write to its pipe is an error value, never the end of the program.
  media::ignore_sigpipe();
  switch (choose_mode(args)) {
    case Mode::VerifyBallTracking: {
      const int status = verify_ball_tracking(harnesses.ball_tracking, args.subspan(1), out, err);
      // A run stopped by a termination signal has unwound and reaped its children.
      return media::termination_signal() != 0 ? media::termination_exit_status() : status;
    }
    case Mode::VerifyExplain: {
      const int status = verify_explain(harnesses.explain, args.subspan(1), out, err);
      return media::termination_signal() != 0 ? media::termination_exit_status() : status;
    }
    case Mode::Window:
      break;
  }
  // The window saves and closes on a termination signal: that is a clean exit.
  return run_window(err);
}

}  // namespace kestrova::app
