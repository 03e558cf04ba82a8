// The YouTube sheet: its rules, its two workers and its window.
#include "app/panels/youtube_sheet.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <cmath>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "app/kestrova_app.hpp"
#include "app/shell/theme.hpp"
#include "media/text.hpp"
#include "project/numeric.hpp"

namespace kestrova::app {

namespace fs = std::filesystem;

namespace {

const ImVec2 kSheetSize{520.0f, 440.0f};
// Captions and hints: the small text size the font atlas holds.
constexpr float kSmallText = 11.5f;

std::string_view found(const media::ToolStatus& tool) {
  return tool.available ? "OK" : "Missing";
}

void caption(std::string_view label) {
  text(label, Family::Proportional, kSmallText, colors::kHint);
}

// A small turning arc, for work whose end is unknown.
void spinner(float radius) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float size = radius * 2.0f + 4.0f;
  ImGui::Dummy(ImVec2(size, size));
  const ImVec2 centre(at.x + size / 2.0f, at.y + size / 2.0f);
  const float turn = static_cast<float>(ImGui::GetTime()) * 6.0f;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->PathArcTo(centre, radius, turn, turn + 4.5f, 16);
  draw->PathStroke(colors::kAccent.packed(), ImDrawFlags_None, 2.0f);
}

}  // namespace

void open_with_url(YouTubeSheetState& sheet, std::string link) {
  sheet.open = true;
  const std::string_view wanted = media::trim(link);
  if (wanted.empty() || wanted == media::trim(sheet.url)) return;
  sheet.url = std::move(link);
  sheet.preview.reset();
  sheet.preview_texture.reset();
  sheet.preview_error.reset();
}

bool download_enabled(const YouTubeSheetState& sheet, const media::DepsStatus& deps) {
  return !media::trim(sheet.url).empty() && deps.ffmpeg.available && deps.ffprobe.available &&
         deps.yt_dlp.available && deps.deno.available;
}

bool install_hint_shown(const media::DepsStatus& deps) {
  return !deps.yt_dlp.available || !deps.deno.available;
}

std::string tools_line(const media::DepsStatus& deps) {
  return fmt::format("yt-dlp: {} · deno: {} · ffmpeg: {}", found(deps.yt_dlp), found(deps.deno),
                     found(deps.ffmpeg));
}

media::YouTubeDownloadRequest download_request(const YouTubeSheetState& sheet) {
  media::YouTubeDownloadRequest request;
  request.url = std::string(media::trim(sheet.url));
  if (sheet.download_part) request.section = {sheet.part_start, sheet.part_end};
  request.quality = sheet.quality;
  request.analysis_copy = sheet.analysis_copy;
  return request;
}

std::string preview_length(double seconds) {
  const std::uint64_t whole = project::saturating_cast<std::uint64_t>(std::floor(seconds));
  return fmt::format("{}:{:02}", whole / 60, whole % 60);
}

std::string preview_line(const media::YouTubeMetadata& meta) {
  return fmt::format("{} · {}", meta.channel, preview_length(meta.duration_seconds));
}

std::optional<std::string> clipboard_link(const char* clipboard) {
  if (!clipboard) return std::nullopt;
  std::string text = media::utf8_lossy(clipboard);
  if (media::trim(text).empty()) return std::nullopt;
  return text;
}

void start_preview(YouTubeSheetState& sheet, const media::DepsStatus& deps, const fs::path& cache,
                   const JobStarter& start_job) {
  const std::string url(media::trim(sheet.url));
  if (url.empty()) return;
  auto [tx, rx] = media::unbounded_channel<PreviewMsg>();
  sheet.previewing = true;
  sheet.preview_error.reset();
  sheet.preview_rx = std::move(rx);
  auto started = start_job("kestrova-yt-preview", [deps, url, cache, tx = std::move(tx)]() mutable {
    auto meta = media::fetch_youtube_metadata(deps, url, cache);
    PreviewMsg message{meta ? PreviewResult(std::move(*meta))
                            : PreviewResult(std::unexpected(meta.error().text())),
                       std::nullopt};
    // The thumbnail comes from the network: decoded here, never on the window's thread.
    if (message.result && message.result->thumbnail_path) {
      if (auto picture = media::decode_image_file_reduced(*message.result->thumbnail_path,
                                                          media::kThumbnailSide)) {
        message.thumbnail = std::move(*picture);
      }
    }
    (void)tx.send(std::move(message));
  });
  if (!started) {
    sheet.previewing = false;
    sheet.preview_rx.reset();
    sheet.preview_error = fmt::format("Could not start the preview: {}", started.error());
  }
}

