#include "media/youtube.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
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
using Runs = std::vector<std::vector<std::string>>;

constexpr const char* kUrl = "https://www.youtube.com/watch?v=abc";

// yt-dlp stand-in: logs argv, records the PATH it was given, then runs `body`; `$tpl` holds the
// output template that followed "-o".
void write_yt_dlp(const test::TempDir& dir, std::string_view body) {
  write_stand_in(
      dir / "bin/yt-dlp", dir / "log",
      "printf '%s' \"$PATH\" > '" + (dir / "child_path").native() +
          "'\nprev=; for a in \"$@\"; do [ \"$prev\" = -o ] && tpl=\"$a\"; prev=\"$a\"; done\n" +
          std::string(body));
}

DepsStatus deps_in(const test::TempDir& dir, bool with_deno) {
  DepsStatus deps;
  deps.yt_dlp = {dir / "bin/yt-dlp", "2025.01.01", true};
  if (with_deno) deps.deno = {dir / "deno/deno", "deno 2", true};
  return deps;
}

TEST(YouTubePreview, CommandLineMetadataAndThumbnail) {
  test::TempDir dir;
  write_yt_dlp(dir,
               "touch \"${tpl%'.%(ext)s'}.png\"\n"
               "printf '[youtube] abc: Downloading webpage\\r\\n  "
               "{\"title\":\"Derby\",\"channel\":\"Club TV\","
               "\"duration\":312.5,\"formats\":[1]}\\n{\"title\":\"second\"}\\n'");
  const DepsStatus deps = deps_in(dir, true);
  const fs::path previews = dir / "media/yt_cache";
  const auto meta = fetch_youtube_metadata(deps, kUrl, previews);
  ASSERT_TRUE(meta.has_value()) << meta.error().text();
  EXPECT_EQ(meta->title, "Derby");
  EXPECT_EQ(meta->channel, "Club TV");
  EXPECT_EQ(meta->duration_seconds, 312.5);
  ASSERT_TRUE(meta->thumbnail_path.has_value());
  EXPECT_TRUE(fs::exists(*meta->thumbnail_path));

  const Runs runs = logged_runs(dir / "log");
  ASSERT_EQ(runs.size(), 1u);
  const auto& argv = runs[0];
  ASSERT_EQ(argv.size(), 12u);
  const std::vector<std::string> head = {"--js-runtimes",
                                         "deno:" + (dir / "deno/deno").native(),
                                         "--no-playlist",
                                         "--skip-download",
                                         "--write-thumbnail",
                                         "--convert-thumbnails",
                                         "png",
                                         "--print-json",
                                         "-o"};
  EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.begin() + 9), head);
  const std::string tpl = argv[9];
  EXPECT_TRUE(tpl.starts_with((previews / "yt_preview_").native())) << tpl;
  EXPECT_TRUE(tpl.ends_with(".%(ext)s")) << tpl;
  EXPECT_EQ(tpl.size(), (previews / "yt_preview_").native().size() + 36 + 8);
  EXPECT_EQ(*meta->thumbnail_path, fs::path(tpl.substr(0, tpl.size() - 8) + ".png"));
  EXPECT_EQ(argv[10], "--");
  EXPECT_EQ(argv[11], kUrl);
  EXPECT_EQ(dir.read("child_path"), deps.augmented_path_env());
}

TEST(YouTubePreview, ReadsTheFirstJsonLine) {
  struct Case {
    const char* out;
    std::string title, channel;
    double duration;
  };
  const Case cases[] = {
      {"{}\n", "YouTube Video", "Unknown channel", 0.0},
      {R"({"uploader":"Uploader","duration":12})", "YouTube Video", "Uploader", 12.0},
      {"{\"channel\":null,\"uploader\":\"U\",\"title\":null}\r\n", "YouTube Video", "U", 0.0},
      {"noise\n\t {\"title\":\"T\",\"channel\":\"C\",\"uploader\":\"U\"}  \n{bad", "T", "C", 0.0},
  };
  for (const auto& c : cases) {
    const auto meta = parse_preview_output(c.out);
    ASSERT_TRUE(meta.has_value()) << c.out << ": " << meta.error().text();
    EXPECT_EQ(meta->title, c.title);
    EXPECT_EQ(meta->channel, c.channel);
    EXPECT_EQ(meta->duration_seconds, c.duration);
    EXPECT_EQ(meta->thumbnail_path, std::nullopt);
  }
  for (const char* bad :
       {"{\"title\":5}", "{not json", "{\"title\":\"T\"} trailing", "{\"duration\":\"12\"}"}) {
    const auto meta = parse_preview_output(bad);
    ASSERT_FALSE(meta.has_value()) << bad;
    EXPECT_TRUE(meta.error().text().starts_with("Parse error: Invalid yt-dlp JSON: "))
        << meta.error().text();
  }
  EXPECT_EQ(parse_preview_output("[info] nothing\n  [1]\n").error(),
            MediaError::parse("No JSON metadata returned by yt-dlp"));
}

