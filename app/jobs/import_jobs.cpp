// The import threads' bodies: copy, decode or probe, thumbnail and analysis copy.
#include "app/jobs/import_jobs.hpp"

#include <limits>
#include <system_error>
#include <tuple>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "media/analysis.hpp"
#include "media/image.hpp"
#include "media/iso_index.hpp"
#include "media/probe.hpp"
#include "media/process.hpp"
#include "media/text.hpp"
#include "project/file_copy.hpp"

namespace kestrova::app {

namespace fs = std::filesystem;

namespace {

constexpr project::Ticks kImageDuration{450'000};

// A picture that came the video way: only these kinds import as stills, by their names.
std::string picture_refusal(const fs::path& file) {
  return fmt::format(
      "Not a video: {} is a single picture. Pictures import as stills only as PNG, JPEG or WebP "
      "files (.png, .jpg, .jpeg, .webp).",
      media::utf8_lossy(file.native()));
}

std::string too_large_refusal(const fs::path& file, std::uint32_t width, std::uint32_t height) {
  return media::MediaError::process(media::too_large_text(file, width, height)).text();
}

std::string no_frame_refusal(const fs::path& file) {
  return fmt::format("Not a video: no frame of {} could be decoded",
                     media::utf8_lossy(file.native()));
}

// A file of a format that names other files, or of one that is not read as a video.
std::string format_refusal(const fs::path& file, const media::FfprobeOutput& headers) {
  const std::string shown = media::utf8_lossy(file.native());
  if (media::lists_other_files(headers)) {
    return fmt::format(
        "Not a video: {} is a playlist or list of other files. Only a video file itself imports, "
        "and nothing it names is read.",
        shown);
  }
  return fmt::format(
      "Not a video: {} is a file of the {} format, which does not import as a video. Videos "
      "import from MP4, MOV, Matroska, WebM, AVI and MPEG files.",
      shown,
      headers.format && headers.format->format_name ? *headers.format->format_name : "unknown");
}

std::string seconds_text(project::Ticks t) {
  return fmt::format(
      "{:.3f} s", static_cast<double>(t.value) / static_cast<double>(project::Ticks::kPerSecond));
}

// A message with an internal file's path replaced by what the user knows the file as.
std::string name_source(std::string message, const fs::path& internal_file,
                        const std::string& known_as) {
  const std::string internal = internal_file.string();
  for (std::size_t at = message.find(internal); at != std::string::npos;
       at = message.find(internal, at + known_as.size())) {
    message.replace(at, internal.size(), known_as);
  }
  return message;
}

// Probe, thumbnail and (when asked) analysis copy of a video already stored at its original path;
// `shown` is the file the messages and the log name.
std::expected<project::MediaAsset, std::string> finish_video(
    project::MediaAsset asset, const fs::path& shown, bool analysis_copy,
    const project::ProjectFolder& folder, const media::DepsStatus& deps,
    const std::atomic<bool>& cancel, media::Sender<ImportMsg>& sender) {
  const std::string stem = asset.id.to_string();
  const fs::path original = folder.resolve_rel(asset.original_path);
  const media::RunLimits probe_limits{&cancel, media::kProbeIdle};
  // Every tool that opens a file makes an entry for each sample its index lists: an index that
  // lists more than the file can hold is refused before any tool opens it.
  if (const auto claim = media::claimed_samples(original);
      claim && media::claims_more_than_it_holds(*claim)) {
    return std::unexpected(media::overfull_index_text(shown, *claim));
  }
  // A picture, a playlist or any other format that is not a video is told by its headers alone,
  // before anything reads its pixels or any file it names.
  auto headers = media::probe_headers(deps.ffprobe_path(), original, probe_limits);
  if (!headers) return std::unexpected(headers.error().text());
  if (media::is_single_picture(*headers)) return std::unexpected(picture_refusal(shown));
  if (!media::is_video_format(*headers)) return std::unexpected(format_refusal(shown, *headers));
  // Frames larger than a video may have are refused before any tool decodes one; where the headers
  // give no size, the probe's decoders stop at such a frame.
  if (const auto size = media::frame_size(*headers);
      size && !media::fits_video_bounds(size->first, size->second)) {
    return std::unexpected(too_large_refusal(shown, size->first, size->second));
  }
  auto probe = media::probe_video(deps.ffprobe_path(), original, probe_limits);
  if (!probe) return std::unexpected(probe.error().text());
  if (!media::fits_video_bounds(probe->width, probe->height)) {
    return std::unexpected(too_large_refusal(shown, probe->width, probe->height));
  }
  // No size: no frame was decoded, and no copy can be bounded by it.
  if (probe->width == 0 || probe->height == 0) return std::unexpected(no_frame_refusal(shown));
  // A stream without a duration (a raw H.264, HEVC or MPEG-4 stream, an animated PNG) lasts its
  // frames at its rate: they are all counted. Otherwise two tell whether there is more than one.
  const bool timed = probe->duration > project::Ticks(0) || probe->stream_duration;
  auto frames = media::count_video_frames(
      deps.ffprobe_path(), original, timed ? 2 : std::numeric_limits<int>::max(), probe_limits);
  if (!frames) return std::unexpected(frames.error().text());
  // A video stream of one frame is a picture, whatever holds it.
  if (*frames == 0) return std::unexpected(no_frame_refusal(shown));
  if (*frames == 1) return std::unexpected(picture_refusal(shown));
  if (!timed) probe->duration = project::Ticks::from_frame(*frames, probe->fps);

  const std::string thumb_rel = fmt::format("media/{}_thumb.png", stem);
  const fs::path thumb = folder.resolve_rel(thumb_rel);
  // A clip without a thumbnail is still a clip.
  auto thumbnail = media::generate_thumbnail(deps.ffmpeg_path(), original, thumb, probe->duration,
                                             {&cancel, media::kThumbnailIdle});
  if (!thumbnail && thumbnail.error().is_cancelled()) {
    return std::unexpected(thumbnail.error().text());
  }

  project::Ticks duration = probe->duration;
  if (analysis_copy) {
    const std::string analysis_rel = fmt::format("media/{}_analysis.mp4", stem);
    const fs::path analysis = folder.resolve_rel(analysis_rel);
    const project::Uuid id = asset.id;
    auto copied = media::make_analysis_copy(
        deps.ffmpeg_path(), original, analysis, *probe, cancel, [&](float fraction) {
          (void)sender.send(
              {ImportMsg::Progress{id, {project::MediaStatus::Converting{fraction}}}});
        });
    if (!copied) return std::unexpected(copied.error().text());
    // ffmpeg stops with success where a file's data ends, however long its index says it is: the
    // clip lasts what the copy holds.
    auto held_frames =
        media::analysis_copy_frames(deps.ffprobe_path(), analysis, probe->fps, probe_limits);
    if (!held_frames) {
      return std::unexpected(
          name_source(held_frames.error().text(), analysis,
                      "the analysis copy of " + media::utf8_lossy(shown.native())));
    }
    if (*held_frames == 0) return std::unexpected(no_frame_refusal(shown));
    const project::Ticks held = project::Ticks::from_frame(*held_frames, probe->fps);
    if (probe->duration - held > project::Ticks::from_frame(1, probe->fps)) {
      spdlog::warn("{} declares {} but its frames last {}: the clip lasts {}",
                   media::utf8_lossy(shown.native()), seconds_text(probe->duration),
                   seconds_text(held), seconds_text(held));
      duration = held;
    }
    asset.analysis_path = analysis_rel;
  }

  std::error_code ec;
  if (fs::exists(thumb, ec)) asset.thumbnail_path = thumb_rel;
  asset.kind = project::MediaKind::Video;
  // The clip is shown, read and exported from its copy, whose sides are even.
  std::tie(asset.width, asset.height) = analysis_copy
                                            ? media::analysis_copy_size(probe->width, probe->height)
                                            : std::pair(probe->width, probe->height);
  asset.fps = probe->fps;
  asset.duration = duration;
  asset.has_audio = probe->has_audio;
  asset.status = {project::MediaStatus::Ready{}};
  return asset;
}

// Removes every file an import of `id` made in the media folder ("{id}_orig.*", its thumbnail,
// its analysis copy and the partial files of a download or conversion) unless the import
// succeeded. Only names that begin with the import's own id are touched.
class ImportFiles {
 public:
  ImportFiles(const project::ProjectFolder& folder, const project::Uuid& id)
      : folder_(folder), prefix_(id.to_string() + "_") {}
  ImportFiles(const ImportFiles&) = delete;
  ImportFiles& operator=(const ImportFiles&) = delete;
  ~ImportFiles() {
    if (!kept_) remove_import_files(folder_, prefix_);
  }
  void keep() { kept_ = true; }

 private:
  const project::ProjectFolder& folder_;
  std::string prefix_;
  bool kept_ = false;
};

// The failure of an import as the user should read it: the internal copy's path replaced by the
// file the user chose.
std::string name_source(std::string message, const fs::path& copy, const fs::path& source) {
  return name_source(std::move(message), copy, media::utf8_lossy(source.native()));
}

}  // namespace

void remove_import_files(const project::ProjectFolder& folder, std::string_view prefix) {
  std::error_code ec;
  fs::directory_iterator it(folder.media_dir(), ec);
  if (ec) return;
  for (const fs::directory_entry& entry : it) {
    if (!entry.path().filename().string().starts_with(prefix)) continue;
    std::error_code entry_ec;
    if (entry.is_directory(entry_ec)) continue;
    fs::remove(entry.path(), entry_ec);
  }
}

std::string project_relative(const fs::path& file, const fs::path& root) {
  auto f = file.begin();
  for (const fs::path& part : root) {
    if (part.empty()) continue;  // a trailing separator
    if (f == file.end() || *f != part) return media::utf8_lossy(file.native());
    ++f;
  }
  fs::path rest;
  for (; f != file.end(); ++f) rest /= *f;
  return media::utf8_lossy(rest.native());
}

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
  // A FIFO or device would block the copy, or never end it.
  if (auto readable = media::check_input_file(source); !readable) {
    return std::unexpected(fmt::format("Copy failed: {}", readable.error().describe()));
  }
  const std::string original_rel =
      fmt::format("media/{}_orig.{}", id.to_string(), import_extension(source, is_image));
  const fs::path destination = folder.resolve_rel(original_rel);
  ImportFiles files(folder, id);
  // The copy is a new file of its own: never written over what is there, nor through a link.
  if (auto copied = project::copy_new_file(source, destination, [&] { return cancel.load(); });
      !copied) {
    if (copied.error().is(std::errc::operation_canceled)) {
      return std::unexpected(media::MediaError::cancelled().text());
    }
    return std::unexpected(fmt::format("Copy failed: {}: {}", media::utf8_lossy(source.native()),
                                       copied.error().text()));
  }

