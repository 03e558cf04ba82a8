#include "media/deps.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/stand_in.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrova::media {
namespace {

namespace fs = std::filesystem;
using test::logged_runs;
using test::write_stand_in;

std::vector<std::string> texts(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.native());
  return out;
}

TEST(SearchFolders, PathEntriesThenInstallFoldersWithoutRepeats) {
  struct Case {
    std::optional<std::string> path;
    std::optional<std::string> home;
    std::vector<std::string> folders;
  };
  const Case cases[] = {
      {"/usr/bin::/usr/local/bin",
       "/h",
       {"/usr/bin", "/usr/local/bin", "/opt/homebrew/bin",
        "/opt/homebrew/Caskroom/miniconda/base/bin", "/h/.deno/bin", "/h/.local/bin"}},
      {"/usr/local/bin/:/opt/homebrew/bin",
       "/h",
       {"/usr/local/bin/", "/opt/homebrew/bin", "/opt/homebrew/Caskroom/miniconda/base/bin",
        "/h/.deno/bin", "/h/.local/bin"}},
      {std::nullopt,
       std::nullopt,
       {"/opt/homebrew/bin", "/usr/local/bin", "/opt/homebrew/Caskroom/miniconda/base/bin",
        "/.deno/bin", "/.local/bin"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(texts(search_folders(c.path, c.home)), c.folders) << c.path.value_or("(unset)");
  }
}

TEST(SearchFolders, BundleHelpersOnlyForAnExecutableInContentsMacOS) {
  EXPECT_EQ(bundle_helpers_folder("/Applications/X.app/Contents/MacOS/Kestrova"),
            fs::path("/Applications/X.app/Contents/Helpers"));
  EXPECT_EQ(bundle_helpers_folder("/usr/bin/Kestrova"), std::nullopt);
  EXPECT_EQ(bundle_helpers_folder("/opt/MacOS/Kestrova"), std::nullopt);
  EXPECT_EQ(bundle_helpers_folder("/opt/Contents/Kestrova"), std::nullopt);
}

TEST(FindTool, SkipsCandidatesThatDoNotAnswerAndTrimsTheVersion) {
  test::TempDir dir;
  const fs::path log = dir / "log";
  fs::create_directories(dir / "as_folder/ffmpeg");
  write_stand_in(dir / "fails/ffmpeg", log, "echo 'ffmpeg version 1'; exit 1");
  write_stand_in(dir / "stderr_only/ffmpeg", log, "echo 'ffmpeg version 2' >&2");
  write_stand_in(dir / "silent/ffmpeg", log, "");
  dir.write("not_runnable_ffmpeg", "");
  fs::create_directories(dir / "not_runnable");
  fs::rename(dir / "not_runnable_ffmpeg", dir / "not_runnable/ffmpeg");  // no execute permission
  write_stand_in(dir / "good/ffmpeg", log, "printf '  ffmpeg version 6.1 \\r\\nsecond line\\n'");
  write_stand_in(dir / "later/ffmpeg", log, "echo 'ffmpeg version 7'");

  const std::vector<fs::path> folders = {
      dir / "missing", dir / "as_folder",    dir / "fails", dir / "stderr_only",
      dir / "silent",  dir / "not_runnable", dir / "good",  dir / "later"};
  const ToolStatus found = find_tool("ffmpeg", "-version", folders);
  EXPECT_EQ(found, (ToolStatus{dir / "good/ffmpeg", "ffmpeg version 6.1", true}));
  // Every runnable candidate up to the found one was asked once, with the version switch alone.
  EXPECT_EQ(logged_runs(log), (std::vector<std::vector<std::string>>(4, {"-version"})));
}

TEST(FindTool, BlankFirstLineCountsAsFoundAndNothingFoundIsMissing) {
  test::TempDir dir;
  write_stand_in(dir / "a/deno", {}, "printf '   \\nreal version\\n'");
  EXPECT_EQ(find_tool("deno", "--version", {dir / "a"}), (ToolStatus{dir / "a/deno", "", true}));
  EXPECT_EQ(find_tool("deno", "--version", {dir / "b"}), ToolStatus{});
}

TEST(DepsStatus, BundleHelpersComeFirstForFfmpegAndFfprobeOnly) {
  test::TempDir dir;
  const fs::path log = dir / "log";
  const fs::path helpers = dir / "X.app/Contents/Helpers";
  for (const char* name : {"ffmpeg", "ffprobe", "yt-dlp", "deno"}) {
    write_stand_in(helpers / name, log, std::string("echo 'bundled ") + name + "'");
    write_stand_in(dir / "bin" / name, log, std::string("echo 'installed ") + name + "'");
  }
  DiscoveryInputs inputs{dir / "X.app/Contents/MacOS/Kestrova", (dir / "bin").native(),
                         (dir / "home").native()};
  const DepsStatus bundled = DepsStatus::detect(inputs);
  EXPECT_EQ(bundled.ffmpeg, (ToolStatus{helpers / "ffmpeg", "bundled ffmpeg", true}));
  EXPECT_EQ(bundled.ffprobe, (ToolStatus{helpers / "ffprobe", "bundled ffprobe", true}));
  EXPECT_EQ(bundled.yt_dlp, (ToolStatus{dir / "bin/yt-dlp", "installed yt-dlp", true}));
  EXPECT_EQ(bundled.deno, (ToolStatus{dir / "bin/deno", "installed deno", true}));
  EXPECT_EQ(logged_runs(log), (std::vector<std::vector<std::string>>{
                                  {"-version"}, {"-version"}, {"--version"}, {"--version"}}));

  inputs.executable = dir / "elsewhere/Kestrova";
  const DepsStatus plain = DepsStatus::detect(inputs);
  EXPECT_EQ(plain.ffmpeg.path, dir / "bin/ffmpeg");
  EXPECT_EQ(plain.ffprobe.path, dir / "bin/ffprobe");
}

TEST(DepsStatus, MissingProgramsAreStartedByBareName) {
  const DepsStatus none;
  EXPECT_EQ(none.ffmpeg_path(), "ffmpeg");
  EXPECT_EQ(none.ffprobe_path(), "ffprobe");
  EXPECT_EQ(none.yt_dlp_path(), "yt-dlp");
}

TEST(DepsStatus, AugmentedPathListsToolFoldersInstallFoldersThenPath) {
  DepsStatus deps;
  deps.ffmpeg = {"/Applications/X.app/Contents/Helpers/ffmpeg", "v", true};
  deps.ffprobe = {"/Applications/X.app/Contents/Helpers/ffprobe", "v", true};
  deps.yt_dlp = {"/opt/homebrew/bin/yt-dlp", "v", true};
  const std::string fixed =
      "/Applications/X.app/Contents/Helpers:/opt/homebrew/bin:/usr/local/bin:"
      "/opt/homebrew/Caskroom/miniconda/base/bin:/usr/bin:/bin";
  EXPECT_EQ(deps.augmented_path_env(std::nullopt), fixed);
  EXPECT_EQ(deps.augmented_path_env(
                "/usr/bin:/home/u/bin::/Applications/X.app/Contents/Helpers:/home/u/bin"),
            fixed + ":/home/u/bin");
}

TEST(UpdateYtDlp, ReportsTheJoinedOutputEitherWay) {
  test::TempDir dir;
  DepsStatus deps;
  deps.yt_dlp = {dir / "yt-dlp", "v", true};
  const fs::path log = dir / "log";

  write_stand_in(dir / "yt-dlp", log, "echo '  Updated yt-dlp'; echo 'a warning' >&2");
  // Standard output keeps its own line feed before the joining one.
  EXPECT_EQ(update_yt_dlp(deps), "Updated yt-dlp\n\na warning");
  EXPECT_EQ(logged_runs(log).back(), std::vector<std::string>{"-U"});

  write_stand_in(dir / "yt-dlp", {}, "echo 'ERROR: no permission' >&2; exit 1");
  EXPECT_EQ(update_yt_dlp(deps), std::unexpected(std::string("ERROR: no permission")));
  write_stand_in(dir / "yt-dlp", {},
                 "echo 'ERROR: Postprocessing: [out#0/mp4 @ 0x5613886d0180] no space' >&2; exit 1");
  EXPECT_EQ(update_yt_dlp(deps), std::unexpected(std::string("ERROR: Postprocessing: no space")));

  write_stand_in(dir / "yt-dlp", {}, "");
  EXPECT_EQ(update_yt_dlp(deps), "");

  write_stand_in(dir / "yt-dlp", {}, "printf '%s' \"$PATH\"");
  EXPECT_EQ(update_yt_dlp(deps), deps.augmented_path_env());

  deps.yt_dlp = {dir / "nowhere/yt-dlp", "v", true};
  EXPECT_EQ(update_yt_dlp(deps),
            std::unexpected(std::string("Failed to run yt-dlp -U: No such file or directory")));
}

}  // namespace
}  // namespace kestrova::media
