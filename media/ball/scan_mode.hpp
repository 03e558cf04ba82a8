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

}  // namespace kestrova::media::ball
