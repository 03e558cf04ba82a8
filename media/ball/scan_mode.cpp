#include "media/ball/scan_mode.hpp"

#include <array>

namespace kestrova::media::ball {

std::string_view scan_mode_name(ScanMode mode) {
  static constexpr std::array<std::string_view, 12> kNames{"Full",
                                                           "FullPipelined",
                                                           "Guided",
                                                           "GuidedConservative",
                                                           "GuidedPipelined",
                                                           "WholeAlternate",
                                                           "WholeShotSkip",
                                                           "WholeDenseSkip",
                                                           "WholeDenseFastIo",
                                                           "WholeFastIo",
                                                           "WholeAlternateFastIo",
                                                           "FullFastIo"};
  const auto index = static_cast<std::size_t>(mode);
  return index < kNames.size() ? kNames[index] : std::string_view("Unknown");
}

}  // namespace kestrova::media::ball
