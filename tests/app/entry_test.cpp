#include "app/entry.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string_view>
#include <vector>

#include "verify/harnesses.hpp"

namespace kestrova::app {
namespace {

TEST(Entry, TheFirstArgumentPicksTheModeByExactMatch) {
  const struct {
    std::vector<std::string_view> args;
    Mode mode;
  } cases[] = {
      {{}, Mode::Window},
      {{"--something-else"}, Mode::Window},
      {{"--verify-ball-tracking-now"}, Mode::Window},
      {{"--verify-explainer"}, Mode::Window},
      {{"--VERIFY-EXPLAIN"}, Mode::Window},
      {{"--Verify-Ball-Tracking", "accuracy"}, Mode::Window},
      {{"project", "--verify-explain"}, Mode::Window},
      {{"--verify-explain"}, Mode::VerifyExplain},
      {{"--verify-explain", "a", "b"}, Mode::VerifyExplain},
      {{"--verify-ball-tracking"}, Mode::VerifyBallTracking},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_mode(c.args), c.mode) << (c.args.empty() ? "(none)" : c.args[0]);
  }
}

TEST(Entry, TheSwitchesRunWithoutAWindow) {
  const struct {
    std::vector<std::string_view> args;
    std::string_view error;
  } cases[] = {
      {{"--verify-ball-tracking", "accuracy"},
       "usage: Kestrova --verify-ball-tracking accuracy|speed|retry|cuts|moment|whole|whole-clip|"
       "whole-clip-cleaned|compare-guided|compare-path PROJECT LABELS CACHE_PATH REPORT_JSON "
       "[single|batch|pipelined|pipelined-gpu|pipelined-ane|guided|guided-grid|guided-pipelined]"
       "\n"},
      {{"--verify-explain"},
       "usage: --verify-explain PROJECT CLIP_UUID SECONDS OUTPUT_DIR e|freeze|export "
       "snapshot|complete [CLICK_X CLICK_Y]\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out, err;
    EXPECT_EQ(run(c.args, out, err, verification_harnesses()), 1);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), c.error);
  }
}

}  // namespace
}  // namespace kestrova::app
