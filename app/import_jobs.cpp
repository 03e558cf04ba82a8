// The import threads' bodies: copy, decode or probe, thumbnail and analysis copy.
#include "app/import_jobs.hpp"

#include <system_error>

#include <fmt/format.h>

#include "media/analysis.hpp"
#include "media/image.hpp"
#include "media/probe.hpp"
#include "media/text.hpp"

namespace kestrova::app {

namespace fs = std::filesystem;

namespace {

constexpr project::Ticks kImageDuration{450'000};

// Probe, thumbnail and analysis copy of a video already in the media folder at `original_rel`.
std::expected<project::MediaAsset, std::string> finish_video(project::MediaAsset asset,
                                                             const project::ProjectFolder& folder,
                                                             const media::DepsStatus& deps,
                                                             const std::atomic<bool>& cancel,
                                                             media::Sender<ImportMsg>& sender) {
  const std::string stem = asset.id.to_string();
  const fs::path original = folder.resolve_rel(asset.original_path);
  auto probe = media::probe_video(deps.ffprobe_path(), original);
  if (!probe) return std::unexpected(probe.error().text());

  const std::string thumb_rel = fmt::format("media/{}_thumb.png", stem);
  const fs::path thumb = folder.resolve_rel(thumb_rel);
  // A clip without a thumbnail is still a clip.
  (void)media::generate_thumbnail(deps.ffmpeg_path(), original, thumb, probe->duration);

  const std::string analysis_rel = fmt::format("media/{}_analysis.mp4", stem);
  const project::Uuid id = asset.id;
  auto copied = media::make_analysis_copy(
      deps.ffmpeg_path(), original, folder.resolve_rel(analysis_rel), probe->fps, probe->duration,
      cancel, [&](float fraction) {
        (void)sender.send({ImportMsg::Progress{id, {project::MediaStatus::Converting{fraction}}}});
      });
  if (!copied) return std::unexpected(copied.error().text());

  std::error_code ec;
  if (fs::exists(thumb, ec)) asset.thumbnail_path = thumb_rel;
  asset.kind = project::MediaKind::Video;
  asset.analysis_path = analysis_rel;
  asset.width = probe->width;
  asset.height = probe->height;
  asset.fps = probe->fps;
  asset.duration = probe->duration;
  asset.has_audio = probe->has_audio;
  asset.status = {project::MediaStatus::Ready{}};
  return asset;
}

}  // namespace

std::string import_extension(const fs::path& source, bool is_image) {
  const std::string ext = source.extension().string();
  if (ext.size() > 1 && media::is_utf8(ext)) return ext.substr(1);
  return is_image ? "png" : "mp4";
}

std::expected<project::MediaAsset, std::string> run_local_import(
    const project::Uuid& id, const std::string& name, const fs::path& source, bool is_image,
    const project::ProjectFolder& folder, const media::DepsStatus& deps,
    const std::atomic<bool>& cancel, media::Sender<ImportMsg>& sender) {
  if (auto dirs = folder.ensure_dirs(); !dirs) return std::unexpected(dirs.error().text());
  const std::string original_rel =
      fmt::format("media/{}_orig.{}", id.to_string(), import_extension(source, is_image));
  const fs::path destination = folder.resolve_rel(original_rel);
  std::error_code ec;
  fs::copy_file(source, destination, fs::copy_options::overwrite_existing, ec);
  if (ec) return std::unexpected(fmt::format("Copy failed: {}", ec.message()));

  project::MediaAsset asset;
  asset.id = id;
  asset.name = name;
  asset.source_label = "Local";
  asset.original_path = original_rel;
  if (!is_image) return finish_video(std::move(asset), folder, deps, cancel, sender);

  auto picture = media::decode_image_file(destination);
  if (!picture) return std::unexpected(fmt::format("Image open failed: {}", picture.error()));
  asset.kind = project::MediaKind::Image;
  asset.thumbnail_path = original_rel;
  asset.width = picture->original_width;
  asset.height = picture->original_height;
  asset.fps = {30, 1};
  asset.duration = kImageDuration;
  asset.has_audio = false;
  asset.status = {project::MediaStatus::Ready{}};
  return asset;
}

}  // namespace kestrova::app
