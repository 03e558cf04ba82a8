// Process-wide logging through spdlog's default logger, written to standard error.
#pragma once

#include <spdlog/common.h>

#include <expected>
#include <string>
#include <string_view>

namespace kestrova::project {

// Installs the default logger on the first call, with the level named by the environment variable
// KESTROVA_LOG; later calls (from any thread) do nothing and report the first call's result. The
// error is a message for standard error; the program cannot run without logging.
std::expected<void, std::string> init_logging();

// The level a KESTROVA_LOG text names, in any letter case: trace, debug, info, warn or warning,
// error, off. Anything else, an empty text included, is info.
spdlog::level::level_enum log_level_from_env_text(std::string_view text);

}  // namespace kestrova::project
