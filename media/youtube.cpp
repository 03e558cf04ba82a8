#include "media/youtube.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "media/text.hpp"
#include "project/atomic_file.hpp"
#include "project/uuid.hpp"

namespace kestrova::media {

namespace fs = std::filesystem;
namespace json = project::json;

namespace {

constexpr std::string_view kPercentMarker = "KESTROVA_PCT:";

bool iequals_prefix(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

MediaError not_a_link() {
  return MediaError::process("Only http:// and https:// links can be fetched");
}

}  // namespace

std::string_view format_selector(YouTubeQuality quality) {
  switch (quality) {
    case YouTubeQuality::Hd1080H264:
      return "bv*[vcodec^=avc1][height<=1080]+ba[ext=m4a]/b[height<=1080]";
    case YouTubeQuality::Hd720H264:
      return "bv*[vcodec^=avc1][height<=720]+ba[ext=m4a]/b[height<=720]";
    case YouTubeQuality::Best:
      return "bv*+ba/b";
  }
  return "bv*+ba/b";
}

std::string_view quality_label(YouTubeQuality quality) {
  switch (quality) {
    case YouTubeQuality::Hd1080H264:
      return "1080p H.264 (Recommended)";
    case YouTubeQuality::Hd720H264:
      return "720p H.264";
    case YouTubeQuality::Best:
      return "Best (VP9/AV1, auto-converted)";
  }
  return "";
}

json::Status from_json(const json::Value& v, YtDlpJson& out) {
  json::Fields f(v, "YtDlpJson", {"title", "channel", "uploader", "duration"});
  f.opt("title", out.title)
      .opt("channel", out.channel)
      .opt("uploader", out.uploader)
      .opt("duration", out.duration);
  return f.status();
}

void add_deno_arg(Command& command, const DepsStatus& deps) {
  command.arg("--js-runtimes");
  command.arg(deps.deno.path ? "deno:" + deps.deno.path->native() : std::string("deno"));
}

bool is_web_link(std::string_view url) {
  return iequals_prefix(url, "http://") || iequals_prefix(url, "https://");
}

std::expected<YouTubeMetadata, MediaError> parse_preview_output(std::string_view stdout_text) {
  const std::string text = utf8_lossy(stdout_text);
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!trim(line).starts_with('{')) continue;
    auto parsed = json::read_text<YtDlpJson>(line);
    if (!parsed)
      return std::unexpected(MediaError::parse("Invalid yt-dlp JSON: " + parsed.error().text()));
    YouTubeMetadata meta;
    meta.title = parsed->title.value_or("YouTube Video");
    meta.channel =
        parsed->channel ? *parsed->channel : parsed->uploader.value_or("Unknown channel");
    meta.duration_seconds = parsed->duration.value_or(0.0);
    return meta;
  }
  return std::unexpected(MediaError::parse("No JSON metadata returned by yt-dlp"));
}

std::optional<float> download_progress(std::string_view line) {
  if (line.starts_with(kPercentMarker)) {
    std::string_view number = trim(line.substr(kPercentMarker.size()));
    while (number.ends_with('%')) number.remove_suffix(1);
    const auto percent = parse_f32(trim(number));
    if (!percent || std::isnan(*percent)) return std::nullopt;
    return std::clamp(*percent / 100.0f, 0.0f, 0.99f);
  }
  if (line.find("[Merger]") != std::string_view::npos ||
      line.find("[Fixup") != std::string_view::npos) {
    return 0.99f;
  }
  return std::nullopt;
}

