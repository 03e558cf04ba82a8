// Background job threads: named, detached, counted, so that the window can wait for them when it
// closes.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>

namespace kestrova::app {

// Starts `body` on a detached thread called `name` (the kernel keeps its first 15 bytes; the log
// uses the whole name). The error is the system's text when no thread could be started.
std::expected<void, std::string> start_job_thread(const std::string& name,
                                                  std::function<void()> body);

// How job threads are started; tests put a failing starter in its place.
using JobStarter =
    std::function<std::expected<void, std::string>(const std::string&, std::function<void()>)>;

// Job threads started here and not yet ended.
int running_job_threads();
// Waits until every job thread ended or `limit` passed; true when none runs.
bool wait_for_job_threads(std::chrono::milliseconds limit);

}  // namespace kestrova::app
