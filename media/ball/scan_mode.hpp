// How a ball scan runs: which frames the detector searches and how, whether decoding runs on a
// thread of its own and whether frames are read in the fast BGR form. Stored as one byte; its
// name enters the scan key.
#pragma once

#include <cstdint>
#include <string_view>

namespace kestrova::media::ball {

enum class ScanMode : std::uint8_t {
  Full = 0,
  FullPipelined = 1,
  Guided = 2,
  GuidedConservative = 3,
  GuidedPipelined = 4,
  WholeAlternate = 5,
  WholeShotSkip = 6,
  WholeDenseSkip = 7,
  WholeDenseFastIo = 8,
  WholeFastIo = 9,
  WholeAlternateFastIo = 10,
  FullFastIo = 11,
};

// The variant's name ("Full", "WholeAlternateFastIo", ...).
std::string_view scan_mode_name(ScanMode mode);

// Decoding runs on a thread of its own (FullPipelined and GuidedPipelined on: 1 and 4 to 11); the
// same rule picks the pipelined scan and refine passes.
constexpr bool is_pipelined(ScanMode mode) {
  const auto v = static_cast<std::uint8_t>(mode);
  return v == 1 || (v >= 4 && v <= 11);
}

// Frames are read as BGR, without a colour conversion, and the camera estimator works in compact
// mode (8 to 11).
constexpr bool reads_fast_io(ScanMode mode) {
  return (static_cast<std::uint8_t>(mode) & 12) == 8;
}

// The guided tile search follows the ball (2 to 10); the other modes search every frame whole.
constexpr bool uses_guided_search(ScanMode mode) {
  const auto v = static_cast<std::uint8_t>(mode);
  return v >= 2 && v <= 10;
}

}  // namespace kestrova::media::ball
