#include <gtest/gtest.h>

#include "app/panels/media_panel.hpp"
#include "tests/app/app_fixture.hpp"

namespace kestrova::app::test {
namespace {

TEST(MediaPanel, OnlyReadyClipsSelect) {
  AppFixture f;
  KestrovaApp& app = *f.app;
  project::MediaAsset converting = ready_clip(project::MediaKind::Video, Ticks(900'000));
  converting.status = {project::MediaStatus::Converting{0.3f}};
  project::MediaAsset failed = ready_clip(project::MediaKind::Video, Ticks(900'000));
  failed.status = {project::MediaStatus::Failed{"broken"}};
  const project::MediaAsset ready = ready_clip(project::MediaKind::Video, Ticks(900'000));
  app.project.media = {converting, failed, ready};
  app.choose_media(converting.id);
  app.choose_media(failed.id);
  EXPECT_FALSE(app.project.active_clip_id);
  EXPECT_TRUE(f.log->loads.empty());
  app.choose_media(ready.id);
  EXPECT_EQ(app.project.active_clip_id, ready.id);
  EXPECT_TRUE(app.history.dirty);
  // Choosing it again reloads it.
  app.choose_media(ready.id);
  EXPECT_EQ(f.log->loads.size(), 2u);
}

// Videos are cards with their status line, stills rows with their name; an import that failed
// shows its reason under either, and only a running clip import has a progress bar.
TEST(MediaPanel, AFailedImportShowsItsReasonForAClipAndForAStill) {
  const auto asset = [](project::MediaKind kind, std::string name, project::MediaStatus status) {
    project::MediaAsset a =
        ready_clip(kind, kind == project::MediaKind::Image ? Ticks(450'000) : Ticks(900'000));
    a.name = std::move(name);
    a.source_label = "Local";
    a.status = std::move(status);
    return a;
  };
  using Kind = project::MediaKind;
  using Status = project::MediaStatus;
  const std::string video_reason = "Not a video: /home/a/notes.mp4 is a file of the tty format";
  const std::string still_reason = "Image open failed: /home/a/photo.jpg: JPEG header is cut short";
  const std::vector<project::MediaAsset> media = {
      asset(Kind::Image, "photo", {Status::Failed{still_reason}}),
      asset(Kind::Video, "notes", {Status::Failed{video_reason}}),
      asset(Kind::Image, "pitch", {Status::Ready{}}),
      asset(Kind::Video, "match", {Status::Converting{0.25f}}),
      asset(Kind::Image, "shirt", {Status::Converting{0.0f}}),
      asset(Kind::Video, "goal", {Status::Ready{}}),
  };
  const MediaListing listing = media_listing(media);
  const std::vector<MediaEntry> clips = {
      {media[1].id, "notes", "Local · 00:10 · Failed", std::nullopt, video_reason},
      {media[3].id, "match", "Local · 00:10 · Analysis copy", 0.25f, std::nullopt},
      {media[5].id, "goal", "Local · 00:10 · Ready", std::nullopt, std::nullopt},
  };
  const std::vector<MediaEntry> images = {
      {media[0].id, "photo", "", std::nullopt, still_reason},
      {media[2].id, "pitch", "", std::nullopt, std::nullopt},
      {media[4].id, "shirt", "", std::nullopt, std::nullopt},
  };
  EXPECT_EQ(listing.clips, clips);
  EXPECT_EQ(listing.images, images);

  // Stills alone: no clip cards, every still listed.
  const MediaListing stills = media_listing({media[0], media[2]});
  EXPECT_TRUE(stills.clips.empty());
  EXPECT_EQ(stills.images.size(), 2u);
}

TEST(MediaPanel, AMomentOfAnotherClipSwitchesToItFirst) {
  AppFixture f;
  KestrovaApp& app = *f.app;
  const project::Uuid first = f.add_clip().id;
  const project::MediaAsset other = ready_clip(project::MediaKind::Video, Ticks(900'000));
  app.project.media.push_back(other);
  const project::Moment moment{
      project::Uuid::new_v4(), other.id, "Moment 1", {Ticks(90'000), Ticks(180'000)}};
  app.project.moments.push_back(moment);
  ASSERT_EQ(app.project.active_clip_id, first);
  app.choose_moment(moment);
  EXPECT_EQ(app.project.active_clip_id, other.id);
  EXPECT_EQ(app.mark_in, Ticks(90'000));
  EXPECT_EQ(app.mark_out, Ticks(180'000));
  EXPECT_EQ(app.playhead, Ticks(90'000));
  ASSERT_FALSE(f.log->seeks.empty());
  EXPECT_EQ(f.log->seeks.back(), std::make_pair(Ticks(90'000), true));

  // The moment of the active clip keeps the clip loaded.
  const std::size_t loads = f.log->loads.size();
  app.choose_moment(moment);
  EXPECT_EQ(f.log->loads.size(), loads);

  app.delete_moment(moment);
  EXPECT_TRUE(app.project.moments.empty());
  app.undo();
  EXPECT_EQ(app.project.moments.size(), 1u);
}

TEST(MediaPanel, PasteTrimsAddEmptiesAndCancelSetsTheFlag) {
  AppFixture f;
  KestrovaApp& app = *f.app;
  app.youtube_link = "kept";
  app.paste_link(nullptr);
  EXPECT_EQ(app.youtube_link, "kept");
  app.paste_link("  https://youtu.be/abc \n");
  EXPECT_EQ(app.youtube_link, "https://youtu.be/abc");
  app.add_link();
  EXPECT_EQ(app.youtube_link, "");

  const project::Uuid id = project::Uuid::new_v4();
  app.cancel_import(id);  // no import: nothing
  auto flag = std::make_shared<std::atomic<bool>>(false);
  app.import_cancels[id] = flag;
  app.cancel_import(id);
  EXPECT_TRUE(flag->load());
}

}  // namespace
}  // namespace kestrova::app::test
