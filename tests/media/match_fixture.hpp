// The match fixture helper lives in tests/support/, shared with the application tests; the ball
// tests add the scan key of a window of a fixture's clip.
#pragma once

#include <cstdint>

#include "media/ball/scan.hpp"
#include "tests/support/match_fixture.hpp"

namespace kestrova::test {

// `count` frames of the fixture's clip from `first`, at its size and 25 frames per second; no
// model hash or source revision.
inline media::ball::ScanKey window_key(const MatchFixture& fixture, std::int64_t first,
                                       std::uint64_t count) {
  media::ball::ScanKey key;
  key.first_frame = first;
  key.count = count;
  key.dims = {fixture.width, fixture.height};
  key.fps = {25, 1};
  return key;
}

}  // namespace kestrova::test