void start_update(YouTubeSheetState& sheet, const media::DepsStatus& deps,
                  const JobStarter& start_job) {
  auto [tx, rx] = media::unbounded_channel<UpdateResult>();
  sheet.updating = true;
  sheet.update_rx = std::move(rx);
  auto started = start_job("kestrova-yt-update", [deps, tx = std::move(tx)]() mutable {
    (void)tx.send(media::update_yt_dlp(deps));
  });
  if (!started) {
    sheet.updating = false;
    sheet.update_rx.reset();
    sheet.update_status = fmt::format("Update failed: {}", started.error());
  }
}

void poll_background(YouTubeSheetState& sheet, const PreviewUploader& upload,
                     const std::function<void(std::uintptr_t)>& release) {
  if (sheet.preview_rx) {
    if (std::optional<PreviewMsg> message = sheet.preview_rx->try_recv()) {
      sheet.previewing = false;
      sheet.preview_rx.reset();
      PreviewResult& result = message->result;
      if (!result) {
        sheet.preview_error = std::move(result.error());
      } else {
        if (message->thumbnail && upload) {
          std::optional<std::uintptr_t> texture = upload(*message->thumbnail, "yt_preview_thumb");
          if (texture) {
            if (sheet.preview_texture && release) release(*sheet.preview_texture);
            sheet.preview_texture = texture;
          }
        }
        sheet.preview = std::move(result.value());
        sheet.preview_error.reset();
      }
    }
  }
  if (sheet.update_rx) {
    if (std::optional<UpdateResult> result = sheet.update_rx->try_recv()) {
      sheet.updating = false;
      sheet.update_rx.reset();
      sheet.update_status = *result ? fmt::format("yt-dlp updated: {}", result->value())
                                    : fmt::format("Update failed: {}", result->error());
    }
  }
}