std::expected<YouTubeMetadata, MediaError> fetch_youtube_metadata(const DepsStatus& deps,
                                                                  const std::string& url,
                                                                  const fs::path& preview_folder) {
  if (!is_web_link(url)) return std::unexpected(not_a_link());
  if (auto made = project::create_dirs(preview_folder); !made)
    return std::unexpected(MediaError::io(made.error()));

  const std::string stem = "yt_preview_" + project::Uuid::new_v4().to_string();
  Command command(deps.yt_dlp_path());
  add_deno_arg(command, deps);
  command.args({"--no-playlist", "--skip-download", "--write-thumbnail", "--convert-thumbnails",
                "png", "--print-json", "-o"});
  command.arg((preview_folder / (stem + ".%(ext)s")).native());
  command.arg("--").arg(url);
  command.env("PATH", deps.augmented_path_env());

  auto output = run_output(std::move(command));
  if (!output)
    return std::unexpected(
        MediaError::process("Failed to run yt-dlp: " + output.error().message()));
  if (!output->status.success()) {
    return std::unexpected(
        MediaError::process("yt-dlp preview failed: " +
                            std::string(trim(without_log_addresses(utf8_lossy(output->err))))));
  }
  auto meta = parse_preview_output(output->out);
  if (!meta) return meta;
  const fs::path thumbnail = preview_folder / (stem + ".png");
  std::error_code ec;
  if (fs::exists(thumbnail, ec)) meta->thumbnail_path = thumbnail;
  return meta;
}

std::expected<fs::path, MediaError> download_youtube(
    const DepsStatus& deps, const YouTubeDownloadRequest& request, const fs::path& output_folder,
    const std::string& stem, const std::atomic<bool>& cancel, const ProgressFn& progress) {
  if (!is_web_link(request.url)) return std::unexpected(not_a_link());
  if (auto made = project::create_dirs(output_folder); !made)
    return std::unexpected(MediaError::io(made.error()));

  Command command(deps.yt_dlp_path());
  add_deno_arg(command, deps);
  command.args({"--no-playlist", "-f"}).arg(std::string(format_selector(request.quality)));
  command.args({"--merge-output-format", "mp4", "--newline", "--progress-template",
                "download:KESTROVA_PCT:%(progress._percent_str)s", "-o"});
  command.arg((output_folder / (stem + ".%(ext)s")).native());
  if (request.section) {
    const auto start = trim(request.section->first);
    const auto end = trim(request.section->second);
    if (!start.empty() && !end.empty()) {
      command.arg("--download-sections").arg("*" + std::string(start) + "-" + std::string(end));
      command.arg("--force-keyframes-at-cuts");
    }
  }
  command.arg("--").arg(request.url);
  command.env("PATH", deps.augmented_path_env());
  command.out = Stdio::Pipe;

  auto child = Child::spawn(command);
  if (!child)
    return std::unexpected(
        MediaError::process("Failed to launch yt-dlp: " + child.error().message()));

  LineReader reader(child->stdout_pipe().get());
  std::string line;
  for (;;) {
    const auto got = reader.next(line, [&] { return cancel.load(); });
    if (got == LineReader::Result::End) break;
    if (got == LineReader::Result::Stopped || cancel.load()) {
      child->kill();
      (void)child->wait();
      return std::unexpected(MediaError::cancelled());
    }
    if (!is_utf8(line)) continue;
    if (const auto fraction = download_progress(line); fraction && progress) progress(*fraction);
  }
  child->stdout_pipe().reset();
  const auto status = child->wait();
  if (!status)
    return std::unexpected(MediaError::process("yt-dlp wait failed: " + status.error().message()));
  if (cancel.load()) return std::unexpected(MediaError::cancelled());
  if (!status->success())
    return std::unexpected(MediaError::process("yt-dlp exited with status " + status->text()));

  fs::path found = output_folder / (stem + ".mp4");
  std::error_code ec;
  if (!fs::exists(found, ec)) {
    found.clear();
    fs::directory_iterator it(output_folder, ec);
    if (ec) return std::unexpected(MediaError::io(ec, "list " + output_folder.native()));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      const fs::path name = it->path().filename();
      if (name.stem() == stem && name.extension() != ".part") {
        found = it->path();
        break;
      }
    }
    if (ec) return std::unexpected(MediaError::io(ec, "list " + output_folder.native()));
    if (found.empty())
      return std::unexpected(MediaError::process("yt-dlp completed but output file was not found"));
  }
  if (progress) progress(1.0f);
  return found;
}

}  // namespace kestrova::media
