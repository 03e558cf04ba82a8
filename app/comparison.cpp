#include "app/comparison.hpp"

#include <cmath>

#include "app/ball_scoring.hpp"

namespace kestrova::app::comparison {

namespace json = project::json;

namespace {

constexpr std::size_t kMismatchesListed = 20;

}  // namespace

json::Value to_json(const Parity& parity) {
  return json::ObjectBuilder()
      .field("matched", parity.matched)
      .field("compared", parity.compared)
      .field("missing_from_guided", parity.missing_from_guided)
      .field("extra_in_guided", parity.extra_in_guided)
      .field("first_mismatched_seconds", parity.first_mismatched_seconds);
}

Parity parity(const project::BallTrack& reference, const project::BallTrack& candidate,
              std::uint32_t width, std::uint32_t height) {
  Parity out;
  for (const auto& s : reference.samples) {
    const project::BallSample* c = candidate.sample_at(s.time);
    bool matched = false;
    if (c == nullptr) {
      ++out.missing_from_guided;
    } else {
      const float dx = c->pos.x - s.pos.x;
      const float dy = c->pos.y - s.pos.y;
      matched =
          std::hypot(static_cast<double>(dx) * width, static_cast<double>(dy) * height) <= kMatchPx;
    }
    if (matched) {
      ++out.matched;
    } else if (out.first_mismatched_seconds.size() < kMismatchesListed) {
      out.first_mismatched_seconds.push_back(seconds_of(s.time));
    }
  }
  for (const auto& c : candidate.samples) {
    if (reference.sample_at(c.time) == nullptr) ++out.extra_in_guided;
  }
  out.compared = reference.samples.size() + out.extra_in_guided;
  return out;
}

}  // namespace kestrova::app::comparison