TEST(YouTubePreview, FailuresAndAMissingThumbnail) {
  test::TempDir dir;
  const DepsStatus deps = deps_in(dir, false);
  write_yt_dlp(dir, "echo '{\"title\":\"T\"}'");
  const auto meta = fetch_youtube_metadata(deps, kUrl, dir / "p");
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ(meta->thumbnail_path, std::nullopt);
  const auto argv = logged_runs(dir / "log").at(0);
  EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.begin() + 2),
            (std::vector<std::string>{"--js-runtimes", "deno"}));

  write_yt_dlp(dir, "printf '  ERROR: Video unavailable \\n' >&2; exit 1");
  EXPECT_EQ(fetch_youtube_metadata(deps, kUrl, dir / "p").error(),
            MediaError::process("yt-dlp preview failed: ERROR: Video unavailable"));
  write_yt_dlp(dir, "echo 'ERROR: Postprocessing: [png @ 0x5600a1] Invalid data' >&2; exit 1");
  EXPECT_EQ(fetch_youtube_metadata(deps, kUrl, dir / "p").error(),
            MediaError::process("yt-dlp preview failed: ERROR: Postprocessing: Invalid data"));

  DepsStatus missing = deps;
  missing.yt_dlp = {dir / "nowhere/yt-dlp", "v", true};
  EXPECT_EQ(fetch_youtube_metadata(missing, kUrl, dir / "p").error(),
            MediaError::process("Failed to run yt-dlp: No such file or directory"));
}

TEST(YouTubeLink, OnlyWebLinksReachYtDlp) {
  test::TempDir dir;
  write_yt_dlp(dir, "echo '{}'");
  const DepsStatus deps = deps_in(dir, false);
  std::atomic<bool> cancel = false;
  for (const char* link :
       {"-o/tmp/owned", "--exec=touch x", "ftp://host/v", "", " https://youtu.be/x", "https:/x"}) {
    EXPECT_FALSE(fetch_youtube_metadata(deps, link, dir / "p").has_value()) << link;
    YouTubeDownloadRequest request{link, std::nullopt, false, YouTubeQuality::Best};
    EXPECT_FALSE(download_youtube(deps, request, dir / "out", "s", cancel, {}).has_value()) << link;
  }
  EXPECT_TRUE(logged_runs(dir / "log").empty());
  EXPECT_TRUE(is_web_link("HTTPS://youtu.be/x"));
  EXPECT_TRUE(is_web_link("http://youtu.be/x"));
}

