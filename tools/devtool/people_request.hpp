// What people-scan and people-speed share: their common arguments (PROJECT SECONDS [--clip UUID]
// [--model PATH] [--runtime PATH]) and the scan request they build from a project folder.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "media/ball/people.hpp"
#include "project/uuid.hpp"
#include "tools/devtool/commands.hpp"

namespace kestrova::devtool {

struct PeopleOptions {
  std::filesystem::path project;
  double seconds = 0.0;
  std::optional<project::Uuid> clip;
  std::filesystem::path model;
  std::optional<std::filesystem::path> runtime;
};

// An option of one command only: its name, whether a value follows it, and what it does with the
// value (an empty view for a flag); `apply` writes its own message and returns false on a wrong
// value.
struct CommandOption {
  std::string_view name;
  bool takes_value = true;
  std::function<bool(std::string_view value)> apply;
};

// The common arguments and the command's own options; messages start with `command`. The model
// and runtime default to the ones the tool was built with.
std::optional<PeopleOptions> parse_people_options(std::string_view command, Args args,
                                                  std::span<const CommandOption> own,
                                                  std::ostream& err);

// The scan request of the clip the options name (the active clip by default) in the project
// folder `folder`, at the options' time; the pivot frame is left to the scan.
std::expected<media::ball::PeopleScanRequest, std::string> people_request(
    const PeopleOptions& options, const std::filesystem::path& folder);

// Decodes the pivot frame into the request, as the Explain view hands it in.
std::expected<void, std::string> attach_pivot_frame(media::ball::PeopleScanRequest& request);

}  // namespace kestrova::devtool
