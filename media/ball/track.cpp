#include "media/ball/track.hpp"

#include <algorithm>
#include <limits>

namespace kestrova::media::ball {

namespace json = project::json;

namespace {
constexpr std::size_t kRefineMargin = 12;
}  // namespace

SeedPoint video_seed(const project::BallAnchor& click, const ScanKey& key) {
  return SeedPoint{click.time.to_frame(key.fps),
                   {static_cast<double>(click.pos.x) * static_cast<double>(key.dims[0]),
                    static_cast<double>(click.pos.y) * static_cast<double>(key.dims[1])}};
}

std::pair<std::size_t, std::size_t> refinement_bounds(std::pair<std::size_t, std::size_t> span,
                                                      std::size_t frame_count) {
  const std::size_t first = span.first > kRefineMargin ? span.first - kRefineMargin : 0;
  const std::size_t last_frame = frame_count > 0 ? frame_count - 1 : 0;
  const std::size_t room = std::numeric_limits<std::size_t>::max() - span.second;
  const std::size_t last = std::min(span.second + std::min(kRefineMargin, room), last_frame);
  return {first, last};
}

json::Value to_json(const SeedPoint& seed) {
  return json::ObjectBuilder().field("frame", seed.frame).field("click", seed.click);
}

}  // namespace kestrova::media::ball