  project::MediaAsset asset;
  asset.id = id;
  asset.name = name;
  asset.source_label = "Local";
  asset.original_path = original_rel;
  if (!is_image) {
    auto finished = finish_video(std::move(asset), source, true, folder, deps, cancel, sender);
    if (!finished) return std::unexpected(name_source(finished.error(), destination, source));
    files.keep();
    return finished;
  }

  // Another kind of picture under a still's name is refused as it is under its own name.
  if (const auto format = media::image_format_of_file(destination);
      format && !media::is_still_format(*format)) {
    return std::unexpected(picture_refusal(source));
  }
  // Read through at a thumbnail's size: every pixel is decoded, but the picture is never held at
  // its full size; its sides are the full ones as shown.
  auto picture = media::decode_image_file_reduced(destination, media::kThumbnailSide);
  if (!picture) {
    return std::unexpected(
        name_source(fmt::format("Image open failed: {}", picture.error()), destination, source));
  }
  files.keep();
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

std::expected<project::MediaAsset, std::string> run_youtube_import(
    const project::Uuid& id, const std::string& name, const media::YouTubeDownloadRequest& request,
    const project::ProjectFolder& folder, const media::DepsStatus& deps,
    const std::atomic<bool>& cancel, media::Sender<ImportMsg>& sender) {
  if (auto dirs = folder.ensure_dirs(); !dirs) return std::unexpected(dirs.error().text());
  ImportFiles files(folder, id);
  auto downloaded = media::download_youtube(
      deps, request, folder.media_dir(), fmt::format("{}_orig", id.to_string()), cancel,
      [&](float fraction) {
        (void)sender.send({ImportMsg::Progress{id, {project::MediaStatus::Downloading{fraction}}}});
      });
  if (!downloaded) return std::unexpected(downloaded.error().text());

  project::MediaAsset asset;
  asset.id = id;
  asset.name = name;
  asset.source_label = "YouTube";
  asset.source_url = request.url;
  asset.original_path = project_relative(*downloaded, folder.root);
  auto finished = finish_video(std::move(asset), *downloaded, request.analysis_copy, folder, deps,
                               cancel, sender);
  if (finished) files.keep();
  return finished;
}

}  // namespace kestrova::app
