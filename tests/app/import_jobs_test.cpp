#include "app/import_jobs.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/media/stand_in.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrova::app::test {
namespace {

namespace fs = std::filesystem;
using project::Ticks;

std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    std::array<char, 256> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
    ::pclose(pipe);
  }
  return out;
}

// A file made once by ffmpeg from `arguments` and kept in the build tree.
fs::path generated(const std::string& name, const std::string& arguments) {
  const fs::path path = fs::current_path() / "import_fixtures" / name;
  if (!fs::exists(path)) {
    fs::create_directories(path.parent_path());
    const fs::path partial = path.parent_path() / (std::to_string(::getpid()) + "-" + name);
    const std::string command =
        "ffmpeg -nostdin -y -v error " + arguments + " " + shell_quote(partial.string());
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    fs::rename(partial, path);
  }
  return path;
}

// One second of 64 × 36 at 25/1 with a tone, as mpeg4 in a QuickTime file.
fs::path small_clip() {
  return generated("clip.mov",
                   "-f lavfi -i testsrc=size=64x36:rate=25:duration=1 -f lavfi -i "
                   "sine=duration=1 -c:v mpeg4 -c:a aac -shortest");
}

// A 9000 × 100 picture: wider than the decoder's largest side.
fs::path wide_picture() {
  return generated("wide.png", "-f lavfi -i color=c=red:size=9000x100 -frames:v 1");
}

struct ImportRun {
  kestrova::test::TempDir dir;
  project::ProjectFolder folder{dir.path() / "project"};
  media::DepsStatus deps = media::DepsStatus::detect();
  project::Uuid id = project::Uuid::new_v4();
  std::atomic<bool> cancel = false;
  std::pair<media::Sender<ImportMsg>, media::Receiver<ImportMsg>> channel =
      media::unbounded_channel<ImportMsg>();

  std::expected<project::MediaAsset, std::string> run(const fs::path& source, bool is_image) {
    return run_local_import(id, "Name", source, is_image, folder, deps, cancel, channel.first);
  }
  std::vector<float> converting() {
    std::vector<float> out;
    while (auto msg = channel.second.try_recv()) {
      const auto& progress = std::get<ImportMsg::Progress>(msg->value);
      EXPECT_EQ(progress.id, id);
      out.push_back(std::get<project::MediaStatus::Converting>(progress.status.value).progress);
    }
    return out;
  }
  std::string rel(const char* pattern, const std::string& ext) const {
    return std::string("media/") + id.to_string() + pattern + ext;
  }
  // ffmpeg replaced by a script that runs `body` for the runs whose arguments hold `marker` and
  // the real ffmpeg for all others.
  void wrap_ffmpeg(const std::string& marker, const std::string& body) {
    const fs::path script = dir.path() / "bin" / "ffmpeg";
    kestrova::test::write_stand_in(script, {},
                                   "for a in \"$@\"; do last=\"$a\"; if [ \"$a\" = '" + marker +
                                       "' ]; then hit=1; fi; done\n" + "if [ -n \"$hit\" ]; then " +
                                       body + "; fi\nexec " + deps.ffmpeg_path() + " \"$@\"");
    deps.ffmpeg.path = script;
  }
};

TEST(LocalImportJob, ExtensionKeepsTheSourcesCaseElseFallsBackByKind) {
  const struct {
    const char* source;
    bool image;
    const char* ext;
  } cases[] = {{"clip.MOV", false, "MOV"},
               {"clip", false, "mp4"},
               {"clip", true, "png"},
               {"still.JpEg", true, "JpEg"},
               {"odd.\xff", false, "mp4"}};
  for (const auto& c : cases) EXPECT_EQ(import_extension(c.source, c.image), c.ext) << c.source;
}

