#include "project/folder_lock.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

}  // namespace
}  // namespace kestrova::project
