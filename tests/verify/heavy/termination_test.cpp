// Kestrova stopped by a termination signal in the middle of a ball scan: the decoder it started
// must not outlive it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "media/process.hpp"
#include "tests/app/project_copy.hpp"
#include "tests/support/children.hpp"
#include "tests/support/match_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;

using kestrova::test::alive;
using kestrova::test::children_of;

TEST(Termination, ASignalMidScanEndsTheChildrenBeforeTheProcessExitsWithoutAReport) {
  const auto& fixture = kestrova::test::full_match_fixture();
  ASSERT_FALSE(fixture.dir.empty());
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(::strsignal(signal));
    kestrova::test::TempDir dir;
    media::Command command(KESTROVA_TEST_BUNDLE_EXECUTABLE);
    command.args({"--verify-ball-tracking", "speed"})
        .arg(fixture.project.string())
        .arg(fixture.labels.string())
        .arg((dir / "cache").string())
        .arg((dir / "report.json").string());
    command.err = media::Stdio::Pipe;
    auto kestrova = media::Child::spawn(command);
    ASSERT_TRUE(kestrova.has_value()) << kestrova.error().message();

    // Wait until the scan runs: its frame decoder is a child of Kestrova that stays (shorter
    // decoder runs come and go before it, while the device route is chosen).
    std::vector<pid_t> children;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const std::vector<pid_t> seen = children_of(kestrova->pid());
      if (seen.empty()) continue;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      children = children_of(kestrova->pid());
      if (children == seen) break;
      children.clear();
    }
    ASSERT_FALSE(children.empty()) << "the scan never kept a decoder running";

    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(kestrova->pid(), signal), 0);
    const auto status = kestrova->wait();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code(), 128 + signal) << status->text() << "\n" << kestrova->take_stderr();
    RecordProperty(std::string("exit_seconds_") + std::to_string(signal), std::to_string(seconds));
    // Reaped by Kestrova itself before it exited, not left to the init process.
    for (const pid_t child : children) EXPECT_FALSE(alive(child)) << "child " << child;
    EXPECT_FALSE(fs::exists(dir / "report.json"));
  }
}

// Waits until `parent` keeps the same children for half a second (a scan's decoder or an
// encoder, not the short runs that come and go before it); none when that never happens.
std::vector<pid_t> steady_children(pid_t parent) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::vector<pid_t> seen = children_of(parent);
    if (seen.empty()) {
      if (!alive(parent)) break;
      continue;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (children_of(parent) == seen) return seen;
  }
  return {};
}

// The Explain verification honours the signals as the ball verification does: its people scan or
// its export ends with its children, and the report it would have written never appears.
TEST(Termination, TheExplainVerificationStopsOnASignalWithoutAReport) {
  const auto& fixture = kestrova::test::full_match_fixture();
  ASSERT_FALSE(fixture.dir.empty());
  const std::string seconds = std::to_string(static_cast<double>(fixture.freeze_frame) / 25.0);
  struct Case {
    int signal;
    std::vector<std::string> modes;
    std::string report;  // relative to the output folder
    // E makes a stop of a plain frame; a freeze hold is a stop already, and E would end it.
    std::filesystem::path project;
  };
  for (const Case& c :
       {Case{SIGTERM, {"e", "complete"}, "complete.json", fixture.project},
        Case{SIGINT, {"e", "complete"}, "complete.json", fixture.project},
        Case{SIGTERM, {"export", "complete"}, "cold.json", fixture.freeze_project}}) {
    SCOPED_TRACE(std::string(::strsignal(c.signal)) + " " + c.modes.front());
    kestrova::test::TempDir dir;
    app::test::copy_project(c.project, dir / "project");
    media::Command command(KESTROVA_TEST_BUNDLE_EXECUTABLE);
    command.args({"--verify-explain"})
        .arg((dir / "project").string())
        .arg("6935c071-120a-4afd-8cba-d654787fba0e")
        .arg(seconds)
        .arg((dir / "out").string());
    for (const auto& mode : c.modes) command.arg(mode);
    command.env("DISPLAY", "").env("WAYLAND_DISPLAY", "");
    command.err = media::Stdio::Pipe;
    auto kestrova = media::Child::spawn(command);
    ASSERT_TRUE(kestrova.has_value()) << kestrova.error().message();

    const std::vector<pid_t> children = steady_children(kestrova->pid());
    ASSERT_FALSE(children.empty()) << "the run never kept a child running\n"
                                   << kestrova->take_stderr();
    ASSERT_EQ(::kill(kestrova->pid(), c.signal), 0);
    const auto status = kestrova->wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code(), 128 + c.signal) << status->text() << "\n" << kestrova->take_stderr();
    for (const pid_t child : children) EXPECT_FALSE(alive(child)) << "child " << child;
    EXPECT_FALSE(fs::exists(dir / "out" / c.report));
  }
}

}  // namespace
}  // namespace kestrova::app