TEST(LocalImportJob, AnImageIsItsOwnThumbnailAtItsStoredSize) {
  ImportRun r;
  const auto asset = r.run(wide_picture(), true);
  ASSERT_TRUE(asset) << asset.error();
  EXPECT_EQ(asset->kind, project::MediaKind::Image);
  EXPECT_EQ(asset->original_path, r.rel("_orig.", "png"));
  EXPECT_EQ(asset->thumbnail_path, asset->original_path);
  EXPECT_EQ(asset->analysis_path, std::nullopt);
  EXPECT_EQ(asset->width, 9000u);
  EXPECT_EQ(asset->height, 100u);
  EXPECT_EQ(asset->fps, (project::FrameRate{30, 1}));
  EXPECT_EQ(asset->duration, Ticks(450'000));
  EXPECT_FALSE(asset->has_audio);
  EXPECT_EQ(asset->name, "Name");
  EXPECT_EQ(asset->source_label, "Local");
  EXPECT_EQ(asset->status, (project::MediaStatus{project::MediaStatus::Ready{}}));
  EXPECT_TRUE(r.converting().empty());
  EXPECT_TRUE(fs::exists(r.folder.resolve_rel(asset->original_path)));
}

TEST(LocalImportJob, AVideoIsProbedWithThumbnailAndConstantRateH264Copy) {
  ImportRun r;
  const auto asset = r.run(small_clip(), false);
  ASSERT_TRUE(asset) << asset.error();
  EXPECT_EQ(asset->kind, project::MediaKind::Video);
  EXPECT_EQ(asset->original_path, r.rel("_orig.", "mov"));
  EXPECT_EQ(asset->thumbnail_path, r.rel("_thumb.", "png"));
  EXPECT_EQ(asset->analysis_path, r.rel("_analysis.", "mp4"));
  EXPECT_EQ(asset->width, 64u);
  EXPECT_EQ(asset->height, 36u);
  EXPECT_EQ(asset->fps, (project::FrameRate{25, 1}));
  EXPECT_NEAR(static_cast<double>(asset->duration.value), 90'000.0, 3'600.0);
  EXPECT_TRUE(asset->has_audio);
  EXPECT_EQ(asset->status, (project::MediaStatus{project::MediaStatus::Ready{}}));
  const std::vector<float> fractions = r.converting();
  ASSERT_FALSE(fractions.empty());
  EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
  EXPECT_EQ(fractions.back(), 1.0f);

  const std::string streams = command_output(
      r.deps.ffprobe_path() +
      " -v error -select_streams v:0 -show_entries stream=codec_name,r_frame_rate,avg_frame_rate "
      "-of default=noprint_wrappers=1 " +
      shell_quote(r.folder.resolve_rel(*asset->analysis_path).string()));
  EXPECT_EQ(streams, "codec_name=h264\nr_frame_rate=25/1\navg_frame_rate=25/1\n");
}

TEST(LocalImportJob, AFailedThumbnailLeavesTheClipWithoutOne) {
  ImportRun r;
  r.wrap_ffmpeg("scale=320:-2", "exit 1");
  const auto asset = r.run(small_clip(), false);
  ASSERT_TRUE(asset) << asset.error();
  EXPECT_EQ(asset->thumbnail_path, std::nullopt);
  EXPECT_TRUE(asset->analysis_path.has_value());
}

TEST(LocalImportJob, CancelDuringTheAnalysisCopyLeavesNoCopy) {
  ImportRun r;
  r.wrap_ffmpeg("libx264",
                "echo partial > \"$last\"; while :; do echo out_time_us=1000; sleep 0.05; done");
  std::expected<project::MediaAsset, std::string> asset;
  std::thread job([&] { asset = r.run(small_clip(), false); });
  ASSERT_TRUE(r.channel.second.recv().has_value());
  r.cancel = true;
  job.join();
  ASSERT_FALSE(asset);
  EXPECT_EQ(asset.error(), "Operation cancelled");
  EXPECT_FALSE(fs::exists(r.folder.resolve_rel(r.rel("_analysis.", "mp4"))));
  EXPECT_TRUE(fs::exists(r.folder.resolve_rel(r.rel("_orig.", "mov"))));
}

TEST(LocalImportJob, FailuresCarryTheirStepsText) {
  ImportRun r;
  const fs::path bogus = r.dir.write("not a picture.png", "plain text");
  const auto image = r.run(bogus, true);
  ASSERT_FALSE(image);
  EXPECT_TRUE(image.error().starts_with("Image open failed: ")) << image.error();
  EXPECT_TRUE(fs::exists(r.folder.resolve_rel(r.rel("_orig.", "png"))));

  const auto missing = r.run(r.dir.path() / "gone.mp4", false);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Copy failed: ")) << missing.error();

  const auto video = r.run(bogus, false);
  ASSERT_FALSE(video);
  EXPECT_TRUE(video.error().starts_with("Process error: ") ||
              video.error().starts_with("Parse error: "))
      << video.error();

  r.dir.write("file", "x");
  ImportRun blocked;
  blocked.folder = project::ProjectFolder{r.dir.path() / "file"};
  const auto storage = blocked.run(small_clip(), false);
  ASSERT_FALSE(storage);
  EXPECT_FALSE(storage.error().empty());
}

}  // namespace
}  // namespace kestrova::app::test
