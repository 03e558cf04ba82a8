// The left media panel: the YouTube link row, the local import button, the clips with their
// import status, the still images and the moments.
#include "app/panels/media_panel.hpp"

#include <imgui.h>

#include <algorithm>

#include <fmt/format.h>

#include "app/kestrova_app.hpp"
#include "media/text.hpp"

namespace kestrova::app {

using project::Command;

namespace {

constexpr Rgba kActiveCard{30, 45, 38};

std::string_view status_text(const project::MediaStatus& status) {
  switch (status.value.index()) {
    case 0:
      return "Downloading";
    case 1:
      return "Analysis copy";
    case 2:
      return "Ready";
    default:
      return "Failed";
  }
}

std::optional<float> running_progress(const project::MediaStatus& status) {
  if (const auto* d = std::get_if<project::MediaStatus::Downloading>(&status.value)) {
    return d->progress;
  }
  if (const auto* c = std::get_if<project::MediaStatus::Converting>(&status.value)) {
    return c->progress;
  }
  return std::nullopt;
}

constexpr float kCardMargin = 6.0f;

// A failed import's reason, wrapped to the panel, in the error colour.
void show_failure(const std::optional<std::string>& error) {
  if (!error) return;
  ImGui::PushStyleColor(ImGuiCol_Text, colors::kRed.vec());
  ImGui::TextWrapped("%s", error->c_str());
  ImGui::PopStyleColor();
}

// A card: a rounded, outlined box behind a group of items, as wide as the window.
ImVec2 begin_card() {
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->ChannelsSplit(2);
  list->ChannelsSetCurrent(1);
  const ImVec2 start = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(start.x + kCardMargin, start.y + kCardMargin));
  ImGui::BeginGroup();
  return start;
}

void end_card(ImVec2 start, Rgba fill, Rgba outline) {
  ImGui::EndGroup();
  const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
  const ImVec2 end(std::max(right, ImGui::GetItemRectMax().x + kCardMargin),
                   ImGui::GetItemRectMax().y + kCardMargin);
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->ChannelsSetCurrent(0);
  list->AddRectFilled(start, end, fill.packed(), 6.0f);
  list->AddRect(start, end, outline.packed(), 6.0f, 0, 1.0f);
  list->ChannelsMerge();
  ImGui::SetCursorScreenPos(ImVec2(start.x, end.y));
  ImGui::Dummy(ImVec2(0, 0));
}

}  // namespace

MediaListing media_listing(const std::vector<project::MediaAsset>& media) {
  MediaListing listing;
  for (const project::MediaAsset& asset : media) {
    MediaEntry entry;
    entry.id = asset.id;
    entry.name = asset.name;
    if (const auto* failed = std::get_if<project::MediaStatus::Failed>(&asset.status.value)) {
      entry.error = failed->error;
    }
    if (asset.kind == project::MediaKind::Image) {
      listing.images.push_back(std::move(entry));
      continue;
    }
    entry.detail = fmt::format("{} · {} · {}", asset.source_label, asset.duration.format_mm_ss(),
                               status_text(asset.status));
    entry.progress = running_progress(asset.status);
    listing.clips.push_back(std::move(entry));
  }
  return listing;
}

void KestrovaApp::choose_media(const project::Uuid& id) {
  const project::MediaAsset* clip = project.clip_by_id(id);
  if (!clip || !std::holds_alternative<project::MediaStatus::Ready>(clip->status.value)) return;
  select_clip(id);
}

void KestrovaApp::cancel_import(const project::Uuid& id) {
  if (auto found = import_cancels.find(id); found != import_cancels.end()) {
    found->second->store(true);
  }
}

void KestrovaApp::choose_moment(const project::Moment& moment) {
  if (project.active_clip_id != moment.clip_id) select_clip(moment.clip_id);
  mark_in = moment.range.start;
  mark_out = moment.range.end;
  seek_output(clip_timeline.output_at(moment.range.start), true);
}

void KestrovaApp::delete_moment(const project::Moment& moment) {
  execute_cmd({Command::DeleteMoment{moment}});
}

void KestrovaApp::paste_link(const char* clipboard) {
  if (clipboard) youtube_link = std::string(media::trim(clipboard));
}

void KestrovaApp::add_link() {
  const std::string link = std::exchange(youtube_link, {});
  open_youtube_sheet(link);
}

