// The program's entry point: start-up and dispatch of the command-line switches.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace kestrova::app {

enum class Mode { VerifyBallTracking, VerifyExplain, Window };

// The first argument picks the mode by exact match; anything else, or nothing, opens the window.
Mode choose_mode(std::span<const std::string_view> args);

// Seconds from the start of this process (its exec) to now, as the kernel keeps it (to its clock
// tick, 10 ms); none when /proc cannot tell.
std::optional<double> seconds_since_launch();

// A headless run behind a switch: it takes the arguments after the switch and prints to the
// stream; its error text is what the program prints before it exits with status 1.
using Harness = std::function<std::expected<void, std::string>(std::span<const std::string_view>,
                                                               std::ostream&)>;

// The runs behind "--verify-ball-tracking" and "--verify-explain". The executable hands in the
// verification harness's, so that the application does not carry it.
struct Harnesses {
  Harness ball_tracking;
  Harness explain;
};

// Runs the program for the given arguments (without the program name) and returns the process's
// exit status. Output and errors go to the two streams.
int run(std::span<const std::string_view> args, std::ostream& out, std::ostream& err,
        const Harnesses& harnesses);

}  // namespace kestrova::app
