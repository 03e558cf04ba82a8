#include "project/folder_lock.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/other_user.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrova::project {
namespace {

TEST(FolderLock, OneHolderAtATimeUntilReleased) {
  test::TempDir dir;
  auto first = FolderLock::try_acquire(dir.path());
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->held());
  auto second = FolderLock::try_acquire(dir.path());
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->held()) << "two holders of one folder";

  FolderLock moved = std::move(*first);
  EXPECT_TRUE(moved.held());
  EXPECT_FALSE(FolderLock::try_acquire(dir.path())->held()) << "a move must keep the lock";
  moved.release();
  EXPECT_TRUE(FolderLock::try_acquire(dir.path())->held());
}

// A holder that is killed outright leaves no lock behind.
TEST(FolderLock, AKilledHolderLeavesNoStaleLock) {
  test::TempDir dir;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    auto lock = FolderLock::try_acquire(dir.path());
    const char answer = lock && lock->held() ? 'y' : 'n';
    (void)::write(ready[1], &answer, 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char answer = 0;
  ASSERT_EQ(::read(ready[0], &answer, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(answer, 'y');
  EXPECT_FALSE(FolderLock::try_acquire(dir.path())->held());
  ::kill(child, SIGKILL);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_TRUE(FolderLock::try_acquire(dir.path())->held());
}

TEST(FolderLock, AMissingFolderIsAnError) {
  test::TempDir dir;
  auto lock = FolderLock::try_acquire(dir / "missing");
  ASSERT_FALSE(lock.has_value());
  EXPECT_TRUE(lock.error().is(std::errc::no_such_file_or_directory));
}

// A lock file that is not a plain file is refused, never followed, never replaced: the folder
// then has no lock to protect it, which the caller must know. The refusal does not wait (a FIFO).
TEST(FolderLock, ALockPathThatIsNoPlainFileIsAnErrorAndItsTargetStaysAsItWas) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    std::function<void(const fs::path& lock, const fs::path& target)> make;
    std::errc error;
  };
  const std::vector<Case> cases{
      {"folder", [](const fs::path& lock, const fs::path&) { fs::create_directory(lock); },
       std::errc::is_a_directory},
      {"link to a file",
       [](const fs::path& lock, const fs::path& target) {
         std::ofstream(target) << "footage";
         fs::create_symlink(target, lock);
       },
       std::errc::too_many_symbolic_link_levels},
      {"dangling link",
       [](const fs::path& lock, const fs::path& target) { fs::create_symlink(target, lock); },
       std::errc::too_many_symbolic_link_levels},
      {"link to a folder",
       [](const fs::path& lock, const fs::path& target) {
         fs::create_directory(target);
         fs::create_directory_symlink(target, lock);
       },
       std::errc::too_many_symbolic_link_levels},
      {"FIFO", [](const fs::path& lock, const fs::path&) { ::mkfifo(lock.c_str(), 0600); },
       std::errc::invalid_argument},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    fs::create_directory(dir / "project");
    const fs::path lock = dir / "project" / kFolderLockName;
    const fs::path target = dir / "elsewhere";
    c.make(lock, target);
    const auto kind = fs::symlink_status(lock).type();
    const bool had_target = fs::exists(target);
    const auto stamp = had_target ? fs::last_write_time(target) : fs::file_time_type{};

    auto taken = FolderLock::try_acquire(dir / "project");
    ASSERT_FALSE(taken.has_value()) << c.what;
    EXPECT_TRUE(taken.error().is(c.error)) << c.what << ": " << taken.error().describe();
    EXPECT_EQ(fs::exists(target), had_target) << c.what;
    if (fs::is_regular_file(target)) {
      EXPECT_EQ(dir.read("elsewhere"), "footage") << c.what;
      EXPECT_EQ(fs::last_write_time(target), stamp) << c.what;
    }
    EXPECT_EQ(fs::symlink_status(lock).type(), kind) << c.what << ": the lock path was replaced";
  }
}

// Reading is all a lock needs: another user's lock file that we may read locks the folder; one we
// may not read, or none in a folder we may not write, is an error. Run as another user than the
// files' owner (as root in a child that drops to nobody).
TEST(FolderLock, AnotherUsersLockFileLocksWhenReadableAndIsAnErrorWhenNot) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    std::optional<fs::perms> lock_file;  // none: no lock file
    fs::perms folder;
    std::string expected;  // "held" or the errno
  };
  const std::vector<Case> cases{
      {"readable lock file", fs::perms(0644), fs::perms(0777), "held"},
      {"unreadable lock file", fs::perms(0), fs::perms(0777), std::to_string(EACCES)},
      {"no lock file in a read-only folder", std::nullopt, fs::perms(0555), std::to_string(EACCES)},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    const fs::path root = dir / "project";
    fs::create_directory(root);
    fs::permissions(dir.path(), fs::perms(0755));
    test::give_to_other_user(root);
    if (c.lock_file) {
      // Made by this test's own user, so another one's file for the child when run as root.
      dir.write("project/.kestrova.lock", "");
      fs::permissions(root / kFolderLockName, *c.lock_file);
    }
    fs::permissions(root, c.folder);
    const auto seen = test::run_as_other_user([&] {
      auto lock = FolderLock::try_acquire(root);
      if (!lock) return std::to_string(lock.error().code.value());
      return std::string(lock->held() ? "held" : "busy");
    });
    fs::permissions(root, fs::perms(0777));
    ASSERT_TRUE(seen.has_value()) << c.what;
    EXPECT_EQ(*seen, c.expected) << c.what;
    if (c.lock_file) {
      EXPECT_TRUE(fs::is_regular_file(root / kFolderLockName)) << c.what;
    }
  }
}

}  // namespace
}  // namespace kestrova::project
