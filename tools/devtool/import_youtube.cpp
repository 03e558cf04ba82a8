// import-youtube PROJECT URL [--part START END] [--quality N] [--no-analysis]
//
// Downloads a YouTube link into the project folder's media folder and finishes it as the
// application's YouTube import does. URL is always the second argument, even when it begins with
// "-" (such a link is refused before yt-dlp runs). N is 0 (1080p H.264), 1 (720p H.264) or 2
// (best). The project file itself is not changed.
#include <filesystem>
#include <string>

#include "app/jobs/import_jobs.hpp"
#include "media/deps.hpp"
#include "media/youtube.hpp"
#include "project/storage.hpp"
#include "tools/devtool/cancel.hpp"
#include "tools/devtool/commands.hpp"
#include "tools/devtool/import_job.hpp"
#include "tools/devtool/parse.hpp"

namespace kestrova::devtool {

int run_import_youtube(Args args, std::ostream& out, std::ostream& err) {
  if (args.size() < 2) {
    err << "import-youtube: PROJECT and URL are required\n";
    return 1;
  }
  const project::ProjectFolder folder{std::filesystem::path(args[0])};
  media::YouTubeDownloadRequest request;
  request.url = std::string(args[1]);
  request.analysis_copy = true;
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (a == "--no-analysis") {
      request.analysis_copy = false;
    } else if (a == "--part" && i + 2 < args.size()) {
      request.section = {std::string(args[i + 1]), std::string(args[i + 2])};
      i += 2;
    } else if (a == "--quality" && i + 1 < args.size()) {
      const auto n = parse_number<unsigned>(args[++i]);
      if (!n || *n > 2) {
        err << "import-youtube: --quality takes 0, 1 or 2\n";
        return 1;
      }
      request.quality = static_cast<media::YouTubeQuality>(*n);
    } else {
      err << "import-youtube: unknown or incomplete option " << a << '\n';
      return 1;
    }
  }
  const project::Uuid id = project::Uuid::new_v4();
  const media::DepsStatus deps = media::DepsStatus::detect();
  return run_import_job(
      "import-youtube", folder, id,
      [&](media::Sender<app::ImportMsg>& sender) {
        return app::run_youtube_import(id, "YouTube Highlight", request, folder, deps,
                                       cancel_flag(), sender);
      },
      out, err);
}

}  // namespace kestrova::devtool
