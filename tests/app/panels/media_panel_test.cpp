#include <gtest/gtest.h>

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
