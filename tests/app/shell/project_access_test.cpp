#include "app/shell/project_access.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/kestrova_app.hpp"
#include "app/shell/player_port.hpp"
#include "project/uuid.hpp"
#include "tests/app/app_fixture.hpp"
#include "tests/support/other_user.hpp"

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

// An edit, then the window's own end: autosave, the save on exit and the exit.
void edit_and_close(AppFixture& f) {
  f.app->project.name = "Edited";
  f.app->mark_changed();
  f.advance(2s);
  f.app->poll_background_jobs();
  EXPECT_TRUE(f.app->close_requested());
  f.app->on_exit();
}

// What a writer's clean-up would remove: a save temporary and a media file of an import that
// never finished, both two hours old. A read-only window must leave them byte for byte.
struct LeftOvers {
  fs::path temporary;
  fs::path media;
  fs::file_time_type written;

  explicit LeftOvers(const fs::path& root) {
    temporary = root / (".project-" + project::Uuid::new_v4().to_string() + ".tmp");
    media = root / "media" / (project::Uuid::new_v4().to_string() + "_orig.mp4");
    std::ofstream(temporary, std::ios::binary) << "{\"half";
    std::ofstream(media, std::ios::binary) << "footage";
    written = fs::file_time_type::clock::now() - std::chrono::hours(2);
    fs::last_write_time(temporary, written);
    fs::last_write_time(media, written);
  }
  bool untouched() const {
    return read_file(temporary) == "{\"half" && read_file(media) == "footage" &&
           fs::last_write_time(temporary) == written && fs::last_write_time(media) == written;
  }
  bool removed() const { return !fs::exists(temporary) && !fs::exists(media); }
};

// A folder with a project file, made by a window that has closed again.
fs::path made_project(const kestrova::test::TempDir& dir) {
  const fs::path root = dir / "project";
  AppFixture made(root);
  made.app->on_exit();
  return root;
}

// A lock file that cannot be used leaves the folder without protection against a second writer:
// the window opens it read-only and says why, saves nothing, removes nothing, and never writes
// through the link or replaces it.
TEST(ProjectAccess, ALockFileThatCannotBeUsedOpensTheFolderReadOnlyWithTheReason) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& lock, const fs::path& target)> make;
    const char* reason;
  };
  const std::vector<Case> cases{
      {"folder", [](const fs::path& lock, const fs::path&) { fs::create_directory(lock); },
       "a folder"},
      {"link to a file",
       [](const fs::path& lock, const fs::path& target) {
         std::ofstream(target) << "another program's file";
         fs::create_symlink(target, lock);
       },
       "a symbolic link"},
      {"dangling link",
       [](const fs::path& lock, const fs::path& target) { fs::create_symlink(target, lock); },
       "a symbolic link"},
      {"FIFO", [](const fs::path& lock, const fs::path&) { ::mkfifo(lock.c_str(), 0600); },
       "not a regular file"},
  };
  for (const Case& c : cases) {
    kestrova::test::TempDir dir;
    const fs::path root = made_project(dir);
    const fs::path lock = root / project::kFolderLockName;
    const fs::path target = dir / "elsewhere";
    fs::remove(lock);
    c.make(lock, target);
    const LeftOvers left(root);
    const std::string saved = read_file(root / "project.json");
    const bool had_target = fs::exists(target);
    {
      AppFixture f(root);
      EXPECT_TRUE(f.app->project_ok) << c.what;
      ASSERT_FALSE(f.app->access.writable()) << c.what;
      EXPECT_EQ(*f.app->access.read_only, "Read-only: the project folder cannot be locked (" +
                                              lock.string() + ": " + c.reason +
                                              "). Changes here are not saved.");
      EXPECT_EQ(save_state(*f.app).text, "Read-only") << c.what;
      edit_and_close(f);
    }
    EXPECT_EQ(read_file(root / "project.json"), saved) << c.what;
    EXPECT_TRUE(left.untouched()) << c.what;
    EXPECT_EQ(fs::exists(target), had_target) << c.what;
    if (had_target) {
      EXPECT_EQ(read_file(target), "another program's file") << c.what;
    }
  }
}

