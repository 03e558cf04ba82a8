#include "media/ball/stage_timings.hpp"

#include <algorithm>

namespace kestrova::media::ball {

project::json::Value to_json(const StageTime& t) {
  return project::json::ObjectBuilder()
      .field("calls", t.calls)
      .field("seconds", t.seconds)
      .field("ms_per_frame", t.ms_per_frame)
      .build();
}

void StageTimings::record(Stage stage, Clock::time_point start) {
  calls_[static_cast<std::size_t>(stage)].fetch_add(1);
  const auto elapsed = Clock::now() - start;
  nanos_[static_cast<std::size_t>(stage)].fetch_add(
      static_cast<std::uint64_t>(std::max<std::int64_t>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count(), 0)));
}

void StageTimings::add(Stage stage, std::chrono::nanoseconds elapsed) {
  calls_[static_cast<std::size_t>(stage)].fetch_add(1);
  nanos_[static_cast<std::size_t>(stage)].fetch_add(
      static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed.count(), 0)));
}

std::array<StageTime, 5> StageTimings::report(std::uint64_t frames) const {
  std::array<StageTime, 5> rows;
  const double divisor = static_cast<double>(std::max<std::uint64_t>(frames, 1));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows[i].calls = calls_[i].load();
    rows[i].seconds = static_cast<double>(nanos_[i].load()) / 1e9;
    rows[i].ms_per_frame = rows[i].seconds * 1000.0 / divisor;
  }
  return rows;
}

}  // namespace kestrova::media::ball
