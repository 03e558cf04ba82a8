// The "Add from YouTube" sheet: a link's preview, quality, part and analysis-copy choices, the
// tools found, the yt-dlp update, and the request "Download & Import" hands to the import start.
// The decisions are window-free functions; `show_youtube_sheet` draws the window.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/jobs/job_thread.hpp"
#include "app/panels/sheets.hpp"
#include "media/deps.hpp"
#include "media/image.hpp"
#include "media/youtube.hpp"

namespace kestrova::app {

// What to run when yt-dlp or deno is missing (Debian's yt-dlp is too old and deno unpackaged).
inline constexpr std::string_view kYouTubeInstallHint =
    "sudo apt install pipx npm && pipx install yt-dlp && sudo npm install -g deno";

// Opens the sheet; a link that is not blank and differs from `url` (both trimmed) becomes `url`
// as given and clears the preview, its picture and its error.
void open_with_url(YouTubeSheetState& sheet, std::string link);

// "Download & Import" is enabled: a link, and all four tools found.
bool download_enabled(const YouTubeSheetState& sheet, const media::DepsStatus& deps);
// The install hint shows when yt-dlp or deno is missing.
bool install_hint_shown(const media::DepsStatus& deps);
// "yt-dlp: OK · deno: Missing · ffmpeg: OK".
std::string tools_line(const media::DepsStatus& deps);
// The request "Download & Import" makes: the link trimmed, the part as typed when one is chosen.
media::YouTubeDownloadRequest download_request(const YouTubeSheetState& sheet);

// A preview's length as minutes and whole seconds ("2:05"); NaN and negative count as 0.
std::string preview_length(double seconds);
// "{channel} · {length}".
std::string preview_line(const media::YouTubeMetadata& meta);

// The clipboard's text (GLFW's), or none when there is none or it is blank.
std::optional<std::string> clipboard_link(const char* clipboard);

// Starts a preview worker for the trimmed `url` unless it is blank; the new channel replaces the
// one of an earlier worker, whose result is then dropped. A worker that cannot start becomes the
// preview error.
void start_preview(YouTubeSheetState& sheet, const media::DepsStatus& deps,
                   const std::filesystem::path& cache, const JobStarter& start_job);
// Starts the yt-dlp update worker; one that cannot start becomes a failed update.
void start_update(YouTubeSheetState& sheet, const media::DepsStatus& deps,
                  const JobStarter& start_job);

// Uploads a decoded preview thumbnail; none when it cannot.
using PreviewUploader =
    std::function<std::optional<std::uintptr_t>(const media::DecodedImage&, const std::string&)>;
// Applies a finished preview or update (an empty or closed channel counts as nothing yet). A
// preview's thumbnail replaces the picture when it decodes and uploads; `release` frees the old.
void poll_background(YouTubeSheetState& sheet, const PreviewUploader& upload,
                     const std::function<void(std::uintptr_t)>& release);

// Draws the sheet while it is open; returns the request of "Download & Import", which also closes
// it.
std::optional<media::YouTubeDownloadRequest> show_youtube_sheet(YouTubeSheetState& sheet,
                                                                const media::DepsStatus& deps,
                                                                const std::filesystem::path& cache,
                                                                const JobStarter& start_job);

}  // namespace kestrova::app
