// Lock-free time and call counters of the five stages of a ball-tracking run, shared by its
// decoding and detecting threads, and the per-stage report of a run.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>

#include "project/json.hpp"

namespace kestrova::media::ball {

enum class Stage : std::uint8_t { Decode = 0, Camera = 1, Detect = 2, Refine = 3, Solve = 4 };

inline constexpr std::array<const char*, 5> kStageNames = {"decode", "camera", "detect", "refine",
                                                           "solve"};

// One row of a report.
struct StageTime {
  std::uint64_t calls = 0;
  double seconds = 0.0;
  double ms_per_frame = 0.0;

  bool operator==(const StageTime&) const = default;
};

project::json::Value to_json(const StageTime& t);

class StageTimings {
 public:
  using Clock = std::chrono::steady_clock;

  // Counts one run of `stage` that began at `start`: the call first, then its time.
  void record(Stage stage, Clock::time_point start);
  // Adds a run of known length (what record adds after reading the clock).
  void add(Stage stage, std::chrono::nanoseconds elapsed);

  // Five rows in stage order; milliseconds per frame divide by max(frames, 1).
  std::array<StageTime, 5> report(std::uint64_t frames) const;

 private:
  std::array<std::atomic<std::uint64_t>, 5> nanos_{};
  std::array<std::atomic<std::uint64_t>, 5> calls_{};
};

}  // namespace kestrova::media::ball
