// Runs an import job the way the application's import thread does, printing every progress status
// and then the finished clip as compact project-file JSON lines.
#pragma once

#include <expected>
#include <functional>
#include <ostream>
#include <string>

#include "app/jobs/job_messages.hpp"
#include "media/channel.hpp"
#include "project/model.hpp"

namespace kestrova::devtool {

using ImportBody = std::function<std::expected<project::MediaAsset, std::string>(
    media::Sender<app::ImportMsg>& sender)>;

// `name` prefixes the failure's text on `err`; the exit status is 0 for a finished clip, else 1.
int run_import_job(const char* name, const ImportBody& body, std::ostream& out, std::ostream& err);

}  // namespace kestrova::devtool
