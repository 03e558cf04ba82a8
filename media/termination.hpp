// Termination signals (SIGINT, SIGTERM, SIGHUP) as a cancel request. A process that starts child
// processes must not die at once on such a signal: its children would outlive it. Instead a
// watching thread sets a cancel flag that every long run polls; the run unwinds through the
// owners of its children, which kill and reap them, and the process then exits with 128 + the
// signal number. A second signal ends the process at once, or is ignored where the clean-up must
// run to its end.
#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <string>

namespace kestrova::media {

// What a termination signal does once the first one has set the flag.
enum class SecondSignal {
  EndsProcess,  // exits at once with 128 + the first signal
  Ignored,      // logged and ignored: the run unwinds and cleans up whatever comes
};

// Blocks the termination signals in the calling thread and starts the thread that waits for them.
// Call it first thing in main, before any other thread starts, so that every thread inherits the
// mask (children get an empty mask from the child-process layer). Later calls do nothing.
std::expected<void, std::string> watch_termination_signals(
    SecondSignal second = SecondSignal::EndsProcess);

// Set once a termination signal arrived; long runs take it as their cancel flag.
const std::atomic<bool>& termination_flag();

// The number of the first termination signal, or 0 while none arrived.
int termination_signal();

// 128 + termination_signal(): the exit status of a process that stopped on the signal.
int termination_exit_status();

// Called on the watching thread when the first signal arrives, after the flag is set (a window
// wakes its event loop with it). Replaces an earlier handler.
void on_termination(std::function<void()> handler);

}  // namespace kestrova::media