// Another user's lock file: one we may read locks the folder as our own does; one we may not read
// makes the window read-only, saying why, with the folder left exactly as it was. The decision is
// made as a user other than the files' owner (as root, in a child that drops to nobody), where the
// permission bits truly refuse.
TEST(ProjectAccess, AnotherUsersLockFileThatCannotBeReadMakesTheWindowReadOnly) {
  struct Case {
    const char* what;
    fs::perms lock_file;
    std::optional<std::string> banner_end;  // none: writable
  };
  const std::vector<Case> cases{
      {"readable", fs::perms(0644), std::nullopt},
      {"unreadable", fs::perms(0), ": Permission denied). Changes here are not saved."},
  };
  for (const Case& c : cases) {
    kestrova::test::TempDir dir;
    const fs::path root = made_project(dir);
    fs::permissions(dir.path(), fs::perms(0755));
    const LeftOvers left(root);
    kestrova::test::give_to_other_user(root);
    // The lock file stays this user's own: another user's for the child when run as root.
    const fs::path lock = root / project::kFolderLockName;
    (void)::chown(lock.c_str(), ::geteuid(), ::getegid());
    fs::permissions(lock, c.lock_file);
    const auto loaded = project::ProjectFolder::load(root);
    ASSERT_TRUE(loaded.has_value());
    const std::string saved = read_file(root / "project.json");
    const auto banner = kestrova::test::run_as_other_user([&] {
      const ProjectAccess access = claim_project(loaded->folder, loaded->project);
      if (access.writable()) return std::string("writable");
      // What a save would do: nothing for a read-only window.
      return *access.read_only;
    });
    ASSERT_TRUE(banner.has_value()) << c.what;
    if (!c.banner_end) {
      EXPECT_EQ(*banner, "writable") << c.what;
      EXPECT_TRUE(left.removed()) << c.what << ": a writer cleans the folder";
      continue;
    }
    EXPECT_EQ(*banner,
              "Read-only: the project folder cannot be locked (" + lock.string() + *c.banner_end)
        << c.what;
    EXPECT_TRUE(left.untouched()) << c.what;
    EXPECT_EQ(read_file(root / "project.json"), saved) << c.what;
  }
}

// A window that may not write decides so before it cleans: a newer version's folder and one that
// another window holds keep their old temporaries and left-over media byte for byte; the writer
// removes them.
TEST(ProjectAccess, OnlyAWritableWindowRemovesLeftOvers) {
  kestrova::test::TempDir dir;
  const fs::path root = made_project(dir);
  {
    const LeftOvers left(root);
    AppFixture first(root);
    ASSERT_TRUE(first.app->access.writable());
    EXPECT_TRUE(left.removed());
  }
  {
    // Held by another window.
    AppFixture holder(root);
    const LeftOvers left(root);
    AppFixture second(root);
    ASSERT_FALSE(second.app->access.writable());
    edit_and_close(second);
    EXPECT_TRUE(left.untouched());
  }
  for (const char* version : {"2", "99"}) {
    std::string text = read_file(root / "project.json");
    const auto at = text.find("\"schema_version\": ");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, text.find(',', at) - at, std::string("\"schema_version\": ") + version);
    std::ofstream(root / "project.json", std::ios::binary | std::ios::trunc) << text;
    const LeftOvers left(root);
    {
      AppFixture f(root);
      ASSERT_FALSE(f.app->access.writable()) << version;
      edit_and_close(f);
    }
    EXPECT_TRUE(left.untouched()) << version;
    EXPECT_EQ(read_file(root / "project.json"), text) << version;
    fs::remove(left.temporary);
    fs::remove(left.media);
  }
}