std::optional<media::YouTubeDownloadRequest> show_youtube_sheet(YouTubeSheetState& sheet,
                                                                const media::DepsStatus& deps,
                                                                const fs::path& cache,
                                                                const JobStarter& start_job) {
  if (!sheet.open) return std::nullopt;
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowPos(ImVec2(display.x / 2, display.y / 2), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(kSheetSize, ImGuiCond_Always);
  std::optional<media::YouTubeDownloadRequest> request;
  bool keep_open = true;
  bool cancelled = false;
  // Tighter rows than the panels', so that a preview and the install hint fit the fixed size.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8.0f, 4.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(8.0f, 3.0f));
  if (ImGui::Begin("Add from YouTube", &keep_open,
                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                       ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings)) {
    caption("YouTube URL");
    ImGui::SetNextItemWidth(310.0f);
    // Enter in the field ends its editing and previews.
    const bool entered =
        ImGui::InputTextWithHint("##youtube_url", "https://www.youtube.com/watch?v=...", &sheet.url,
                                 ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::SameLine();
    if (button("Paste")) {
      if (auto link = clipboard_link(ImGui::GetClipboardText())) {
        sheet.url = std::string(media::trim(*link));
        start_preview(sheet, deps, cache, start_job);
      }
    }
    ImGui::SameLine();
    if (button("Preview") || entered) start_preview(sheet, deps, cache, start_job);

    ImGui::Dummy(ImVec2(0, 6));
    if (sheet.previewing) {
      spinner(7.0f);
      ImGui::SameLine();
      ImGui::AlignTextToFramePadding();
      ImGui::TextUnformatted("Fetching video info via yt-dlp...");
    } else if (sheet.preview_error) {
      ImGui::PushStyleColor(ImGuiCol_Text, colors::kRed.vec());
      ImGui::TextWrapped("%s", sheet.preview_error->c_str());
      ImGui::PopStyleColor();
    } else if (sheet.preview) {
      ImGui::PushStyleColor(ImGuiCol_ChildBg, colors::kRaised.vec());
      ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(6, 6));
      ImGui::BeginChild("yt_preview", ImVec2(0, 72 + 12), true);
      if (sheet.preview_texture) {
        ImGui::Image(reinterpret_cast<ImTextureID>(*sheet.preview_texture), ImVec2(128, 72));
        ImGui::SameLine();
      }
      ImGui::BeginGroup();
      ImGui::PushFont(font(Family::Barlow, 16.0f));
      ImGui::PushStyleColor(ImGuiCol_Text, colors::kText.vec());
      ImGui::TextWrapped("%s", sheet.preview->title.c_str());
      ImGui::PopStyleColor();
      ImGui::PopFont();
      text(preview_line(*sheet.preview), Family::Proportional, kSmallText, colors::kHint);
      ImGui::EndGroup();
      ImGui::EndChild();
      ImGui::PopStyleVar();
      ImGui::PopStyleColor();
    }

    ImGui::Dummy(ImVec2(0, 8));
    caption("Quality");
    for (const auto quality : {media::YouTubeQuality::Hd1080H264, media::YouTubeQuality::Hd720H264,
                               media::YouTubeQuality::Best}) {
      if (ImGui::RadioButton(std::string(media::quality_label(quality)).c_str(),
                             sheet.quality == quality)) {
        sheet.quality = quality;
      }
    }

    ImGui::Dummy(ImVec2(0, 6));
    if (ImGui::RadioButton("Whole video", !sheet.download_part)) sheet.download_part = false;
    ImGui::SameLine();
    if (ImGui::RadioButton("Download a part", sheet.download_part)) sheet.download_part = true;
    if (sheet.download_part) {
      ImGui::AlignTextToFramePadding();
      ImGui::TextUnformatted("From:");
      ImGui::SameLine();
      ImGui::SetNextItemWidth(80.0f);
      ImGui::InputText("##part_start", &sheet.part_start);
      ImGui::SameLine();
      ImGui::TextUnformatted("To:");
      ImGui::SameLine();
      ImGui::SetNextItemWidth(80.0f);
      ImGui::InputText("##part_end", &sheet.part_end);
      ImGui::SameLine();
      text("(MM:SS)", Family::Proportional, kSmallText, colors::kMuted);
    }

    ImGui::Dummy(ImVec2(0, 6));
    ImGui::Checkbox("Make an analysis copy (CFR, short GOP, instant backward stepping)",
                    &sheet.analysis_copy);
    ImGui::Separator();

    ImGui::AlignTextToFramePadding();
    text(tools_line(deps), Family::Proportional, kSmallText, colors::kMuted);
    ImGui::SameLine();
    if (sheet.updating) {
      spinner(6.0f);
    } else if (button("Update yt-dlp", {.small = true})) {
      start_update(sheet, deps, start_job);
    }
    if (install_hint_shown(deps)) {
      ImGui::TextUnformatted(
          "To enable YouTube imports, run this in Terminal and reopen Kestrova.");
      text(kYouTubeInstallHint, Family::Monospace, kBodySize, colors::kText);
    }
    if (sheet.update_status) {
      ImGui::PushFont(font(Family::Proportional, kSmallText));
      ImGui::TextWrapped("%s", sheet.update_status->c_str());
      ImGui::PopFont();
    }

    ImGui::Dummy(ImVec2(0, 8));
    const bool enabled = download_enabled(sheet, deps);
    ImGui::BeginDisabled(!enabled);
    // The check also stops an activation that does not come from the mouse.
    if (button("Download & Import", {.accent = true}) && enabled) {
      request = download_request(sheet);
    }
    ImGui::EndDisabled();
    ImGui::SameLine();
    if (button("Cancel")) cancelled = true;
  }
  ImGui::End();
  ImGui::PopStyleVar(2);
  if (request || cancelled || !keep_open) sheet.open = false;
  return request;
}

}  // namespace kestrova::app

namespace kestrova::app {

void KestrovaApp::open_youtube_sheet(const std::string& link) {
  open_with_url(youtube_sheet, link);
}

void KestrovaApp::show_youtube_sheet_window() {
  poll_background(youtube_sheet, upload_texture, release_texture);
  const fs::path cache = folder.media_dir() / "yt_cache";
  auto request = show_youtube_sheet(youtube_sheet, deps, cache, start_job);
  if (request) {
    std::optional<std::string> title;
    if (youtube_sheet.preview) title = youtube_sheet.preview->title;
    start_youtube_import(*request, title);
  }
  if (youtube_sheet.previewing || youtube_sheet.updating) {
    request_repaint_after(std::chrono::milliseconds(50));
  }
}

}  // namespace kestrova::app
