#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "app/jobs/job_starts.hpp"
#include "tests/app/app_fixture.hpp"
#include "tests/support/made_pictures.hpp"

namespace kestrova::app::test {
namespace {

using namespace std::chrono_literals;

// Polls until `done` holds or two seconds passed.
template <class F>
bool poll_until(KestrovaApp& app, F done) {
  const auto until = std::chrono::steady_clock::now() + 2s;
  while (std::chrono::steady_clock::now() < until) {
    app.poll_background_jobs();
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

TEST(LocalImport, PlaceholdersForRegularFilesInDropOrder) {
  AppFixture f;
  auto log = std::make_shared<StarterLog>();
  f.app->start_job = recording_starter(log);
  const auto png = f.dir.write("Corner.PNG", "x");
  const auto mp4 = f.dir.write("Match.MP4", "x");
  const auto odd = f.dir.write(std::string("\xff\xfe.mov"), "x");
  std::filesystem::create_directories(f.dir.path() / "folder.mp4");
  f.app->start_local_import(
      {png, f.dir.path() / "folder.mp4", mp4, f.dir.path() / "missing.mp4", odd});

  const auto& media = f.app->project.media;
  ASSERT_EQ(media.size(), 3u);
  const struct {
    const char* name;
    project::MediaKind kind;
    Ticks duration;
  } expected[] = {{"Corner", project::MediaKind::Image, Ticks(450'000)},
                  {"Match", project::MediaKind::Video, Ticks(0)},
                  {"Clip", project::MediaKind::Video, Ticks(0)}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(media[i].name, expected[i].name);
    EXPECT_EQ(media[i].kind, expected[i].kind) << i;
    EXPECT_EQ(media[i].duration, expected[i].duration) << i;
    EXPECT_EQ(media[i].source_label, "Local");
    EXPECT_EQ(media[i].status, (project::MediaStatus{project::MediaStatus::Converting{0.0f}}));
    EXPECT_EQ(media[i].width, 1920u);
    EXPECT_TRUE(f.app->import_cancels.contains(media[i].id));
  }
  EXPECT_EQ(log->names, std::vector<std::string>(3, "kestrova-local-import"));
  EXPECT_FALSE(f.app->history.dirty);
}

TEST(LocalImport, TheJobsFailureReachesTheClipAndAThreadThatCannotStartFailsAtOnce) {
  AppFixture f;
  const auto mp4 = f.dir.write("a.mp4", "x");
  f.app->start_local_import({mp4});
  ASSERT_TRUE(poll_until(*f.app, [&] { return f.app->import_cancels.empty(); }));
  const auto* failed =
      std::get_if<project::MediaStatus::Failed>(&f.app->project.media.front().status.value);
  ASSERT_NE(failed, nullptr);
  EXPECT_FALSE(failed->error.empty());
  EXPECT_EQ(f.app->toast, "Import failed: " + failed->error);
  // The failed import took its copy away again.
  EXPECT_FALSE(std::filesystem::exists(f.app->folder.resolve_rel(
      "media/" + f.app->project.media.front().id.to_string() + "_orig.mp4")));

  f.app->start_job = failing_starter();
  f.app->start_local_import({mp4});
  EXPECT_TRUE(f.app->import_cancels.empty());
  EXPECT_EQ(
      f.app->project.media.back().status,
      (project::MediaStatus{project::MediaStatus::Failed{"Resource temporarily unavailable"}}));
  EXPECT_EQ(f.app->toast, "Import failed: Resource temporarily unavailable");
}

TEST(LocalImport, RefusedWithoutAProjectOnDisk) {
  AppFixture f;
  f.app->project_ok = false;
  f.app->start_local_import({f.dir.write("a.mp4", "x")});
  EXPECT_TRUE(f.app->project.media.empty());
  EXPECT_EQ(f.app->toast, "Open a project before importing media");
}

TEST(LocalImport, PlaceholdersOfAnEarlierRunFailWhenTheProjectOpens) {
  kestrova::test::TempDir dir;
  project::MediaAsset running = ready_clip(project::MediaKind::Video, Ticks(0));
  running.status = {project::MediaStatus::Downloading{0.4f}};
  project::MediaAsset ready = ready_clip(project::MediaKind::Video, Ticks(900'000));
  {
    AppFixture first(dir.path() / "p");
    first.app->project.media = {running, ready};
    first.app->mark_changed();
    ASSERT_TRUE(first.app->save_project());
  }
  AppFixture second(dir.path() / "p");
  ASSERT_EQ(second.app->project.media.size(), 2u);
  EXPECT_EQ(second.app->project.media[0].status,
            (project::MediaStatus{project::MediaStatus::Failed{"Import interrupted"}}));
  EXPECT_EQ(second.app->project.media[1].status, ready.status);
}

// PNG files made once per test program by ffmpeg from `arguments`: `-f apng` writes an animation
// control chunk before the image data even for a single frame.
std::filesystem::path made_png(const std::string& name, const std::string& arguments) {
  static const kestrova::test::TempDir folder;
  return kestrova::test::made_by(folder, name, "ffmpeg -nostdin -y -v error " + arguments);
}

const std::string kTenFrames = "-f lavfi -i testsrc=size=64x48:rate=10 -frames:v 10 -f apng";

// An animated PNG is a video whatever its name, and a PNG is a still when it holds one picture,
// an animation of one frame included: the name alone decides nothing for a PNG.
TEST(LocalImport, APngIsAVideoWhenItHoldsAnAnimationWhateverItsName) {
  const auto ten = made_png("ten.png", kTenFrames);
  const auto one = made_png("one.png", "-f lavfi -i testsrc=size=64x48 -frames:v 1 -f apng");
  const auto plain = made_png("plain.png", "-f lavfi -i testsrc=size=64x48 -frames:v 1");
  const struct {
    const char* name;
    std::filesystem::path from;
    project::MediaKind kind;
  } cases[] = {
      {"moving.png", ten, project::MediaKind::Video},
      {"Moving.PNG", ten, project::MediaKind::Video},
      {"moving.apng", ten, project::MediaKind::Video},
      {"single.png", one, project::MediaKind::Image},
      {"plain.png", plain, project::MediaKind::Image},
  };
  AppFixture f;
  auto log = std::make_shared<StarterLog>();
  f.app->start_job = recording_starter(log);
  std::vector<std::filesystem::path> paths;
  for (const auto& c : cases) {
    paths.push_back(f.dir.path() / c.name);
    std::filesystem::copy_file(c.from, paths.back());
  }
  f.app->start_local_import(paths);
  const auto& media = f.app->project.media;
  ASSERT_EQ(media.size(), std::size(cases));
  for (std::size_t i = 0; i < media.size(); ++i) {
    const bool video = cases[i].kind == project::MediaKind::Video;
    EXPECT_EQ(media[i].kind, cases[i].kind) << cases[i].name;
    EXPECT_EQ(media[i].duration, video ? Ticks(0) : Ticks(450'000)) << cases[i].name;
  }
}

// A dropped animation named .png goes the whole way a dropped video goes: copied under its own
// name, probed, given its analysis copy, and ready at the length of its ten frames.
TEST(LocalImport, AnAnimatedPngNamedPngImportsAsAVideoLastingItsFrames) {
  AppFixture f;
  auto log = std::make_shared<StarterLog>();
  f.app->start_job = recording_starter(log);
  const auto dropped = f.dir.path() / "moving.png";
  std::filesystem::copy_file(made_png("ten.png", kTenFrames), dropped);
  f.app->start_local_import({dropped});
  ASSERT_EQ(log->bodies.size(), 1u);
  log->bodies.front()();
  f.app->poll_background_jobs();

  ASSERT_EQ(f.app->project.media.size(), 1u);
  const project::MediaAsset& clip = f.app->project.media.front();
  ASSERT_EQ(clip.status, (project::MediaStatus{project::MediaStatus::Ready{}}))
      << (std::holds_alternative<project::MediaStatus::Failed>(clip.status.value)
              ? std::get<project::MediaStatus::Failed>(clip.status.value).error
              : std::string());
  EXPECT_EQ(clip.kind, project::MediaKind::Video);
  EXPECT_EQ(clip.name, "moving");
  EXPECT_EQ(clip.fps, (project::FrameRate{10, 1}));
  EXPECT_EQ(clip.duration, Ticks(90'000));
  EXPECT_EQ(clip.width, 64u);
  EXPECT_EQ(clip.height, 48u);
  EXPECT_EQ(clip.original_path, "media/" + clip.id.to_string() + "_orig.png");
  ASSERT_TRUE(clip.analysis_path.has_value());
  EXPECT_TRUE(std::filesystem::exists(f.app->folder.resolve_rel(*clip.analysis_path)));
}

TEST(YouTubeImport, PlaceholderNamedByTheSheetsTitle) {
  AppFixture f;
  auto log = std::make_shared<StarterLog>();
  f.app->start_job = recording_starter(log);
  media::YouTubeDownloadRequest request;
  request.url = "https://youtu.be/x";
  f.app->start_youtube_import(request, std::nullopt);
  f.app->start_youtube_import(request, "Final");
  ASSERT_EQ(f.app->project.media.size(), 2u);
  EXPECT_EQ(f.app->project.media[0].name, "YouTube Highlight");
  EXPECT_EQ(f.app->project.media[1].name, "Final");
  EXPECT_EQ(f.app->project.media[1].source_url, "https://youtu.be/x");
  EXPECT_TRUE(f.app->project.media[1].has_audio);
  EXPECT_EQ(log->names, std::vector<std::string>(2, "kestrova-yt-import"));
}

ExportChoice choice() {
  ExportChoice c;
  c.output = "/tmp/out.mp4";
  c.range = {Ticks(0), Ticks(180'000)};
  return c;
}

TEST(ExportStart, RefusalsCancelAndAFailedExport) {
  AppFixture f;
  KestrovaApp& app = *f.app;
  app.start_export(ExportCancel{});  // nothing runs: nothing happens
  app.start_export(choice());        // no active clip
  EXPECT_FALSE(app.export_cancel);
  EXPECT_FALSE(app.export_sheet.exporting);

  const project::Uuid clip = f.add_clip().id;
  app.ball_tracking = true;
  app.ball_job_clip = clip;
  app.start_export(choice());
  EXPECT_EQ(app.export_sheet.error, "Wait for ball tracking to finish before exporting.");
  EXPECT_FALSE(app.export_cancel);
  app.ball_tracking = false;

  auto log = std::make_shared<StarterLog>();
  app.start_job = recording_starter(log);
  app.start_export(choice());
  ASSERT_TRUE(app.export_cancel);
  EXPECT_TRUE(app.export_sheet.exporting);
  EXPECT_EQ(app.export_sheet.status, "Starting...");
  EXPECT_FALSE(app.export_sheet.error);
  // A second export waits for the first.
  app.start_export(choice());
  EXPECT_EQ(log->names, std::vector<std::string>{"kestrova-export"});
  app.start_export(ExportCancel{});
  EXPECT_TRUE(app.export_cancel->load());
  log->bodies.front()();
  app.poll_background_jobs();
  EXPECT_FALSE(app.export_sheet.exporting);
  EXPECT_FALSE(app.export_cancel);
  EXPECT_EQ(app.export_sheet.status, "Cancelled");

  app.start_job = start_job_thread;
  app.start_export(choice());
  ASSERT_TRUE(poll_until(app, [&] { return !app.export_sheet.exporting; }));
  // The clip's file does not exist: the exporter's error names it.
  ASSERT_TRUE(app.export_sheet.error.has_value());
  EXPECT_THAT(*app.export_sheet.error, ::testing::HasSubstr("clip.mp4: No such file or directory"));

  app.start_job = failing_starter();
  app.start_export(choice());
  EXPECT_FALSE(app.export_sheet.exporting);
  EXPECT_FALSE(app.export_cancel);
  EXPECT_EQ(app.export_sheet.error, "Resource temporarily unavailable");
}

// An existing file is refused before anything is prepared or encoded, and stays as it was.
TEST(ExportStart, AnExistingTargetIsRefusedBeforeTheJobStarts) {
  AppFixture f;
  KestrovaApp& app = *f.app;
  f.add_clip();
  auto log = std::make_shared<StarterLog>();
  app.start_job = recording_starter(log);
  ExportChoice taken = choice();
  taken.output = f.dir.write("taken.mp4", "the user's own video");
  app.start_export(taken);
  EXPECT_TRUE(log->names.empty());
  EXPECT_FALSE(app.export_sheet.exporting);
  EXPECT_FALSE(app.export_cancel);
  EXPECT_EQ(app.export_sheet.error,
            "A file already exists at " + taken.output.string() + ". Choose another file name.");
  EXPECT_EQ(f.dir.read("taken.mp4"), "the user's own video");
}

project::Drawing spotlight(const project::Uuid& clip) {
  project::Drawing d;
  d.id = project::Uuid::new_v4();
  d.clip_id = clip;
  d.start = Ticks(90'000);
  d.duration = Ticks(180'000);
  d.kind = {project::DrawingKind::Spotlight{{0.5f, 0.5f}, 0.05f, 0.05f}};
  return d;
}

TEST(TrackingStart, Refusals) {
  AppFixture f;
  KestrovaApp& app = *f.app;
  const project::Uuid clip = f.add_clip(project::MediaKind::Video, Ticks(900'000)).id;
  const project::Drawing drawing = spotlight(clip);
  app.project.drawings.push_back(drawing);
  app.selected_drawing = drawing.id;
  app.start_job = failing_starter();
  f.player->pixels = {1, 2, 3, 4};
  const Ticks last_visible = Ticks::from_frame(Ticks(270'000).frame_at_or_before({25, 1}), {25, 1});

  const struct {
    const char* name;
    std::optional<Ticks> shown;
    bool seeking;
    bool busy;
    const char* toast;
  } cases[] = {
      {"busy", Ticks(100'000), false, true, "Finish or cancel the current track first"},
      {"no frame", std::nullopt, false, false, "Wait for the video frame to load"},
      {"before", Ticks(0), false, false,
       "Move to a settled video frame where the drawing is visible"},
      {"seeking", Ticks(100'000), true, false,
       "Move to a settled video frame where the drawing is visible"},
      {"last frame", last_visible, false, false,
       "Move earlier in the drawing's duration to track forward"},
      {"starts", Ticks(100'000), false, false,
       "Could not start tracking: Resource temporarily unavailable"},
  };
  for (const auto& c : cases) {
    app.toast.reset();
    app.track_cancel = c.busy ? std::make_shared<std::atomic<bool>>(false) : nullptr;
    f.player->shown_time = c.shown;
    f.player->seeking = c.seeking;
    app.start_tracking_selected_drawing();
    EXPECT_EQ(app.toast, c.toast) << c.name;
    EXPECT_FALSE(app.motion_tracking) << c.name;
  }

  // Arrow ends of a drawing that is no arrow: nothing at all.
  app.toast.reset();
  app.track_cancel.reset();
  f.player->shown_time = Ticks(100'000);
  app.start_tracking(EndpointIndices{0, 1});
  EXPECT_FALSE(app.toast);

  // A still image.
  project::MediaAsset image = ready_clip(project::MediaKind::Image, Ticks(450'000));
  app.project.media.push_back(image);
  app.project.drawings.front().clip_id = image.id;
  app.start_tracking_selected_drawing();
  EXPECT_EQ(app.toast, "Motion tracking requires a video clip");
}

TEST(TrackingStart, ASuccessfulStartHoldsTheJob) {
  AppFixture f;
  KestrovaApp& app = *f.app;
  const project::Uuid clip = f.add_clip(project::MediaKind::Video, Ticks(900'000)).id;
  const project::Drawing drawing = spotlight(clip);
  app.project.drawings.push_back(drawing);
  app.selected_drawing = drawing.id;
  auto log = std::make_shared<StarterLog>();
  app.start_job = recording_starter(log);
  f.player->pixels = {1, 2, 3, 4};
  f.player->shown_time = Ticks(100'000);
  app.start_tracking_selected_drawing();
  EXPECT_EQ(log->names, std::vector<std::string>{"kestrova-tracker"});
  EXPECT_TRUE(app.motion_tracking);
  EXPECT_TRUE(app.track_cancel);
  EXPECT_EQ(app.tracked_drawing, drawing.id);
}

TEST(ApplyTracking, ThePathContinuesFromTheDrawingsOffset) {
  project::Drawing drawing;
  drawing.keyframes = {{Ticks(0), {0.0f, 0.0f}}, {Ticks(90'000), {0.2f, 0.1f}}};
  project::PointTrack track;
  track.keyframes = {{Ticks(90'000), {0.0f, 0.0f}}, {Ticks(180'000), {0.05f, -0.05f}}};
  const std::vector<project::Vec2Norm> points = {{0.5f, 0.5f}};
  apply_tracking(drawing, std::nullopt, points, std::vector{track});
  ASSERT_EQ(drawing.keyframes.size(), 2u);
  EXPECT_EQ(drawing.keyframes[0].time, Ticks(90'000));
  EXPECT_FLOAT_EQ(drawing.keyframes[0].offset.x, 0.2f);
  EXPECT_FLOAT_EQ(drawing.keyframes[1].offset.x, 0.25f);
  EXPECT_FLOAT_EQ(drawing.keyframes[1].offset.y, 0.05f);

  // An empty track keeps the keyframes.
  const auto kept = drawing.keyframes;
  apply_tracking(drawing, std::nullopt, points, std::vector{project::PointTrack{}});
  EXPECT_EQ(drawing.keyframes, kept);
}

TEST(JobThreads, TheWindowsExitCancelsEveryJobAndWaits) {
  AppFixture f;
  KestrovaApp& app = *f.app;
  auto import_flag = std::make_shared<std::atomic<bool>>(false);
  app.import_cancels[project::Uuid::new_v4()] = import_flag;
  app.export_cancel = std::make_shared<std::atomic<bool>>(false);
  app.track_cancel = std::make_shared<std::atomic<bool>>(false);
  app.restore_cancel = std::make_shared<std::atomic<bool>>(false);
  auto seen = std::make_shared<std::atomic<bool>>(false);
  ASSERT_TRUE(start_job_thread("kestrova-test-job-waiting", [import_flag, seen] {
    while (!import_flag->load()) std::this_thread::sleep_for(1ms);
    seen->store(true);
  }));
  app.on_exit();
  EXPECT_TRUE(app.export_cancel->load());
  EXPECT_TRUE(app.track_cancel->load());
  EXPECT_TRUE(app.restore_cancel->load());
  EXPECT_TRUE(seen->load());
}

}  // namespace
}  // namespace kestrova::app::test
