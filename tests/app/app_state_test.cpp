#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <utility>

#include "app/kestrova_app.hpp"
#include "tests/app/app_fixture.hpp"

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::AppFixture;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ProjectPath, FromTheEnvironmentOrTheVideosFolder) {
  const auto videos = [](const std::optional<std::string>& home) {
    return home ? fs::path(*home) / "Videos" : fs::path(".") / "Videos";
  };
  const struct {
    std::map<std::string, std::string> env;
    fs::path expected;
  } cases[] = {
      {{{"KESTROVA_PROJECT_DIR", "/data/match"}, {"HOME", "/home/a"}}, "/data/match"},
      {{{"KESTROVA_PROJECT_DIR", ""}, {"HOME", "/home/a"}}, ""},
      {{{"HOME", "/home/a"}}, "/home/a/Videos/Kestrova/DefaultProject.kestrova"},
      {{}, "./Videos/Kestrova/DefaultProject.kestrova"},
  };
  for (const auto& c : cases) {
    const auto env = [&](const char* name) -> std::optional<std::string> {
      auto found = c.env.find(name);
      if (found == c.env.end()) return std::nullopt;
      return found->second;
    };
    EXPECT_EQ(project_dir_from_env(env, videos), c.expected);
  }
}

TEST(ProjectPath, VideosFolderWithoutXdgNamesHomeVideos) {
  kestrova::test::TempDir home;
  // The home has no user-dirs file: the videos folder is either HOME itself or missing, both of
  // which fall back to HOME/Videos.
  EXPECT_EQ(videos_folder(home.path().string()), home.path() / "Videos");
  EXPECT_EQ(videos_folder(std::nullopt), fs::path(".") / "Videos");
}

