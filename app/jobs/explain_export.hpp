// The people preparation of an export: before the first frame is rendered, every freeze and every
// Explain stop inside the export's range gets its analysed shot, from the people cache or from a
// people scan on the export thread, merged into the request's Explain analysis.
#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/jobs/ball_job.hpp"
#include "app/jobs/job_messages.hpp"
#include "export/export.hpp"
#include "media/ball/people.hpp"
#include "media/channel.hpp"
#include "media/error.hpp"
#include "project/explain_tracks.hpp"
#include "project/time.hpp"

namespace kestrova::app::explain_export {

// Where the preparation gets its analyses; the real one reads the people cache, finds the
// application tree's models and runs the people scan. Tests put stand-ins in its place.
struct PeopleSource {
  std::function<std::expected<std::optional<project::ExplainAnalysis>, media::MediaError>(
      const project::ProjectFolder&, const project::MediaAsset&, const std::filesystem::path& model,
      project::Ticks, const std::atomic<bool>& cancel)>
      load_cached;
  std::function<std::expected<BundledAssets, media::MediaError>()> assets;
  std::function<std::expected<project::ExplainAnalysis, media::MediaError>(
      const media::ball::PeopleScanRequest&, const std::atomic<bool>&,
      const media::ball::PeopleCallback&)>
      scan;
};
PeopleSource real_people_source();

// The source times that need an analysis, ascending and without repeats: the held frame of every
// freeze whose Explain mode was not switched off at its start, when it lies before the range's end
// and no more than 0.3 s before its start; and every Explain stop (corrections and switch-offs
// aside) shown on the timeline before the range's end.
std::vector<project::Ticks> preparation_times(const exporter::ExportRequest& request);

// Prepares the request's Explain analysis: with nothing to prepare the request stays as it is;
// otherwise its analysis is replaced by the merged one. Progress goes to `tx` with fraction 0.
// Fails with "Export cancelled" once `cancel` is seen set, and with a media error of the export
// when the cache or the scan fails; the request's analysis is then gone.
std::expected<void, exporter::ExportError> prepare(
    exporter::ExportRequest& request, const std::string& ffmpeg, const std::atomic<bool>& cancel,
    media::Sender<ExportMsg>& tx, const PeopleSource& source = real_people_source());

}  // namespace kestrova::app::explain_export
