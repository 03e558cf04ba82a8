// The "--verify-explain" switch: drives Explain mode of the real application state without a
// window on one clip and source time (open, seek, gesture, wait for the people analysis, render the
// stage offscreen) and writes a preview image and JSON reports into an output folder. The "export"
// gesture runs the export check instead.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "project/pitch.hpp"
#include "project/time.hpp"
#include "project/uuid.hpp"
#include "render/compositor.hpp"

namespace kestrova::app::explain_verification {

inline constexpr std::string_view kUsage =
    "usage: --verify-explain PROJECT CLIP_UUID SECONDS OUTPUT_DIR e|freeze|export "
    "snapshot|complete [CLICK_X CLICK_Y]";

enum class Gesture : std::uint8_t { E, Freeze, Export };
enum class Completion : std::uint8_t { Snapshot, Complete };

// The checked command line after the switch.
struct Arguments {
  std::string project;
  project::Uuid clip;
  double seconds = 0.0;
  std::string output;
  Gesture gesture = Gesture::E;
  std::string gesture_text;
  Completion completion = Completion::Snapshot;
  std::optional<project::PixelPoint> click;
};

// Checks the clip id, the time, the modes and the click of at least six arguments, in that order,
// failing with the first broken check's text.
std::expected<Arguments, std::string> parse_arguments(std::span<const std::string_view> args);

// The frame nearest to SECONDS at the rate (halves away from zero, beyond the 64-bit range
// clamped), as the time of its start.
project::Ticks stop_time(double seconds, project::FrameRate fps);

// Stage pixels of the offscreen renders for the project's output aspect.
struct StageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
StageSize stage_size(project::OutputAspect aspect);

// Positions (4 bytes each, over the shorter image) at which the two images differ.
std::uint64_t changed_pixels(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// One turn of the main thread's loop between polls: a wait of at most 2 ms, then a yield.
void tick();

// What a run uses that tests replace.
struct Services {
  std::function<std::expected<render::Compositor, render::RenderError>()> compositor =
      render::Compositor::new_headless;
  // How long the analysis may go without a change of its job before the run gives up.
  std::chrono::steady_clock::duration stall_limit = std::chrono::seconds(120);
  // Set when the run must stop (no report is written after it is seen); the termination flag
  // when none is given.
  const std::atomic<bool>* stop = nullptr;
};

// The error of a run that a termination signal (or the stop flag) ended.
inline constexpr std::string_view kStopped = "The Explain verification was stopped by a signal";

// Runs the switch with the arguments after it; the timing object and the export report go to
// `out`. The error's text is what the entry point prints before it exits with status 1; files
// written before a failure stay. A stop request ends the run at its next wait with kStopped: its
// jobs are cancelled and their children ended, and no further file is written.
std::expected<void, std::string> run(std::span<const std::string_view> args, std::ostream& out,
                                     const Services& services = {});

}  // namespace kestrova::app::explain_verification