TEST(StartUp, StartValues) {
  AppFixture f;
  const KestrovaApp& app = *f.app;
  EXPECT_TRUE(app.project_ok);
  EXPECT_FALSE(app.save_error);
  EXPECT_TRUE(app.looping);
  EXPECT_FALSE(app.playing);
  EXPECT_EQ(app.speed, project::PlaybackSpeed::Normal);
  EXPECT_EQ(app.playhead, project::Ticks(0));
  EXPECT_FALSE(app.mark_in || app.mark_out || app.toast || app.last_edit);
  EXPECT_FALSE(app.show_deps_banner);
  EXPECT_EQ(app.timeline_zoom, 1.0f);
  EXPECT_EQ(app.tool.kind, DrawingToolKind::Select);
  EXPECT_EQ(app.from_ball_mode, FromBallMode::FollowBall);
  EXPECT_EQ(app.label_text.size(), 61u);
  EXPECT_EQ(app.label_text, "ဘယ်တောင်ပံ ဖြတ်တင်ဘော");
  EXPECT_FALSE(app.stage_renderer);
  const project::DrawingStyle& s = app.new_drawing_style;
  EXPECT_EQ(s.color, (project::ColorRgba{255, 197, 61, 255}));
  EXPECT_EQ(s.stroke_width, 6.0f);
  EXPECT_FALSE(s.dashed);
  EXPECT_TRUE(s.draw_on_animation);
  EXPECT_EQ(s.draw_on_duration, project::Ticks(40'500));
  EXPECT_EQ(s.fill_opacity, 0.28f);
  EXPECT_TRUE(s.glow && s.spotlight_beam && s.under_players);
  EXPECT_FALSE(s.motion || s.follow);
  EXPECT_EQ(save_state(app), (SaveState{"Saved", colors::kMuted}));
}

TEST(StartUp, ANewFolderGetsANamedProject) {
  kestrova::test::TempDir dir;
  AppFixture f(dir / "deep" / "new.kestrova");
  EXPECT_EQ(f.app->project.name, "Match Analysis");
  EXPECT_TRUE(fs::exists(dir / "deep" / "new.kestrova" / "project.json"));
}

TEST(StartUp, TheBannerShowsWhileAVideoToolIsMissing) {
  for (int missing = 0; missing < 2; ++missing) {
    media::DepsStatus deps = test::tools_found();
    (missing == 0 ? deps.ffmpeg : deps.ffprobe) = {};
    AppFixture f(std::nullopt, deps);
    EXPECT_TRUE(f.app->show_deps_banner);
    f.app->recheck_deps(test::tools_found());
    EXPECT_FALSE(f.app->show_deps_banner);
  }
}

TEST(StartUp, AFolderBelowAFileOpensTheFallbackAndWritesNothing) {
  kestrova::test::TempDir dir;
  const fs::path file = dir.write("plain", "x");
  AppFixture f(file / "project");
  KestrovaApp& app = *f.app;
  EXPECT_FALSE(app.project_ok);
  EXPECT_EQ(app.project.name, "Project unavailable");
  ASSERT_TRUE(app.save_error);
  EXPECT_TRUE(app.save_error->starts_with("Could not open project: I/O error: "))
      << *app.save_error;
  EXPECT_EQ(save_state(app).text, "Save err: " + *app.save_error);
  EXPECT_EQ(save_state(app).color, colors::kRed);
  app.project.name = "Renamed";
  app.mark_changed();
  f.advance(2s);
  app.poll_background_jobs();
  EXPECT_TRUE(app.close_requested());
  app.on_exit();
  EXPECT_EQ(read_file(file), "x");
}

TEST(StartUp, AnUnreadableProjectFileIsNeverOverwritten) {
  kestrova::test::TempDir dir;
  const std::string garbage = "{\"name\": \"half";
  fs::create_directories(dir / "project");
  dir.write("project/project.json", garbage);
  {
    AppFixture f(dir / "project");
    KestrovaApp& app = *f.app;
    EXPECT_FALSE(app.project_ok);
    EXPECT_EQ(app.project.name, "Project unavailable");
    app.project.name = "Edited";
    app.mark_changed();
    for (int i = 0; i < 3; ++i) {
      f.advance(2s);
      app.poll_background_jobs();
    }
    EXPECT_TRUE(app.close_requested());
    app.on_exit();
  }
  EXPECT_EQ(read_file(dir / "project" / "project.json"), garbage);
}

TEST(StartUp, AProjectFileThatDoesNotParseIsNamedInTheError) {
  kestrova::test::TempDir dir;
  fs::create_directories(dir / "project");
  dir.write("project/project.json", "{\"name\": \"half");
  AppFixture f(dir / "project");
  ASSERT_TRUE(f.app->save_error);
  EXPECT_TRUE(f.app->save_error->starts_with(
      "Could not open project: " + (dir / "project" / "project.json").string() +
      ": JSON serialization error: "))
      << *f.app->save_error;
}

// An edit, then the window's own end: autosave and the save on exit.
void edit_and_close(AppFixture& f, const std::string& name) {
  f.app->project.name = name;
  f.app->mark_changed();
  f.advance(2s);
  f.app->poll_background_jobs();
  EXPECT_TRUE(f.app->close_requested());
}

// Two windows on one folder: the second shows it read-only and never writes, so the first one's
// edits stay; once the first is gone the folder is writable again.
TEST(ProjectAccess, ASecondWindowOnAFolderIsReadOnlyAndTheFirstsEditsStay) {
  kestrova::test::TempDir dir;
  const fs::path folder = dir / "project";
  auto first = std::make_unique<AppFixture>(folder);
  ASSERT_TRUE(first->app->access.writable());
  edit_and_close(*first, "Edited in the first window");
  {
    AppFixture second(folder);
    KestrovaApp& app = *second.app;
    EXPECT_TRUE(app.project_ok);
    EXPECT_EQ(app.project.name, "Edited in the first window");
    ASSERT_FALSE(app.access.writable());
    EXPECT_EQ(*app.access.read_only,
              "Read-only: " + folder.string() +
                  " is open in another Kestrova window. Changes here are not saved.");
    EXPECT_EQ(save_state(app).text, "Read-only");
    const std::string before = read_file(folder / "project.json");
    edit_and_close(second, "Edited in the second window");
    second.app->on_exit();
    EXPECT_EQ(read_file(folder / "project.json"), before);

    edit_and_close(*first, "Edited again in the first window");
  }
  EXPECT_NE(read_file(folder / "project.json").find("Edited again in the first window"),
            std::string::npos);
  first->app->on_exit();
  first.reset();
  AppFixture third(folder);
  EXPECT_TRUE(third.app->access.writable());
}

TEST(ProjectAccess, OpenProjectOntoAFolderAnotherWindowHoldsIsReadOnly) {
  kestrova::test::TempDir dir;
  AppFixture holder(dir / "held");
  AppFixture f(dir / "own");
  ASSERT_TRUE(f.app->access.writable());
  f.app->open_project(dir / "held");
  EXPECT_FALSE(f.app->access.writable());
  // Back to its own folder, which it let go of and takes again.
  f.app->open_project(dir / "own");
  EXPECT_TRUE(f.app->access.writable());
  f.app->open_project(dir / "own");
  EXPECT_TRUE(f.app->access.writable()) << "reopening the open folder must not lock itself out";
}

// A newer version's file keeps what this version does not know: it is never rewritten.
TEST(ProjectAccess, AProjectOfANewerVersionOpensReadOnlyAndStaysByteIdentical) {
  for (const char* version : {"2", "99"}) {
    kestrova::test::TempDir dir;
    {
      AppFixture made(dir / "project");
      made.app->on_exit();
    }
    std::string text = read_file(dir / "project" / "project.json");
    text.replace(text.find("\"schema_version\": 1"), 19,
                 std::string("\"schema_version\": ") + version + ",\n  \"future_key\": [1, 2]");
    dir.write("project/project.json", text);
    {
      AppFixture f(dir / "project");
      KestrovaApp& app = *f.app;
      EXPECT_TRUE(app.project_ok);
      ASSERT_FALSE(app.access.writable()) << version;
      EXPECT_NE(app.access.read_only->find("made by a newer version of Kestrova"),
                std::string::npos);
      edit_and_close(f, "Changed");
      app.on_exit();
    }
    EXPECT_EQ(read_file(dir / "project" / "project.json"), text) << version;
  }
}

// Footage is read where its stored path leads, out of the folder too (an absolute path, "..", a
// link onto another disk); only what is not a regular file is refused, wherever it lies.
TEST(ProjectAccess, ClipFilesThatAreNotRegularAreNamedWhereverTheyLie) {
  kestrova::test::TempDir dir;
  const project::ProjectFolder folder{dir / "project"};
  ASSERT_TRUE(folder.ensure_dirs().has_value());
  dir.write("project/media/clip.mp4", "x");
  dir.write("elsewhere.mp4", "x");
  ASSERT_EQ(::mkfifo((dir / "project/media/pipe.mp4").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir / "pipe.mp4").c_str(), 0600), 0);
  fs::create_symlink(dir / "elsewhere.mp4", dir / "project/media/linked.mp4");
  fs::create_symlink(dir / "pipe.mp4", dir / "project/media/linked_pipe.mp4");
  struct Case {
    std::string rel;
    std::optional<std::string> problem;
  };
  const std::vector<Case> cases{
      {"media/clip.mp4", std::nullopt},
      {"media/missing.mp4", std::nullopt},  // the player says it is missing
      {"../elsewhere.mp4", std::nullopt},
      {(dir / "elsewhere.mp4").string(), std::nullopt},
      {"media/linked.mp4", std::nullopt},
      {"media/pipe.mp4", (dir / "project/media/pipe.mp4").string() + ": not a regular file"},
      {"media", (dir / "project/media").string() + ": not a regular file"},
      {(dir / "pipe.mp4").string(), (dir / "pipe.mp4").string() + ": not a regular file"},
      {"media/linked_pipe.mp4",
       (dir / "project/media/linked_pipe.mp4").string() + ": not a regular file"},
  };
  for (const Case& c : cases) {
    project::MediaAsset clip = test::ready_clip(project::MediaKind::Video, project::Ticks(1));
    clip.original_path = c.rel;
    EXPECT_EQ(clip_file_problem(folder, clip), c.problem) << c.rel;
  }
}

TEST(Autosave, SavesOnlyAfterTheDelayAndRetriesAFailure) {
  AppFixture f;
  KestrovaApp& app = *f.app;
  const fs::path file = app.folder.project_file();
  app.project.name = "Derby";
  app.mark_changed();
  EXPECT_EQ(save_state(app).text, "Unsaved…");
  f.advance(1500ms);
  app.poll_background_jobs();
  EXPECT_TRUE(app.history.dirty) << "no save at exactly 1.5 s";
  EXPECT_EQ(app.repaint_schedule.deadline(), *app.last_edit + 1500ms + 1ms);

  // The project file becomes a folder that is not empty: the save fails.
  fs::remove(file);
  fs::create_directories(file / "inside");
  f.advance(1ns);
  app.poll_background_jobs();
  EXPECT_TRUE(app.history.dirty);
  ASSERT_TRUE(app.save_error);
  EXPECT_TRUE(save_state(app).text.starts_with("Save err: I/O error: ")) << save_state(app).text;
  EXPECT_EQ(app.last_edit, f.clock);
  app.repaint_schedule.take();

  // Retried 1.5 s later, not before.
  f.advance(1000ms);
  app.poll_background_jobs();
  EXPECT_TRUE(app.save_error);
  fs::remove_all(file);
  f.advance(501ms);
  app.poll_background_jobs();
  EXPECT_FALSE(app.history.dirty);
  EXPECT_FALSE(app.save_error);
  EXPECT_FALSE(app.last_edit);
  EXPECT_NE(read_file(file).find("\"Derby\""), std::string::npos);
  EXPECT_EQ(save_state(app).text, "Saved");
}

TEST(Autosave, AClosingWindowStaysOpenOnceWhileTheSaveFails) {
  AppFixture f;
  KestrovaApp& app = *f.app;
  const fs::path file = app.folder.project_file();
  fs::remove(file);
  fs::create_directories(file / "inside");
  app.project.name = "Unsaved work";
  app.mark_changed();
  EXPECT_FALSE(app.close_requested());
  ASSERT_TRUE(app.toast);
  EXPECT_NE(app.toast->find("Close again to quit without saving"), std::string::npos);
  EXPECT_TRUE(app.history.dirty);
  EXPECT_TRUE(app.close_requested());

  // A save that works again lets the window close at once.
  fs::remove_all(file);
  app.close_refused = false;
  app.mark_changed();
  EXPECT_TRUE(app.close_requested());
  EXPECT_FALSE(app.history.dirty);
}

TEST(Autosave, EveryEditStampsTheLastEdit) {
  AppFixture f;
  KestrovaApp& app = *f.app;
  project::Moment moment{project::Uuid::new_v4(), project::Uuid::new_v4(), "Goal", {}};
  app.execute_cmd({project::Command::AddMoment{moment}});
  EXPECT_EQ(app.last_edit, f.clock);
  f.advance(2s);
  app.undo();
  EXPECT_EQ(app.last_edit, f.clock);
  f.advance(2s);
  app.redo();
  EXPECT_EQ(app.last_edit, f.clock);
  EXPECT_EQ(app.project.moments.size(), 1u);
}

TEST(Toast, ExpiresAfterFourSecondsAndAsksForTheRepaintThatRemovesIt) {
  AppFixture f;
  KestrovaApp& app = *f.app;
  app.repaint_schedule.take();
  app.set_toast("Hello");
  EXPECT_EQ(app.repaint_schedule.deadline(), f.clock + 4s);
  app.set_toast("Newer");
  EXPECT_EQ(app.toast, "Newer");
}

// Thumbnails are decoded on job threads, one at a time, and uploaded by the frame that takes the
// result; a broken file is tried again only when it changes.
TEST(Thumbnails, ABrokenFileIsTriedAgainOnlyWhenItChanges) {
  AppFixture f;
  KestrovaApp& app = *f.app;
  auto jobs = std::make_shared<test::StarterLog>();
  app.start_job = test::recording_starter(jobs);
  const auto run_jobs = [&] {
    for (auto& body : std::exchange(jobs->bodies, {})) body();
  };
  int uploads = 0;
  app.upload_texture = [&](const media::DecodedImage&, const std::string& name) {
    ++uploads;
    EXPECT_TRUE(name.starts_with("thumb_"));
    return std::optional<TextureId>(42);
  };
  project::MediaAsset clip;
  clip.id = project::Uuid::new_v4();
  clip.thumbnail_path = "media/thumb.png";
  app.project.media.push_back(clip);
  project::MediaAsset second = clip;
  second.id = project::Uuid::new_v4();
  app.project.media.push_back(second);
  const fs::path path = app.folder.resolve_rel(*clip.thumbnail_path);
  { std::ofstream(path) << "not an image"; }
  app.load_thumbnails();
  app.load_thumbnails();
  ASSERT_EQ(jobs->names, std::vector<std::string>{"kestrova-thumbnail"});
  EXPECT_EQ(app.thumbnail_loading, clip.id);
  run_jobs();
  app.load_thumbnails();  // the first is broken; the second starts
  run_jobs();
  app.load_thumbnails();
  app.load_thumbnails();
  EXPECT_EQ(jobs->names.size(), 2u);
  EXPECT_EQ(uploads, 0);
  EXPECT_TRUE(app.broken_thumbnails.contains(clip.id));
  EXPECT_TRUE(app.broken_thumbnails.contains(second.id));
  EXPECT_FALSE(app.thumbnail_loading.has_value());

  // A real image in its place (another size) is loaded after the next frames.
  const unsigned char png[] = {
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
      0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
      0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
      0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99,
      0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(png), sizeof png);
  }
  app.load_thumbnails();
  EXPECT_EQ(uploads, 0);
  run_jobs();
  app.load_thumbnails();
  run_jobs();
  app.load_thumbnails();
  EXPECT_EQ(uploads, 2);
  EXPECT_EQ(app.thumbnails.at(clip.id), 42u);
  EXPECT_EQ(app.thumbnails.at(second.id), 42u);
  EXPECT_TRUE(app.broken_thumbnails.empty());
  app.load_thumbnails();
  EXPECT_TRUE(jobs->bodies.empty());
  EXPECT_EQ(uploads, 2);

  // A thread that cannot start leaves the file for its next change.
  app.clear_thumbnails();
  app.start_job = test::failing_starter();
  app.load_thumbnails();
  EXPECT_TRUE(app.thumbnails.empty());
  EXPECT_EQ(app.broken_thumbnails.size(), 2u);
}

}  // namespace
}  // namespace kestrova::app
