#include "app/entry.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string_view>
#include <vector>

namespace kestrova::app {
namespace {

struct EntryCase {
  std::vector<std::string_view> args;
  int status;
  bool prints_usage;
  std::string_view error;
};

TEST(Entry, DispatchesSwitches) {
  const EntryCase cases[] = {
      {{}, 0, true, ""},
      {{"--something-else"}, 0, true, ""},
      {{"--verify-ball-tracking-now"}, 0, true, ""},
      {{"--verify-ball-tracking", "accuracy"},
       1,
       false,
       "usage: Kestrova --verify-ball-tracking accuracy|speed|retry|cuts|moment|whole|whole-clip|"
       "whole-clip-cleaned|compare-guided|compare-path PROJECT LABELS CACHE_PATH REPORT_JSON "
       "[single|batch|pipelined|pipelined-gpu|pipelined-ane|guided|guided-grid|guided-pipelined]"
       "\n"},
      {{"--verify-explain"}, 1, false, "--verify-explain is not built yet\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out, err;
    EXPECT_EQ(run(c.args, out, err), c.status);
    EXPECT_EQ(out.str().find("usage: Kestrova") != std::string::npos, c.prints_usage);
    EXPECT_EQ(err.str(), c.error);
  }
}

}  // namespace
}  // namespace kestrova::app
