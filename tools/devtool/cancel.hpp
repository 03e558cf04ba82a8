// The developer tool's one cancel flag. SIGINT, SIGTERM and SIGHUP set it, and so does a
// command's own "--cancel-after". A command that runs a loop or a child polls it and unwinds like
// a cancel: its children are ended and reaped and its partial files removed, nothing is printed
// as a result, and the process then exits with 128 + the signal number. Further signals are
// ignored while that clean-up runs.
#pragma once

#include <atomic>
#include <expected>
#include <string>

namespace kestrova::devtool {

// Blocks the signals and starts the thread that waits for them: call it in main before any other
// thread starts, so that every thread inherits the mask.
std::expected<void, std::string> stop_on_signals();

// The running command's cancel flag.
std::atomic<bool>& cancel_flag();

// The process's exit status for a command that returned `status`: 128 + the signal number once a
// signal has arrived.
int exit_status(int status);

}  // namespace kestrova::devtool