void KestrovaApp::show_left_media_panel() {
  text("MEDIA", Family::Barlow, 15.0f, colors::kHint);
  ImGui::Dummy(ImVec2(0, 4));

  ImGui::SetNextItemWidth(135.0f);
  ImGui::InputTextWithHint(
      "##youtube_link", "YouTube link...", &youtube_link[0], youtube_link.capacity() + 1,
      ImGuiInputTextFlags_CallbackResize,
      [](ImGuiInputTextCallbackData* data) {
        if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
          auto* link = static_cast<std::string*>(data->UserData);
          link->resize(static_cast<std::size_t>(data->BufTextLen));
          data->Buf = link->data();
        }
        return 0;
      },
      &youtube_link);
  ImGui::SameLine();
  if (button("Paste", {.small = true})) paste_link(ImGui::GetClipboardText());
  ImGui::SameLine();
  if (button("Add", {.accent = true})) add_link();

  ImGui::Dummy(ImVec2(0, 4));
  if (button("+ Import local files (or drag & drop)", {},
             ImVec2(ImGui::GetContentRegionAvail().x, 28.0f))) {
    folder_picker.start_files("Import media", repaint);
  }
  ImGui::Dummy(ImVec2(0, 8));
  ImGui::Separator();
  ImGui::BeginChild("media_scroll", ImVec2(0, 0), false);

  text("CLIPS", Family::Barlow, 13.0f, colors::kMuted);
  const MediaListing listing = media_listing(project.media);
  std::optional<project::Uuid> chosen;
  std::optional<project::Uuid> cancelled;
  for (const MediaEntry& clip : listing.clips) {
    const bool active = project.active_clip_id == clip.id;
    ImGui::PushID(clip.id.to_string().c_str());
    const ImVec2 card = begin_card();
    const ImVec2 row = ImGui::GetCursorScreenPos();
    if (auto thumb = thumbnails.find(clip.id); thumb != thumbnails.end()) {
      ImGui::Image(reinterpret_cast<ImTextureID>(thumb->second), ImVec2(64, 36));
    } else {
      ImGui::GetWindowDrawList()->AddRectFilled(row, ImVec2(row.x + 64, row.y + 36),
                                                colors::kDeep.packed(), 4.0f);
      ImGui::Dummy(ImVec2(64, 36));
    }
    ImGui::SameLine();
    ImGui::BeginGroup();
    text(clip.name, Family::Proportional, 12.5f, colors::kText);
    text(clip.detail, Family::Proportional, 11.0f, colors::kHint);
    ImGui::EndGroup();
    const ImVec2 row_end(ImGui::GetWindowPos().x + ImGui::GetWindowWidth(),
                         ImGui::GetItemRectMax().y);
    const PointerResponse response =
        pointer.interact(ImGui::GetID("row"), Rect{{row.x, row.y}, {row_end.x, row_end.y}},
                         ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem));
    if (response.clicked) chosen = clip.id;
    if (clip.progress) {
      ImGui::ProgressBar(*clip.progress,
                         ImVec2(ImGui::GetContentRegionAvail().x - 56.0f - kCardMargin, 0));
      ImGui::SameLine();
      if (button("Cancel", {.small = true})) cancelled = clip.id;
    }
    show_failure(clip.error);
    end_card(card, active ? kActiveCard : colors::kRaised,
             active ? colors::kAccent : colors::kStroke);
    ImGui::PopID();
    ImGui::Dummy(ImVec2(0, 4));
  }
  if (chosen) choose_media(*chosen);
  if (cancelled) cancel_import(*cancelled);

  if (!listing.images.empty()) {
    ImGui::Dummy(ImVec2(0, 6));
    text("IMAGES", Family::Barlow, 13.0f, colors::kMuted);
    std::optional<project::Uuid> image_chosen;
    for (const MediaEntry& image : listing.images) {
      ImGui::PushID(image.id.to_string().c_str());
      if (ImGui::Selectable(image.name.c_str(), project.active_clip_id == image.id)) {
        image_chosen = image.id;
      }
      show_failure(image.error);
      ImGui::PopID();
    }
    if (image_chosen) choose_media(*image_chosen);
  }

  ImGui::Dummy(ImVec2(0, 10));
  ImGui::Separator();
  text("MOMENTS", Family::Barlow, 13.0f, colors::kMuted);
  ImGui::SameLine(std::max(ImGui::GetWindowContentRegionMax().x - 78.0f, 0.0f));
  if (button("+ Mark (M)", {.small = true})) mark_moment();
  std::optional<project::Moment> moment_chosen;
  std::optional<project::Moment> moment_deleted;
  for (const project::Moment& moment : project.moments) {
    ImGui::PushID(moment.id.to_string().c_str());
    const ImVec2 card = begin_card();
    if (ImGui::Selectable(moment.name.c_str(), false, 0, ImVec2(110, 0))) moment_chosen = moment;
    ImGui::SameLine();
    text(fmt::format("{}–{}", moment.range.start.format_mm_ss(), moment.range.end.format_mm_ss()),
         Family::Barlow, 12.5f, colors::kAccent);
    ImGui::SameLine();
    if (button("×", {.small = true})) moment_deleted = moment;
    end_card(card, colors::kRaised, colors::kStroke);
    ImGui::PopID();
    ImGui::Dummy(ImVec2(0, 3));
  }
  if (moment_chosen) choose_moment(*moment_chosen);
  if (moment_deleted) delete_moment(*moment_deleted);
  ImGui::EndChild();
}

}  // namespace kestrova::app