TEST(YouTubeDownload, ProgressLines) {
  struct Case {
    const char* line;
    std::optional<float> fraction;
  };
  const Case cases[] = {
      {"KESTROVA_PCT:  42.3%", 42.3f / 100.0f},
      {"KESTROVA_PCT:100%", 0.99f},
      {"KESTROVA_PCT: 12.5 %%", 12.5f / 100.0f},
      {"KESTROVA_PCT:-3%", 0.0f},
      {"KESTROVA_PCT: N/A%", std::nullopt},
      {"KESTROVA_PCT:nan%", std::nullopt},
      {"[download] KESTROVA_PCT:50%", std::nullopt},
      {"[Merger] Merging formats into \"x.mp4\"", 0.99f},
      {"[FixupM3u8] Fixing MPEG-TS in MP4 container", 0.99f},
      {"[download] Destination: x.mp4", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(download_progress(c.line), c.fraction) << c.line;
}

TEST(YouTubeDownload, QualityAndSectionArguments) {
  struct Case {
    YouTubeQuality quality;
    std::optional<std::pair<std::string, std::string>> section;
    std::vector<std::string> section_args;
  };
  const Case cases[] = {
      {YouTubeQuality::Hd1080H264, std::nullopt, {}},
      {YouTubeQuality::Hd720H264,
       std::pair{"00:00", "00:30"},
       {"--download-sections", "*00:00-00:30", "--force-keyframes-at-cuts"}},
      {YouTubeQuality::Best,
       std::pair{" 1:00 ", "2:00\t"},
       {"--download-sections", "*1:00-2:00", "--force-keyframes-at-cuts"}},
      {YouTubeQuality::Best, std::pair{"01:00", "  "}, {}},
  };
  const char* selectors[] = {"bv*[vcodec^=avc1][height<=1080]+ba[ext=m4a]/b[height<=1080]",
                             "bv*[vcodec^=avc1][height<=720]+ba[ext=m4a]/b[height<=720]",
                             "bv*+ba/b"};
  for (const auto& c : cases) {
    test::TempDir dir;
    write_yt_dlp(dir, "touch \"${tpl%'.%(ext)s'}.mp4\"");
    const DepsStatus deps = deps_in(dir, true);
    std::atomic<bool> cancel = false;
    YouTubeDownloadRequest request{kUrl, c.section, true, c.quality};
    ASSERT_TRUE(
        download_youtube(deps, request, dir / "media", "clip_orig", cancel, {}).has_value());
    std::vector<std::string> expected = {"--js-runtimes",
                                         "deno:" + (dir / "deno/deno").native(),
                                         "--no-playlist",
                                         "-f",
                                         selectors[static_cast<int>(c.quality)],
                                         "--merge-output-format",
                                         "mp4",
                                         "--newline",
                                         "--progress-template",
                                         "download:KESTROVA_PCT:%(progress._percent_str)s",
                                         "-o",
                                         (dir / "media/clip_orig.%(ext)s").native()};
    expected.insert(expected.end(), c.section_args.begin(), c.section_args.end());
    expected.insert(expected.end(), {"--", kUrl});
    EXPECT_EQ(logged_runs(dir / "log"), Runs{expected});
    EXPECT_EQ(dir.read("child_path"), deps.augmented_path_env());
  }
  EXPECT_EQ(quality_label(YouTubeQuality::Hd1080H264), "1080p H.264 (Recommended)");
  EXPECT_EQ(quality_label(YouTubeQuality::Hd720H264), "720p H.264");
  EXPECT_EQ(quality_label(YouTubeQuality::Best), "Best (VP9/AV1, auto-converted)");
}

TEST(YouTubeDownload, FindsTheDownloadedFile) {
  struct Case {
    std::vector<std::string> files;
    std::optional<std::string> found;
  };
  const Case cases[] = {
      {{"s_orig.webm", "s_orig.mp4"}, "s_orig.mp4"},
      {{"s_orig.part", "s_orig.f137.mp4.part", "s_orig.webm"}, "s_orig.webm"},
      {{"s_orig"}, "s_orig"},
      {{"s_orig.part", "s_orig.f137.mp4.part", "other_orig.mp4"}, std::nullopt},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    std::string touch = "cd \"$(dirname \"$tpl\")\"";
    for (const auto& f : c.files) touch += " && touch '" + f + "'";
    write_yt_dlp(dir, touch + "\nprintf 'KESTROVA_PCT:  42.3%%\\n[Merger] Merging formats\\n'");
    std::atomic<bool> cancel = false;
    std::vector<float> fractions;
    const auto path =
        download_youtube(deps_in(dir, false), {kUrl, std::nullopt, false, YouTubeQuality::Best},
                         dir / "media", "s_orig", cancel, [&](float f) { fractions.push_back(f); });
    if (c.found) {
      ASSERT_TRUE(path.has_value()) << *c.found << ": " << path.error().text();
      EXPECT_EQ(*path, dir / "media" / *c.found);
      EXPECT_EQ(fractions, (std::vector<float>{42.3f / 100.0f, 0.99f, 1.0f}));
    } else {
      EXPECT_EQ(path.error(),
                MediaError::process("yt-dlp completed but output file was not found"));
      EXPECT_EQ(fractions, (std::vector<float>{42.3f / 100.0f, 0.99f}));
    }
  }
}

TEST(YouTubeDownload, FailuresAndCancel) {
  test::TempDir dir;
  const DepsStatus deps = deps_in(dir, false);
  const YouTubeDownloadRequest request{kUrl, std::nullopt, false, YouTubeQuality::Best};
  std::atomic<bool> cancel = false;

  write_yt_dlp(dir, "exit 2");
  EXPECT_EQ(download_youtube(deps, request, dir / "m", "s", cancel, {}).error(),
            MediaError::process("yt-dlp exited with status exit status: 2"));

  DepsStatus missing = deps;
  missing.yt_dlp = {dir / "nowhere/yt-dlp", "v", true};
  EXPECT_EQ(download_youtube(missing, request, dir / "m", "s", cancel, {}).error(),
            MediaError::process("Failed to launch yt-dlp: No such file or directory"));

  write_yt_dlp(dir, "echo $$ > '" + (dir / "pid").native() +
                        "'; touch \"${tpl%'.%(ext)s'}.mp4.part\"\nwhile :; do echo "
                        "'KESTROVA_PCT:1%'; sleep 0.05; done");
  EXPECT_EQ(download_youtube(deps, request, dir / "m", "s", cancel, [&](float) { cancel = true; })
                .error(),
            MediaError::cancelled());
  const pid_t pid = std::stoi(dir.read("pid"));
  EXPECT_TRUE(::kill(pid, 0) == -1 && errno == ESRCH);
  EXPECT_TRUE(fs::exists(dir / "m/s.mp4.part"));  // partial files stay
}

}  // namespace
}  // namespace kestrova::media
