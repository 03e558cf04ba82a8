#include "project/logging.hpp"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <exception>
#include <memory>
#include <utility>

namespace kestrova::project {

namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

std::expected<void, std::string> install() {
  try {
    const char* env = std::getenv("KESTROVA_LOG");
    auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
    auto logger = std::make_shared<spdlog::logger>("kestrova", std::move(sink));
    logger->set_level(log_level_from_env_text(env ? env : ""));
    spdlog::set_default_logger(std::move(logger));
    return {};
  } catch (const std::exception& e) {
    return std::unexpected(std::string("Could not install logging: ") + e.what());
  }
}

}  // namespace

std::expected<void, std::string> init_logging() {
  static const std::expected<void, std::string> result = install();
  return result;
}

spdlog::level::level_enum log_level_from_env_text(std::string_view text) {
  using spdlog::level::level_enum;
  constexpr std::array<std::pair<std::string_view, level_enum>, 7> kNames{{
      {"trace", level_enum::trace},
      {"debug", level_enum::debug},
      {"info", level_enum::info},
      {"warn", level_enum::warn},
      {"warning", level_enum::warn},
      {"error", level_enum::err},
      {"off", level_enum::off},
  }};
  for (const auto& [name, level] : kNames) {
    if (equals_ignoring_case(text, name)) return level;
  }
  return level_enum::info;
}

}  // namespace kestrova::project
