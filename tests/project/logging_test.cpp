#include "project/logging.hpp"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>

#include <string_view>
#include <thread>
#include <vector>

namespace kestrova::project {
namespace {

using spdlog::level::level_enum;

TEST(LogLevelFromEnvText, NamesInAnyCaseAndInfoOtherwise) {
  const struct {
    std::string_view text;
    level_enum level;
  } cases[] = {
      {"trace", level_enum::trace}, {"TRACE", level_enum::trace},   {"debug", level_enum::debug},
      {"Debug", level_enum::debug}, {"info", level_enum::info},     {"warn", level_enum::warn},
      {"WARN", level_enum::warn},   {"warning", level_enum::warn},  {"Warning", level_enum::warn},
      {"error", level_enum::err},   {"ERROR", level_enum::err},     {"off", level_enum::off},
      {"Off", level_enum::off},     {"", level_enum::info},         {"verbose", level_enum::info},
      {"err", level_enum::info},    {"critical", level_enum::info}, {" debug", level_enum::info},
      {"debug ", level_enum::info}, {"warnings", level_enum::info},
  };
  for (const auto& c : cases) EXPECT_EQ(log_level_from_env_text(c.text), c.level) << c.text;
}

// The first call installs the logger with the level of the environment; later calls, from any
// thread, keep it.
TEST(InitLogging, InstallsOnceFromAnyThread) {
  ::setenv("KESTROVA_LOG", "Warning", 1);
  std::vector<std::thread> threads;
  std::vector<char> ok(8, 0);
  for (std::size_t i = 0; i < ok.size(); ++i) {
    threads.emplace_back([&ok, i] { ok[i] = init_logging().has_value(); });
  }
  for (auto& t : threads) t.join();
  for (char o : ok) EXPECT_TRUE(o);

  ::setenv("KESTROVA_LOG", "trace", 1);
  EXPECT_TRUE(init_logging().has_value());
  ::unsetenv("KESTROVA_LOG");
  EXPECT_EQ(spdlog::default_logger()->name(), "kestrova");
  EXPECT_EQ(spdlog::default_logger()->level(), level_enum::warn);
}

}  // namespace
}  // namespace kestrova::project
