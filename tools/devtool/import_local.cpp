// import-local PROJECT FILE
//
// Imports a file into the project folder's media folder as the application does for a dropped
// file (name and kind from the file; a video gets its thumbnail and analysis copy). The project
// file itself is not changed.
#include <filesystem>
#include <string>

#include "app/jobs/import_jobs.hpp"
#include "app/jobs/job_starts.hpp"
#include "media/deps.hpp"
#include "project/storage.hpp"
#include "tools/devtool/cancel.hpp"
#include "tools/devtool/commands.hpp"
#include "tools/devtool/import_job.hpp"

namespace kestrova::devtool {

int run_import_local(Args args, std::ostream& out, std::ostream& err) {
  if (args.size() != 2) {
    err << "import-local: PROJECT and FILE are required\n";
    return 1;
  }
  const project::ProjectFolder folder{std::filesystem::path(args[0])};
  const std::filesystem::path source(args[1]);
  const std::optional<project::MediaAsset> placeholder = app::local_placeholder(source);
  const project::Uuid id = project::Uuid::new_v4();
  // A path that is no regular file fails in the copy, with the copy's text.
  const std::string name = placeholder ? placeholder->name : std::string("Clip");
  const bool is_image = placeholder && placeholder->kind == project::MediaKind::Image;
  const media::DepsStatus deps = media::DepsStatus::detect();
  return run_import_job(
      "import-local", folder, id,
      [&](media::Sender<app::ImportMsg>& sender) {
        return app::run_local_import(id, name, source, is_image, folder, deps, cancel_flag(),
                                     sender);
      },
      out, err);
}

}  // namespace kestrova::devtool
