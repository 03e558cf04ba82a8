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
  bool writes_error;
};

TEST(Entry, DispatchesSwitches) {
  const EntryCase cases[] = {
      {{}, 0, true, false},
      {{"--something-else"}, 0, true, false},
      {{"--verify-ball-tracking", "accuracy"}, 1, false, true},
      {{"--verify-explain"}, 1, false, true},
  };
  for (const auto& c : cases) {
    std::ostringstream out, err;
    EXPECT_EQ(run(c.args, out, err), c.status);
    EXPECT_EQ(out.str().find("usage: Kestrova") != std::string::npos, c.prints_usage);
    EXPECT_EQ(!err.str().empty(), c.writes_error);
  }
}

}  // namespace
}  // namespace kestrova::app