// Every entry under `root` with its type, link target, size and last change, never following a
// link: equal listings mean that nothing was created, removed or written.
std::vector<std::string> tree_listing(const fs::path& root) {
  std::vector<std::string> out;
  const auto entry = [&](const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return;
    std::error_code ec;
    const fs::path target = S_ISLNK(st.st_mode) ? fs::read_symlink(path, ec) : fs::path();
    out.push_back(fmt::format("{} {:o} {} {} {}.{}", path.lexically_relative(root).string(),
                              st.st_mode, target.string(), S_ISDIR(st.st_mode) ? 0 : st.st_size,
                              st.st_mtim.tv_sec, st.st_mtim.tv_nsec));
  };
  entry(root);
  for (const auto& e : fs::recursive_directory_iterator(root)) entry(e.path());
  std::ranges::sort(out);
  return out;
}

// A new folder whose lock file cannot be used: the window opens a new project read-only, and the
// folder stays exactly as it was after the window has opened, been edited and closed: no
// project.json, no media/ or recordings/, nothing through the link.
TEST(ProjectAccess, ANewFolderThatCannotBeLockedIsLeftExactlyAsItWas) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& lock, const fs::path& target)> make;
    const char* reason;
  };
  const std::vector<Case> cases{
      {"folder", [](const fs::path& lock, const fs::path&) { fs::create_directory(lock); },
       "a folder"},
      {"dangling link",
       [](const fs::path& lock, const fs::path& target) { fs::create_symlink(target, lock); },
       "a symbolic link"},
      {"link to a folder",
       [](const fs::path& lock, const fs::path& target) {
         fs::create_directory(target);
         fs::create_symlink(target, lock);
       },
       "a symbolic link"},
  };
  for (const Case& c : cases) {
    kestrova::test::TempDir dir;
    const fs::path root = dir / "new";
    fs::create_directory(root);
    const fs::path lock = root / project::kFolderLockName;
    c.make(lock, dir / "elsewhere");
    const std::vector<std::string> before = tree_listing(dir.path());
    {
      const OpenedFolder opened = open_project_folder(root, "Match Analysis");
      ASSERT_TRUE(opened.project.has_value()) << c.what;
      EXPECT_EQ(opened.project->name, "Match Analysis") << c.what;
      EXPECT_EQ(opened.access.read_only, "Read-only: the project folder cannot be locked (" +
                                             lock.string() + ": " + c.reason +
                                             "). Changes here are not saved.")
          << c.what;
    }
    {
      AppFixture f(root);
      EXPECT_TRUE(f.app->project_ok) << c.what;
      ASSERT_FALSE(f.app->access.writable()) << c.what;
      edit_and_close(f);
    }
    EXPECT_EQ(tree_listing(dir.path()), before) << c.what;
  }
}

// Opening a folder without a project takes its lock first: of two opens at once on a missing
// folder, the one holding the lock creates the project and the other opens that same project
// read-only. A folder held by a window that never writes its project is left as it was.
TEST(ProjectAccess, OnlyTheLockHolderCreatesANewProject) {
  for (int round = 0; round < 5; ++round) {
    kestrova::test::TempDir dir;
    const fs::path root = dir / "a" / "new";
    std::optional<OpenedFolder> first, second;
    std::thread other([&] { second.emplace(open_project_folder(root, "Match Analysis")); });
    first.emplace(open_project_folder(root, "Match Analysis"));
    other.join();
    ASSERT_TRUE(first->project.has_value() && second->project.has_value()) << round;
    EXPECT_NE(first->access.writable(), second->access.writable()) << round;
    const OpenedFolder& reader = first->access.writable() ? *second : *first;
    EXPECT_EQ(reader.access.read_only, "Read-only: " + root.string() +
                                           " is open in another Kestrova window. Changes here "
                                           "are not saved.");
    const auto saved = project::ProjectFolder::load(root);
    ASSERT_TRUE(saved.has_value()) << round;
    EXPECT_EQ(first->project->id, saved->project.id) << round;
    EXPECT_EQ(second->project->id, saved->project.id) << round;
  }

  kestrova::test::TempDir dir;
  const fs::path root = dir / "held";
  fs::create_directory(root);
  auto holder = project::FolderLock::try_acquire(root);
  ASSERT_TRUE(holder.has_value() && holder->held());
  const std::vector<std::string> before = tree_listing(dir.path());
  {
    const OpenedFolder opened = open_project_folder(root, "Match Analysis", 50ms);
    ASSERT_TRUE(opened.project.has_value());
    EXPECT_FALSE(opened.access.writable());
  }
  EXPECT_EQ(tree_listing(dir.path()), before);
}

