// The "--verify-ball-tracking" switch: runs the ball tracker without a window against the fixture
// project's labelled clip and writes a JSON report with pass or fail verdicts.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "media/ball/detector.hpp"
#include "media/ball/runtime.hpp"
#include "media/ball/scan_mode.hpp"
#include "project/document.hpp"
#include "project/model.hpp"
#include "project/vec2_norm.hpp"

namespace kestrova::app::ball_verification {

inline constexpr std::string_view kUsage =
    "usage: Kestrova --verify-ball-tracking "
    "accuracy|speed|retry|cuts|moment|whole|whole-clip|whole-clip-cleaned|compare-guided|"
    "compare-path PROJECT LABELS CACHE_PATH REPORT_JSON "
    "[single|batch|pipelined|pipelined-gpu|pipelined-ane|guided|guided-grid|guided-pipelined]";

// The labelled clip of the fixture project, a 1920 × 1080 analysis copy at 25/1.
inline constexpr std::string_view kFixtureClipId = "6935c071-120a-4afd-8cba-d654787fba0e";
inline constexpr std::uint32_t kFixtureWidth = 1920;
inline constexpr std::uint32_t kFixtureHeight = 1080;

// The detector settings of the click and whole-video runs of one invocation.
struct Profile {
  media::ball::TileInference tiles = media::ball::TileInference::Ladder;
  media::ball::ScanMode scan = media::ball::ScanMode::WholeAlternateFastIo;
  media::ball::Execution execution = media::ball::Execution::CoreMl;

  bool operator==(const Profile&) const = default;
};

// The profile of a PROFILE argument; none for an unknown name.
std::optional<Profile> profile_named(std::string_view name);

// One simulated click on the ball, in fixture pixels.
struct FixtureClick {
  std::string_view label;
  std::int64_t frame = 0;
  double x = 0.0;
  double y = 0.0;
};

// The click as a frame-normalised point: pixels ÷ 1920 and ÷ 1080 in 64 bits, rounded to 32 bits.
project::Vec2Norm fixture_point(const FixtureClick& click);

// The accuracy mode's clicks, which the path comparison solves again.
inline constexpr FixtureClick kAccuracyClicks[] = {
    {"T2", 22, 866.7, 373.8},
    {"T0", 76, 736.5, 373.8},
    {"T1", 181, 251.9, 451.7},
};

// The fixture clip of the project after the checks every mode makes: "Fixture clip is missing",
// "Expected the fixture's 1080p25 analysis copy".
std::expected<const project::MediaAsset*, std::string> fixture_clip(
    const project::Project& project);

// The last ball track of the clip, in project order, that is a completed full scan: not a legacy
// track, range from 0 to no earlier than 0.2 s before the clip's end, and at least one anchor.
const project::BallTrack* completed_full_scan(const project::Project& project,
                                              const project::MediaAsset& clip);

// Runs the switch with the arguments after it. The lines it prints go to `out`; the error's text
// is what the entry point prints before it exits with status 1. A mode with a verdict writes its
// report before it fails.
std::expected<void, std::string> run(std::span<const std::string_view> args, std::ostream& out);

}  // namespace kestrova::app::ball_verification
