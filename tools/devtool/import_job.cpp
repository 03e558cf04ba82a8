#include "tools/devtool/import_job.hpp"

#include <optional>
#include <thread>
#include <utility>
#include <variant>

#include "app/jobs/import_jobs.hpp"
#include "media/error.hpp"
#include "project/json.hpp"
#include "tools/devtool/cancel.hpp"

namespace kestrova::devtool {

int run_import_job(const char* name, const project::ProjectFolder& folder, const project::Uuid& id,
                   const ImportBody& body, std::ostream& out, std::ostream& err) {
  auto [tx, rx] = media::unbounded_channel<app::ImportMsg>();
  std::expected<project::MediaAsset, std::string> result = std::unexpected(std::string());
  // The job owns the only sender: the receiver sees the end when the job is over.
  std::thread job([&result, &body, tx = std::move(tx)]() mutable {
    result = body(tx);
    tx.close();
  });
  while (std::optional<app::ImportMsg> message = rx.recv()) {
    if (const auto* progress = std::get_if<app::ImportMsg::Progress>(&message->value)) {
      out << project::json::write(project::to_json(progress->status)) << '\n' << std::flush;
    }
  }
  job.join();
  if (result && cancel_flag().load()) {
    app::remove_import_files(folder, id.to_string() + "_");
    result = std::unexpected(media::MediaError::cancelled().text());
  }
  if (!result) {
    err << name << ": " << result.error() << '\n';
    return 1;
  }
  out << project::json::write(project::to_json(*result)) << '\n';
  return 0;
}

}  // namespace kestrova::devtool
