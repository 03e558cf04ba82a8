// The bodies of the import threads: a file from the user's disk (and, after its download, a
// YouTube video) becomes a finished clip in the project's media folder.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/jobs/job_messages.hpp"
#include "media/channel.hpp"
#include "media/deps.hpp"
#include "media/youtube.hpp"
#include "project/model.hpp"
#include "project/storage.hpp"
#include "project/uuid.hpp"

namespace kestrova::app {

// The extension an imported file is stored under: the source's own (letter case kept) when it has
// one in UTF-8, else "png" for an image and "mp4" for a video.
std::string import_extension(const std::filesystem::path& source, bool is_image);

// Copies `source` into the media folder as "media/{id}_orig.{ext}" and makes the clip: an image
// is only decoded for its size; a video is probed and gets a thumbnail and an analysis copy, whose
// progress goes out as Converting messages for `id`. Fails with the error's text, naming `source`
// (never the internal copy); a failed or cancelled import leaves nothing in the media folder.
std::expected<project::MediaAsset, std::string> run_local_import(
    const project::Uuid& id, const std::string& name, const std::filesystem::path& source,
    bool is_image, const project::ProjectFolder& folder, const media::DepsStatus& deps,
    const std::atomic<bool>& cancel, media::Sender<ImportMsg>& sender);

// Downloads the request into the media folder as "media/{id}_orig.{ext}" (Downloading messages for
// `id`), then probes it and makes the thumbnail and, when the request asks for one, the analysis
// copy (Converting messages). Fails with the error's text.
std::expected<project::MediaAsset, std::string> run_youtube_import(
    const project::Uuid& id, const std::string& name, const media::YouTubeDownloadRequest& request,
    const project::ProjectFolder& folder, const media::DepsStatus& deps,
    const std::atomic<bool>& cancel, media::Sender<ImportMsg>& sender);

// Removes the files of the media folder whose names begin with `prefix` ("{id}_"): what a failed
// or cancelled import left. Failures are ignored.
void remove_import_files(const project::ProjectFolder& folder, std::string_view prefix);

// `file` without the leading components of `root`, as UTF-8 text (invalid bytes replaced); the
// whole path when it does not lie under `root`.
std::string project_relative(const std::filesystem::path& file, const std::filesystem::path& root);

}  // namespace kestrova::app
