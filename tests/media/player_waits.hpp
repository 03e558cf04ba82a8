// Waits on a playback engine in real time, for the player's tests.
#pragma once

#include <chrono>
#include <thread>

#include "media/player.hpp"

namespace kestrova::test {

// Polls until no seek is parked or in flight and a frame came, for at most `limit`.
inline bool land(media::AvPlayerEngine& player, std::chrono::seconds limit) {
  bool stored = false;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    stored = player.poll() || stored;
    if (stored && !player.is_seeking()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// Waits without polling until the decoder has caught up with the clock, for at most `limit`.
inline bool caught_up(const media::AvPlayerEngine& player, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (player.decoder_waiting()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

}  // namespace kestrova::test
