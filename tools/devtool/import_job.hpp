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
#include "project/storage.hpp"
#include "project/uuid.hpp"

namespace kestrova::devtool {

using ImportBody = std::function<std::expected<project::MediaAsset, std::string>(
    media::Sender<app::ImportMsg>& sender)>;

// `body` imports clip `id` into `folder`, stopping at cancel_flag(). `name` prefixes the failure's
// text on `err`; the exit status is 0 for a finished clip, else 1. A clip finished after the flag
// was set is not printed, and its files are removed like a cancelled import's.
int run_import_job(const char* name, const project::ProjectFolder& folder, const project::Uuid& id,
                   const ImportBody& body, std::ostream& out, std::ostream& err);

}  // namespace kestrova::devtool
