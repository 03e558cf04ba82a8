#include "project/explain_ground.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/support/explain_shots.hpp"

namespace kestrova::project {
namespace {

using test::plain_id;
using test::player_of;
using test::seen;
using test::shot_of;

// A standing person is 18 pixels tall on every row (10 pixels per metre, tilt 0.4). The player
// stands at (200, 500) with clear boxes 16 … 20 pixels tall in frames 0 … 4 (height ratios 0.89 …
// 1.11: the low fence is 0.78 and the median 1) and a box `height` tall at frame 5, where another
// player stands in front at `front`.
struct Case {
  const char* name;
  float height;
  PixelPoint front;
  float front_score = 0.9f;
  std::size_t clear = 5;
  ShotScale scale = test::kTenPerMetre;
  std::vector<std::uint64_t> hidden = {};
};

std::vector<std::uint64_t> hidden_after(const Case& c) {
  const ExplainShot shot = shot_of(0, 10);
  std::vector<ExplainObservation> own;
  for (std::size_t k = 0; k < c.clear; ++k) {
    own.push_back(seen(k, 200, 500, 16.0f + static_cast<float>(k)));
  }
  own.push_back(seen(5, 200, 500, c.height));
  std::vector<ExplainPlayer> players{
      player_of(shot, plain_id(0), own),
      player_of(shot, plain_id(1), {seen(5, c.front.x, c.front.y, 18, c.front_score)}),
  };
  mark_hidden_feet(c.scale, shot.frame_count, players);
  EXPECT_TRUE(players[1].hidden_feet.empty());
  return players[0].hidden_feet;
}

TEST(HiddenFeet, ShortBoxBehindALowerOverlappingPlayer) {
  // A box 9 tall whose top is at row 491 would, at the median ratio, have its feet at row 509.
  const Case cases[] = {
      {"hidden", 9, {201, 508}, 0.9f, 5, test::kTenPerMetre, {5}},
      {"front player higher in the image", 9, {201, 499}},
      {"front player not confident", 9, {201, 508}, 0.6f},
      {"front player beside, not overlapping", 9, {206, 508}},
      {"front player too far below the feet", 9, {201, 514}},
      {"a normal height ratio", 15, {201, 508}},
      {"four clear ratios", 9, {201, 508}, 0.9f, 4},
      // Person height 1·y − 482: the median ratio times a is 1.
      {"median ratio times a reaches 1", 9, {201, 508}, 0.9f, 5, {1.0f, -482.0f, 0.4f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hidden_after(c), c.hidden);
  }
}

}  // namespace
}  // namespace kestrova::project