// A small video made once per test run by ffmpeg, in a folder of its own: footage that lies
// outside every project folder.
const fs::path& outside_footage() {
  static const kestrova::test::TempDir disk;
  static const fs::path path = [] {
    const fs::path out = disk / "footage.mp4";
    const std::string command =
        "ffmpeg -nostdin -y -v error -f lavfi -i testsrc=size=64x36:rate=25:duration=1 "
        "-c:v mpeg4 '" +
        out.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return out;
  }();
  return path;
}

// Footage on another disk plays: a clip whose stored file is a link leading out of the folder,
// and one whose stored path is absolute, both load into the real player and show frames.
TEST(ClipFiles, FootageThroughALinkOutOfTheFolderOrByAnAbsolutePathPlays) {
  const fs::path& footage = outside_footage();
  ASSERT_TRUE(fs::is_regular_file(footage));
  struct Case {
    const char* what;
    std::string stored;
    bool link;
  };
  const std::vector<Case> cases{
      {"link out of the folder", "media/footage.mp4", true},
      {"absolute path", footage.string(), false},
      {"relative path out of the folder",
       "../../" + footage.parent_path().filename().string() + "/footage.mp4", false},
  };
  for (const Case& c : cases) {
    kestrova::test::TempDir dir;
    const fs::path root = dir / "project";
    auto created = project::ProjectFolder::create_new(root, "Footage");
    ASSERT_TRUE(created.has_value());
    if (c.link) fs::create_symlink(footage, root / c.stored);
    project::MediaAsset clip = test::ready_clip(project::MediaKind::Video, project::Ticks(90'000));
    clip.original_path = c.stored;
    clip.width = 64;
    clip.height = 36;
    // The relative spelling is relative to the folder; check that it does lead to the footage.
    ASSERT_TRUE(fs::equivalent(created->folder.resolve_rel(c.stored), footage)) << c.what;
    EXPECT_EQ(clip_file_problem(created->folder, clip), std::nullopt) << c.what;
    created->project.media.push_back(clip);
    created->project.active_clip_id = clip.id;
    ASSERT_TRUE(created->folder.save_atomic(created->project).has_value());

    test::GuiContext gui;
    CreationContext context;
    context.gui = gui.context;
    context.player = make_engine_player();
    auto app = new_at(std::move(context), root, test::tools_found());
    ASSERT_TRUE(app->project_ok) << c.what;
    EXPECT_FALSE(app->toast.has_value()) << c.what << ": " << app->toast.value_or("");
    ASSERT_TRUE(app->player->has_media()) << c.what;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (app->player->frame().empty() && std::chrono::steady_clock::now() < deadline) {
      app->player->poll();
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(app->player->error(), std::nullopt) << c.what;
    EXPECT_EQ(app->player->frame_width(), 64u) << c.what;
    EXPECT_EQ(app->player->frame_height(), 36u) << c.what;
    EXPECT_FALSE(app->player->frame().empty()) << c.what << ": no frame was read";
    app->on_exit();
    EXPECT_TRUE(fs::is_symlink(root / c.stored) == c.link) << c.what;
  }
}

}  // namespace
}  // namespace kestrova::app
