#include "project/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "project/uuid.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrova::project {
namespace {

using Names = std::vector<std::string>;

class AtomicFileTest : public ::testing::Test {
 protected:
  test::TempDir dir;
};

const AtomicWrite kProjectFile{TempName::around_uuid(".project-", ".tmp"), Commit::Replace, true};
const AtomicWrite kCreateOnce{TempName::around_uuid(".project-", ".tmp"), Commit::NoReplace, true};

TEST_F(AtomicFileTest, ReplaceWritesAndOverwritesLeavingOnlyTheTarget) {
  for (const AtomicWrite& how : {AtomicWrite{}, kProjectFile}) {
    ASSERT_TRUE(write_file_atomic(dir / "project.json", "first", how));
    ASSERT_TRUE(write_file_atomic(dir / "project.json", "second", how));
    EXPECT_EQ(dir.read("project.json"), "second");
    EXPECT_EQ(dir.entries(), Names{"project.json"});
  }
}

TEST_F(AtomicFileTest, WritesEmptyAndBinaryContent) {
  ASSERT_TRUE(write_file_atomic(dir / "empty", ""));
  EXPECT_EQ(dir.read("empty"), "");
  const std::string binary("a\0b\r\n\xff", 6);
  ASSERT_TRUE(write_file_atomic(dir / "binary", binary));
  EXPECT_EQ(dir.read("binary"), binary);
}

TEST_F(AtomicFileTest, NoReplaceCreatesAMissingTarget) {
  ASSERT_TRUE(write_file_atomic(dir / "project.json", "{}", kCreateOnce));
  EXPECT_EQ(dir.read("project.json"), "{}");
  EXPECT_EQ(dir.entries(), Names{"project.json"});
}

TEST_F(AtomicFileTest, NoReplaceNeverOverwritesAnExistingTarget) {
  dir.write("project.json", "old");
  const auto r = write_file_atomic(dir / "project.json", "new", kCreateOnce);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(std::errc::file_exists)) << r.error().describe();
  EXPECT_EQ(dir.read("project.json"), "old");
  EXPECT_EQ(dir.entries(), Names{"project.json"});
}

TEST_F(AtomicFileTest, MissingFolderFailsAndCreatesNothing) {
  for (Commit commit : {Commit::Replace, Commit::NoReplace}) {
    const auto r = write_file_atomic(dir / "missing" / "x.json", "x", {.commit = commit});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(std::errc::no_such_file_or_directory)) << r.error().describe();
    EXPECT_EQ(dir.entries(), Names{});
  }
}

// A temporary name that exists already belongs to someone else: the write fails and leaves it.
TEST_F(AtomicFileTest, TemporaryNameCollisionFailsWithoutTouchingEitherFile) {
  dir.write("x.json", "target");
  dir.write("x.tmp", "other writer");
  const auto r = write_file_atomic(dir / "x.json", "new", {.temp = TempName::exact("x.tmp")});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(std::errc::file_exists)) << r.error().describe();
  EXPECT_EQ(dir.read("x.json"), "target");
  EXPECT_EQ(dir.read("x.tmp"), "other writer");
}

TEST_F(AtomicFileTest, FailedRenameRemovesTheTemporaryFile) {
  std::filesystem::create_directories(dir / "busy" / "inside");
  const auto r = write_file_atomic(dir / "busy", "x");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(std::errc::is_a_directory)) << r.error().describe();
  EXPECT_EQ(dir.entries(), Names{"busy"});
}

TEST_F(AtomicFileTest, CreatesTheFileWithMode0666BeforeTheUmask) {
  const mode_t old_mask = ::umask(022);
  const auto r = write_file_atomic(dir / "f", "x");
  ::umask(old_mask);
  ASSERT_TRUE(r);
  EXPECT_EQ(std::filesystem::status(dir / "f").permissions(), std::filesystem::perms(0644));
}

TEST(TempName, DrawsAFreshUuidBetweenPrefixAndSuffix) {
  const TempName name = TempName::around_uuid(".project-", ".tmp");
  const std::string a = name.resolve();
  const std::string b = name.resolve();
  EXPECT_NE(a, b);
  ASSERT_EQ(a.size(), 9 + 36 + 4);
  EXPECT_TRUE(a.starts_with(".project-") && a.ends_with(".tmp")) << a;
  const auto id = Uuid::parse(a.substr(9, 36));
  ASSERT_TRUE(id.has_value()) << a;
  EXPECT_EQ(id->to_string(), a.substr(9, 36));
  EXPECT_EQ(TempName::exact("fixed.tmp").resolve(), "fixed.tmp");
}

TEST_F(AtomicFileTest, ReadFileReturnsWholeContentBeyondOneBuffer) {
  std::string big;
  for (int i = 0; big.size() < 300'000; ++i) big += std::to_string(i) + '\0';
  ASSERT_TRUE(write_file_atomic(dir / "big", big));
  const auto r = read_file(dir / "big");
  ASSERT_TRUE(r) << r.error().describe();
  EXPECT_EQ(*r, big);
}

TEST_F(AtomicFileTest, ReadFileReportsTheOsError) {
  const auto missing = read_file(dir / "missing" / "x");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(std::errc::no_such_file_or_directory));
  EXPECT_EQ(missing.error().text(), "No such file or directory");
  EXPECT_NE(missing.error().describe().find((dir / "missing" / "x").string()), std::string::npos);

  const auto folder = read_file(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().is(std::errc::is_a_directory)) << folder.error().describe();
}

TEST_F(AtomicFileTest, ReadFileRefusesMoreThanItsBound) {
  const std::string text(100'000, 'x');
  ASSERT_TRUE(write_file_atomic(dir / "file", text));
  const auto exact = read_file(dir / "file", text.size());
  ASSERT_TRUE(exact) << exact.error().describe();
  EXPECT_EQ(*exact, text);
  const auto over = read_file(dir / "file", text.size() - 1);
  ASSERT_FALSE(over);
  EXPECT_TRUE(over.error().is(std::errc::file_too_large)) << over.error().describe();
  // A file that reports no size is held to the bound by what reading it yields.
  const auto unsized = read_file("/proc/self/status", 16);
  ASSERT_FALSE(unsized);
  EXPECT_TRUE(unsized.error().is(std::errc::file_too_large)) << unsized.error().describe();
}

TEST_F(AtomicFileTest, CreateDirsMakesMissingParentsAndAcceptsExistingFolders) {
  ASSERT_TRUE(create_dirs(dir / "a" / "b" / "c"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a" / "b" / "c"));
  EXPECT_TRUE(create_dirs(dir / "a" / "b" / "c"));
  EXPECT_TRUE(create_dirs(dir / "a" / "d" / ""));  // trailing separator
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a" / "d"));
  EXPECT_TRUE(create_dirs(dir.path()));
  EXPECT_TRUE(create_dirs(""));
}

TEST_F(AtomicFileTest, CreateDirsFailsOnAFileInTheWay) {
  dir.write("file", "x");
  const auto same = create_dirs(dir / "file");
  ASSERT_FALSE(same);
  EXPECT_TRUE(same.error().is(std::errc::file_exists)) << same.error().describe();
  const auto below = create_dirs(dir / "file" / "sub" / "deeper");
  ASSERT_FALSE(below);
  EXPECT_TRUE(below.error().is(std::errc::not_a_directory)) << below.error().describe();
}

}  // namespace
}  // namespace kestrova::project
