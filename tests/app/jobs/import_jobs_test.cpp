#include "app/jobs/import_jobs.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include <spdlog/spdlog.h>

#include "app/jobs/job_starts.hpp"
#include "app/shell/player_port.hpp"
#include "export/export.hpp"
#include "media/analysis.hpp"
#include "media/image_header.hpp"
#include "media/iso_index.hpp"
#include "media/probe.hpp"
#include "media/process.hpp"
#include "tests/app/app_fixture.hpp"
#include "tests/support/declared_tiff.hpp"
#include "tests/support/fifo.hpp"
#include "tests/support/hostile_pictures.hpp"
#include "tests/support/limited_child.hpp"
#include "tests/support/oriented_pictures.hpp"
#include "tests/support/small_disk.hpp"
#include "tests/support/stand_in.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/warning_log.hpp"
#include "tests/support/youtube_stand_ins.hpp"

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

// A file made once per test run by ffmpeg from `arguments`, inside a temporary folder that goes
// away when the test program ends (never beside the program or in the working folder).
fs::path generated(const std::string& name, const std::string& arguments) {
  static const kestrova::test::TempDir folder;
  const fs::path path = folder.path() / name;
  if (!fs::exists(path)) {
    const fs::path partial = folder.path() / (std::to_string(::getpid()) + "-" + name);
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

// The same second as mp4, whose muxer writes the index ("moov") after the media data.
fs::path small_mp4() {
  return generated("clip.mp4", "-f lavfi -i testsrc=size=64x36:rate=25:duration=1 -c:v mpeg4");
}

// Twelve seconds of 64 × 36 at 25/1 with a tone, as the stand-in's "download".
fs::path long_clip() {
  return generated("long.mp4",
                   "-f lavfi -i testsrc=size=64x36:rate=25:duration=12 -f lavfi -i "
                   "sine=duration=12 -c:v libx264 -preset ultrafast -c:a aac -shortest");
}

// Where the top-level box `type` of an ISO media file starts, or npos.
std::size_t box_offset(const std::string& bytes, std::string_view type) {
  std::size_t at = 0;
  while (at + 8 <= bytes.size()) {
    std::uint64_t size = 0;
    for (int i = 0; i < 4; ++i) size = size << 8 | static_cast<unsigned char>(bytes[at + i]);
    if (std::string_view(bytes).substr(at + 4, 4) == type) return at;
    if (size == 1 && at + 16 <= bytes.size()) {  // a 64-bit size follows the type
      size = 0;
      for (int i = 8; i < 16; ++i) size = size << 8 | static_cast<unsigned char>(bytes[at + i]);
    }
    if (size < 8) return std::string::npos;  // 0 runs to the end
    at += size;
  }
  return std::string::npos;
}

// A 9000 × 100 picture: wider than the decoder's largest side.
fs::path wide_picture() {
  return generated("wide.png", "-f lavfi -i color=c=red:size=9000x100 -frames:v 1");
}

// The bytes of `file`.
std::string bytes_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::uint32_t be32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

void put_be32(std::string& bytes, std::size_t at, std::uint32_t v) {
  for (int i = 3; i >= 0; --i, v >>= 8) bytes[at + i] = static_cast<char>(v & 0xff);
}

// Where the first box of `type` inside the box at `parent` starts, or npos.
std::size_t child_box(const std::string& bytes, std::size_t parent, std::string_view type) {
  if (parent == std::string::npos) return std::string::npos;
  const std::size_t end = parent + be32(bytes, parent);
  for (std::size_t at = parent + 8; at + 8 <= end; at += be32(bytes, at)) {
    if (std::string_view(bytes).substr(at + 4, 4) == type) return at;
    if (be32(bytes, at) < 8) break;
  }
  return std::string::npos;
}

// An ISO media file whose first track's sample table lists `samples` samples of one byte, all in
// its first chunk: the tables ("moov/trak/mdia/minf/stbl/stsz", "stsc", "stts", as ffmpeg writes
// them, holding an entry a sample) are rewritten in place, so that no box or media offset moves.
std::string claiming_samples(std::string file, std::uint32_t samples) {
  std::size_t stbl = child_box(file, box_offset(file, "moov"), "trak");
  for (const char* type : {"mdia", "minf", "stbl"}) stbl = child_box(file, stbl, type);
  EXPECT_NE(stbl, std::string::npos);
  if (stbl == std::string::npos) return file;
  const std::size_t stsz = child_box(file, stbl, "stsz");
  const std::size_t stsc = child_box(file, stbl, "stsc");
  const std::size_t stts = child_box(file, stbl, "stts");
  EXPECT_TRUE(stsz != std::string::npos && stsc != std::string::npos && stts != std::string::npos);
  if (stsz == std::string::npos || stsc == std::string::npos || stts == std::string::npos)
    return file;
  put_be32(file, stsz + 12, 1);  // one size for all samples
  put_be32(file, stsz + 16, samples);
  put_be32(file, stsc + 12, 1);  // one run of chunks: from the first, `samples` a chunk
  put_be32(file, stsc + 16, 1);
  put_be32(file, stsc + 20, samples);
  put_be32(file, stts + 12, 1);  // one run of durations
  put_be32(file, stts + 16, samples);
  put_be32(file, stts + 20, 1);
  return file;
}

// A QuickTime file whose one track's edit list plays its media `repeats` times, while its header
// still gives the media's own length: the track's edit list ("moov/trak/edts/elst", as ffmpeg
// writes it, with one entry) gets `repeats` copies of its entry. The index follows the media, so no
// media offset moves.
std::string repeating_edit_list(std::string mov, std::uint32_t repeats) {
  const std::size_t moov = box_offset(mov, "moov");
  EXPECT_NE(moov, std::string::npos);
  const std::size_t trak = child_box(mov, moov, "trak");
  EXPECT_NE(trak, std::string::npos);
  const std::size_t edts = child_box(mov, trak, "edts");
  EXPECT_NE(edts, std::string::npos);
  const std::size_t elst = edts + 8;
  EXPECT_EQ(mov.substr(elst + 4, 4), "elst");
  EXPECT_EQ(be32(mov, elst + 12), 1u);  // version 0: 12-byte entries
  const std::string entry = mov.substr(elst + 16, 12);
  std::string list(16, '\0');
  put_be32(list, 0, static_cast<std::uint32_t>(16 + 12 * repeats));
  list.replace(4, 4, "elst");
  put_be32(list, 12, repeats);
  for (std::uint32_t i = 0; i < repeats; ++i) list += entry;
  std::string box(8, '\0');
  put_be32(box, 0, static_cast<std::uint32_t>(8 + list.size()));
  box.replace(4, 4, "edts");
  box += list;
  const std::uint32_t old_size = be32(mov, edts);
  const std::uint32_t grown = static_cast<std::uint32_t>(box.size()) - old_size;
  mov.replace(edts, old_size, box);
  put_be32(mov, moov, be32(mov, moov) + grown);
  put_be32(mov, trak, be32(mov, trak) + grown);
  return mov;
}

bool holds(const std::vector<std::string>& argv, const std::string& arg) {
  return std::find(argv.begin(), argv.end(), arg) != argv.end();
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
  EXPECT_FALSE(fs::exists(r.folder.resolve_rel(r.rel("_orig.", "mov"))));
  EXPECT_TRUE(fs::is_empty(r.folder.media_dir()));
}

// The import's copy is a file of its own: an entry of its name that is already there (a link
// out of the folder, dangling or not) fails the import, and nothing is written through it.
TEST(LocalImportJob, TheCopyIsNeverWrittenThroughALink) {
  for (const bool dangling : {false, true}) {
    ImportRun r;
    ASSERT_TRUE(r.folder.ensure_dirs().has_value());
    const fs::path target = r.dir.path() / "elsewhere.mov";
    if (!dangling) r.dir.write("elsewhere.mov", "the user's file");
    fs::create_symlink(target, r.folder.resolve_rel(r.rel("_orig.", "mov")));
    const auto asset = r.run(small_clip(), false);
    ASSERT_FALSE(asset) << dangling;
    EXPECT_TRUE(asset.error().starts_with("Copy failed: ")) << asset.error();
    EXPECT_EQ(fs::exists(target), !dangling);
    if (!dangling) {
      EXPECT_EQ(r.dir.read("elsewhere.mov"), "the user's file");
    }
  }
}

TEST(LocalImportJob, FailuresCarryTheirStepsText) {
  ImportRun r;
  const fs::path bogus = r.dir.write("not a picture.png", "plain text");
  const auto image = r.run(bogus, true);
  ASSERT_FALSE(image);
  EXPECT_TRUE(image.error().starts_with("Image open failed: ")) << image.error();
  EXPECT_FALSE(fs::exists(r.folder.resolve_rel(r.rel("_orig.", "png"))));

  const auto missing = r.run(r.dir.path() / "gone.mp4", false);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Copy failed: ")) << missing.error();

  const auto video = r.run(r.dir.write("not a video.mp4", "plain text"), false);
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

// Whatever fails, the media folder is left as it was (another clip's files included), and the
// message names the file the user chose with the reason, never the internal copy.
TEST(LocalImportJob, AFailedImportLeavesTheMediaFolderAsItWasAndNamesTheChosenFile) {
  ImportRun r;
  ASSERT_TRUE(r.folder.ensure_dirs().has_value());
  const std::string other = "media/" + project::Uuid::new_v4().to_string() + "_orig.mp4";
  r.dir.write("project/" + other, "another clip");
  std::string truncated;
  {
    std::ifstream in(small_clip(), std::ios::binary);
    truncated.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    truncated.resize(truncated.size() / 3);
  }
  struct Case {
    std::string name;
    std::string bytes;
    bool is_image;
    std::string reason;  // a part of the message besides the chosen file's path
  };
  const std::vector<Case> cases{
      {"truncated.mp4", truncated, false, "ffprobe failed"},
      {"notes.mp4", "these are notes, not a video", false, "Invalid data"},
      {"empty.mp4", "", false, "ffprobe failed"},
      {"notes.png", "these are notes, not a picture", true, "Image open failed"},
  };
  for (const Case& c : cases) {
    const fs::path source = r.dir.write(c.name, c.bytes);
    r.id = project::Uuid::new_v4();
    const auto asset = r.run(source, c.is_image);
    ASSERT_FALSE(asset) << c.name;
    EXPECT_NE(asset.error().find(source.string()), std::string::npos) << asset.error();
    EXPECT_NE(asset.error().find(c.reason), std::string::npos) << asset.error();
    EXPECT_EQ(asset.error().find(r.id.to_string()), std::string::npos) << asset.error();
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(r.folder.media_dir())) {
      left.push_back("media/" + entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{other}) << c.name;
  }
}

// A recording cut off before its index (a camera that stopped): the message names the chosen file
// and says it cannot be read because the recording was not finished, without the address
// ffprobe's demuxer puts before its words.
TEST(LocalImportJob, ACutMp4IsRefusedAsAnUnfinishedRecordingNamingTheFile) {
  ImportRun r;
  std::string bytes;
  {
    std::ifstream in(small_mp4(), std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::size_t moov = box_offset(bytes, "moov");
  ASSERT_NE(moov, std::string::npos);
  ASSERT_GT(moov, box_offset(bytes, "mdat"));
  const fs::path source = r.dir.write("cut.mp4", bytes.substr(0, moov));
  const auto asset = r.run(source, false);
  ASSERT_FALSE(asset);
  EXPECT_EQ(asset.error(), "Process error: ffprobe failed: " + source.string() +
                               " cannot be read because the recording was not finished: the "
                               "index that a finished recording ends with (its moov atom) is "
                               "missing");
  EXPECT_TRUE(fs::is_empty(r.folder.media_dir()));
}

// The file a playlist, a list or a picture under a video's name stands for: each is refused from
// what it is, naming the chosen file, before ffmpeg runs; nothing of another file reaches the
// media folder, and a FIFO a playlist names is never opened. An animated GIF stays a video.
TEST(LocalImportJob, FilesThatAreNoVideoAreRefusedForWhatTheyAre) {
  ImportRun r;
  const fs::path encodes = r.dir.path() / "ffmpeg.log";
  kestrova::test::write_stand_in(r.dir.path() / "tools/ffmpeg", encodes,
                                 "exec " + r.deps.ffmpeg_path() + " \"$@\"");
  r.deps.ffmpeg.path = r.dir.path() / "tools/ffmpeg";
  fs::create_directories(r.dir / "elsewhere");
  const fs::path secret = r.dir / "elsewhere/private.ts";
  fs::copy_file(
      generated("private.ts", "-f lavfi -i testsrc=size=64x36:rate=25:duration=2 -c:v mpeg2video"),
      secret);
  const fs::path fifo = r.dir / "elsewhere/live.ts";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto hls = [](const std::string& entry) {
    return "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\n" + entry + "\n#EXT-X-ENDLIST\n";
  };
  const std::string playlist =
      " is a playlist or list of other files. Only a video file itself "
      "imports, and nothing it names is read.";
  const std::string picture =
      " is a single picture. Pictures import as stills only as PNG, JPEG "
      "or WebP files (.png, .jpg, .jpeg, .webp).";
  const struct {
    const char* name;
    std::string bytes;
    std::string refusal;  // after "Not a video: {file}"
  } cases[] = {
      {"match.mp4", hls(secret.native()), playlist},
      {"match.m3u8", hls("file://" + secret.native()), playlist},
      {"nested.mov", hls("file:" + secret.native()), playlist},
      {"live.mp4", hls(fifo.native()), playlist},
      {"list.mkv", "ffconcat version 1.0\nfile " + secret.native() + "\n", playlist},
      {"still.gif",
       bytes_of(generated("still.gif", "-f lavfi -i color=c=red:size=16x16 -frames:v 1")), picture},
      {"still.mp4",
       bytes_of(
           generated("still.mp4", "-f lavfi -i color=c=red:size=16x16 -frames:v 1 -c:v libx264")),
       picture},
      {"still.apng",
       bytes_of(generated("still.apng", "-f lavfi -i color=c=red:size=16x16 -frames:v 1 -f apng")),
       picture},
      {"subtitles.mp4", "WEBVTT\n\n00:00.000 --> 00:01.000\nhello\n",
       " is a file of the webvtt format, which does not import as a video. Videos import from "
       "MP4, MOV, Matroska, WebM, AVI and MPEG files."},
  };
  for (const auto& c : cases) {
    const fs::path source = r.dir.write(c.name, c.bytes);
    r.id = project::Uuid::new_v4();
    std::expected<project::MediaAsset, std::string> asset;
    const auto start = std::chrono::steady_clock::now();
    std::thread job([&] { asset = r.run(source, false); });
    job.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60)) << c.name;
    ASSERT_FALSE(asset) << c.name;
    EXPECT_EQ(asset.error(), "Not a video: " + source.string() + c.refusal) << c.name;
    EXPECT_TRUE(fs::is_empty(r.folder.media_dir())) << c.name;
  }
  EXPECT_TRUE(kestrova::test::logged_runs(encodes).empty());

  const auto animated =
      r.run(generated("animated.gif", "-f lavfi -i testsrc=size=16x16:rate=5 -frames:v 2"), false);
  ASSERT_TRUE(animated) << animated.error();
  EXPECT_EQ(animated->kind, project::MediaKind::Video);
  EXPECT_NEAR(static_cast<double>(animated->duration.value), 36'000.0, 9'000.0);
}

// Frames larger than a video may have (8192 pixels a side, 139,264 blocks of 16 × 16) are refused
// naming the file and the size, before ffmpeg runs and with nothing left in the media folder: from
// the headers where they give the size (a 2-frame GIF whose screen is 8192 × 8192, an MP4 8200
// pixels wide), else from the probe, whose decoder stops at the first such frame (a raw stream).
TEST(LocalImportJob, FramesLargerThanAVideoMayHaveAreRefusedBeforeTheyAreDecoded) {
  ImportRun r;
  const fs::path encodes = r.dir.path() / "ffmpeg.log";
  kestrova::test::write_stand_in(r.dir.path() / "tools/ffmpeg", encodes,
                                 "exec " + r.deps.ffmpeg_path() + " \"$@\"");
  r.deps.ffmpeg.path = r.dir.path() / "tools/ffmpeg";
  std::string screen =
      bytes_of(generated("small.gif", "-f lavfi -i testsrc=size=16x16:rate=5 -frames:v 2"));
  screen.replace(6, 4, std::string("\x00\x20\x00\x20", 4));  // the screen's sides, little-endian
  const struct {
    const char* name;
    std::string bytes;
    std::uint32_t width;
    std::uint32_t height;
  } cases[] = {
      {"screen.gif", screen, 8192, 8192},
      {"wide.mp4",
       bytes_of(generated("wide.mp4",
                          "-f lavfi -i color=c=red:size=8200x48:rate=10 -frames:v 2 -c:v libx264")),
       8200, 48},
      {"wide.h264",
       bytes_of(generated("wide.h264",
                          "-f lavfi -i color=c=red:size=8192x4416:rate=10 -frames:v 2 -c:v libx264 "
                          "-preset ultrafast -threads 1 -x264-params rc-lookahead=0")),
       8192, 4416},
  };
  for (const auto& c : cases) {
    const fs::path source = r.dir.write(c.name, c.bytes);
    r.id = project::Uuid::new_v4();
    const auto start = std::chrono::steady_clock::now();
    const auto asset = r.run(source, false);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60)) << c.name;
    ASSERT_FALSE(asset) << c.name;
    EXPECT_EQ(asset.error(),
              media::MediaError::process(media::too_large_text(source, c.width, c.height)).text());
    EXPECT_TRUE(fs::is_empty(r.folder.media_dir())) << c.name;
  }
  EXPECT_TRUE(kestrova::test::logged_runs(encodes).empty());
}

// `webm` with its `nth` VP9 keyframe (counting from 0, of profile 0) declaring frames of `width` ×
// `height`: the sides in its uncompressed header, bits 36 to 67 after the frame marker, are
// rewritten; the file's own header keeps the size it was made with.
std::string vp9_keyframe_declaring(std::string webm, int nth, std::uint32_t width,
                                   std::uint32_t height) {
  std::size_t sync = std::string::npos;
  for (int i = 0; i <= nth; ++i) sync = webm.find("\x49\x83\x42", sync + 1);
  EXPECT_NE(sync, std::string::npos);
  if (sync == std::string::npos) return webm;
  const std::size_t frame = sync - 1;
  EXPECT_EQ(static_cast<unsigned char>(webm[frame]) >> 4, 0b1000u) << "not a profile 0 frame";
  const auto bits = [&](std::size_t first, int count, std::uint32_t value) {
    for (int i = 0; i < count; ++i) {
      const std::size_t at = first + static_cast<std::size_t>(i);
      const auto mask = static_cast<char>(0x80 >> (at % 8));
      char& byte = webm[frame + at / 8];
      byte = static_cast<char>(((value >> (count - 1 - i)) & 1u) ? (byte | mask) : (byte & ~mask));
    }
  };
  bits(36, 16, width - 1);
  bits(52, 16, height - 1);
  return webm;
}

// Files whose headers understate their frames: a WebM whose header and stream say 64 × 64 over a
// keyframe of 8192 × 8192, and one whose frames grow from 64 × 48 to that mid-stream. Neither is
// decoded beyond the largest frames a video may have by any tool (each gets the decoders' limit),
// and each is refused naming the chosen file and the size, never the internal copy.
TEST(LocalImportJob, FramesBeyondTheBoundAreRefusedWhateverTheHeadersSay) {
  const std::string vp9 = "-pix_fmt yuv420p -c:v libvpx-vp9 -deadline realtime -cpu-used 8 ";
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"lying.webm",
       vp9_keyframe_declaring(
           bytes_of(generated("square.webm",
                              "-f lavfi -i testsrc=size=64x64:rate=10 -frames:v 3 " + vp9)),
           0, 8192, 8192)},
      {"growing.webm",
       vp9_keyframe_declaring(
           bytes_of(
               generated("steady.webm", "-f lavfi -i testsrc=size=64x48:rate=10 -frames:v 10 " +
                                            vp9 + "-g 5 -keyint_min 5")),
           1, 8192, 8192)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ImportRun r;
    const fs::path ffmpeg_runs = r.dir / "ffmpeg.log";
    const fs::path ffprobe_runs = r.dir / "ffprobe.log";
    kestrova::test::write_stand_in(r.dir / "tools/ffmpeg", ffmpeg_runs,
                                   "exec " + r.deps.ffmpeg_path() + " \"$@\"");
    kestrova::test::write_stand_in(r.dir / "tools/ffprobe", ffprobe_runs,
                                   "exec " + r.deps.ffprobe_path() + " \"$@\"");
    r.deps.ffmpeg.path = r.dir / "tools/ffmpeg";
    r.deps.ffprobe.path = r.dir / "tools/ffprobe";
    const fs::path source = r.dir.write(c.name, c.bytes);
    const auto asset = r.run(source, false);
    ASSERT_FALSE(asset);
    EXPECT_EQ(asset.error(),
              media::MediaError::process(media::too_large_text(source, 8192, 8192)).text());
    EXPECT_TRUE(fs::is_empty(r.folder.media_dir()));
    auto runs = kestrova::test::logged_runs(ffprobe_runs);
    const auto encodes = kestrova::test::logged_runs(ffmpeg_runs);
    runs.insert(runs.end(), encodes.begin(), encodes.end());
    ASSERT_FALSE(runs.empty());
    for (const auto& run : runs) {
      const auto limit = std::ranges::search(
          run, std::vector<std::string>{"-max_pixels", fmt::format("{}", media::kMaxVideoPixels)});
      const auto input = std::ranges::find_if(
          run, [](const std::string& arg) { return arg.ends_with("_orig.webm"); });
      EXPECT_TRUE(input != run.end() && !limit.empty() && limit.begin() < input) << run.front();
    }
  }
}

// A file whose index lists far more samples than its bytes can hold would have each tool that
// opens it make an entry for every one: it is refused from its boxes, naming the chosen file,
// before ffprobe or ffmpeg runs, and nothing is left in media/.
TEST(LocalImportJob, AnIndexListingMoreSamplesThanTheFileHoldsIsRefusedBeforeAnyToolOpensIt) {
  ImportRun r;
  const fs::path runs = r.dir.path() / "tools.log";
  for (const char* tool : {"ffprobe", "ffmpeg"}) {
    const fs::path real =
        std::string(tool) == "ffprobe" ? r.deps.ffprobe_path() : r.deps.ffmpeg_path();
    kestrova::test::write_stand_in(r.dir.path() / "tools" / tool, runs,
                                   "exec " + real.native() + " \"$@\"");
  }
  r.deps.ffprobe.path = r.dir.path() / "tools/ffprobe";
  r.deps.ffmpeg.path = r.dir.path() / "tools/ffmpeg";
  constexpr std::uint32_t kSamples = 3'000'000;
  const struct {
    const char* name;
    fs::path made;
  } cases[] = {{"claims.mov", small_clip()},
               {"claims.mp4", generated("front.mp4",
                                        "-f lavfi -i testsrc=size=64x36:rate=25:duration=1 "
                                        "-c:v libx264 -movflags +faststart")}};
  for (const auto& c : cases) {
    const std::string bytes = claiming_samples(bytes_of(c.made), kSamples);
    const fs::path source = r.dir.write(c.name, bytes);
    r.id = project::Uuid::new_v4();
    const auto asset = r.run(source, false);
    ASSERT_FALSE(asset) << c.name;
    // The first track's second of 25 frames now lists kSamples; the others are as they were.
    const auto made = media::claimed_samples(c.made);
    ASSERT_TRUE(made) << c.name;
    EXPECT_EQ(asset.error(),
              media::overfull_index_text(source, {made->samples - 25 + kSamples, bytes.size()}))
        << c.name;
    EXPECT_TRUE(fs::is_empty(r.folder.media_dir())) << c.name;
  }
  EXPECT_TRUE(kestrova::test::logged_runs(runs).empty());
}

// Streams whose headers give no length (raw H.264, HEVC and MPEG-4, animated PNG) are videos that
// last their frames at their rate; only a stream of one frame is a picture. Each file takes the
// way a dropped file takes, from its placeholder's kind.
TEST(LocalImportJob, RawStreamsAndAnimatedPngsLastTheirFrames) {
  const std::string ten = "-f lavfi -i testsrc=size=64x48:rate=10 -frames:v 10 ";
  const struct {
    const char* name;
    std::string arguments;
  } cases[] = {
      {"drone.h264", ten + "-c:v libx264"},
      {"drone.hevc", ten + "-c:v libx265 -x265-params log-level=none"},
      {"dashcam.m4v", ten + "-c:v mpeg4 -f m4v"},
      {"moving.apng", ten + "-f apng"},
      {"moving.png", ten + "-f apng -plays 0"},
  };
  for (const auto& c : cases) {
    ImportRun r;
    const fs::path source = generated(c.name, c.arguments);
    const auto placeholder = local_placeholder(source);
    ASSERT_TRUE(placeholder) << c.name;
    const auto asset = r.run(source, placeholder->kind == project::MediaKind::Image);
    ASSERT_TRUE(asset) << c.name << ": " << asset.error();
    EXPECT_EQ(asset->kind, project::MediaKind::Video) << c.name;
    EXPECT_EQ(asset->fps, (project::FrameRate{10, 1})) << c.name;
    EXPECT_EQ(asset->duration, Ticks(90'000)) << c.name;
    EXPECT_EQ(media::analysis_copy_frames(r.deps.ffprobe_path(),
                                          r.folder.resolve_rel(*asset->analysis_path), asset->fps),
              std::int64_t{10})
        << c.name;
  }
}

// The first frame of `file` as ffmpeg gives it (turned as the file says it is shown), in
// `pixel_format`, at `width` × `height`: empty when it is not that size.
std::vector<std::uint8_t> first_frame(const fs::path& file, std::uint32_t width,
                                      std::uint32_t height, const char* pixel_format,
                                      std::uint32_t bytes_per_pixel) {
  media::Command command("ffmpeg");
  command.args({"-nostdin", "-v", "error", "-i"})
      .arg(file.native())
      .args({"-frames:v", "1", "-f", "rawvideo", "-pix_fmt", pixel_format, "-"});
  const auto done = media::run_output(command);
  EXPECT_TRUE(done && done->status.success()) << file;
  if (!done || done->out.size() != std::size_t{width} * height * bytes_per_pixel) return {};
  return {done->out.begin(), done->out.end()};
}

// The mean difference of the luma of `picture` (`width` wide) and of the same pixels of `shown`
// (`shown_width` wide, at least as large), over the columns [x0, x1) of every row of `picture`.
double mean_luma_difference(std::span<const std::uint8_t> picture, std::uint32_t width,
                            std::span<const std::uint8_t> shown, std::uint32_t shown_width,
                            std::uint32_t x0, std::uint32_t x1) {
  const std::uint32_t height = static_cast<std::uint32_t>(picture.size() / width);
  double sum = 0.0;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = x0; x < x1; ++x) {
      sum += std::abs(int{picture[y * width + x]} - int{shown[y * shown_width + x]});
    }
  }
  return sum / (static_cast<double>(height) * (x1 - x0));
}

// Videos whose sides are odd (animated GIFs and PNGs, screen recordings, 4:4:4 H.264) or that are
// shown turned a quarter: the clip takes the sides of its copy (an odd side one pixel more), the
// copy holds every pixel of the picture where it was with the added line repeating its neighbour,
// the player shows its frames at that size, and an export puts a drawing on the right half of the
// picture over the right half of the picture.
TEST(LocalImportJob, OddSidesAndTurnedVideosImportPlayAndExportWithThePictureInPlace) {
  const std::string odd = "-f lavfi -i testsrc=size=65x49:rate=10 -frames:v 5 ";
  const fs::path plain = generated("level.mp4",
                                   "-f lavfi -i testsrc=size=64x36:rate=10 -frames:v 5 -c:v "
                                   "libx264 -preset ultrafast");
  const struct {
    const char* name;
    std::string arguments;
    std::uint32_t width, height;  // of the picture as shown
    std::uint32_t clip_width, clip_height;
  } cases[] = {
      {"odd.gif", odd, 65, 49, 66, 50},
      {"odd.apng", odd + "-f apng", 65, 49, 66, 50},
      {"odd 444.mp4", odd + "-c:v libx264 -pix_fmt yuv444p -preset ultrafast", 65, 49, 66, 50},
      {"screen.mov", odd + "-c:v qtrle", 65, 49, 66, 50},
      {"tall.mov", "-f lavfi -i testsrc=size=49x65:rate=10 -frames:v 5 -c:v qtrle", 49, 65, 50, 66},
      {"upright.mp4", "-i " + shell_quote(plain.string()) + " -c copy -metadata:s:v:0 rotate=90",
       36, 64, 36, 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ImportRun r;
    const fs::path source = generated(c.name, c.arguments);
    const auto asset = r.run(source, false);
    ASSERT_TRUE(asset) << asset.error();
    EXPECT_EQ(asset->status, (project::MediaStatus{project::MediaStatus::Ready{}}));
    EXPECT_EQ(asset->width, c.clip_width);
    EXPECT_EQ(asset->height, c.clip_height);
    EXPECT_EQ(asset->duration, Ticks(45'000)) << "the last frame keeps its length";
    const fs::path copy = r.folder.resolve_rel(*asset->analysis_path);
    EXPECT_EQ(command_output(r.deps.ffprobe_path() +
                             " -v error -select_streams v:0 -show_entries stream=width,height "
                             "-of csv=p=0 " +
                             shell_quote(copy.string())),
              fmt::format("{},{}\n", c.clip_width, c.clip_height));

    // Every pixel in its place, and the added line much like its neighbour.
    const auto picture = first_frame(source, c.width, c.height, "gray", 1);
    const auto copied = first_frame(copy, c.clip_width, c.clip_height, "gray", 1);
    ASSERT_FALSE(picture.empty());
    ASSERT_FALSE(copied.empty());
    EXPECT_LT(mean_luma_difference(picture, c.width, copied, c.clip_width, 0, c.width), 2.0);
    double added = 0.0;
    for (std::uint32_t y = 0; y < c.clip_height; ++y) {
      for (std::uint32_t x = c.width; x < c.clip_width; ++x) {
        added +=
            std::abs(int{copied[y * c.clip_width + x]} - int{copied[y * c.clip_width + x - 1]});
      }
    }
    for (std::uint32_t y = c.height; y < c.clip_height; ++y) {
      for (std::uint32_t x = 0; x < c.clip_width; ++x) {
        added +=
            std::abs(int{copied[y * c.clip_width + x]} - int{copied[(y - 1) * c.clip_width + x]});
      }
    }
    EXPECT_LT(added / (c.clip_width + c.clip_height), 4.0);

    // Played at the clip's size.
    auto project = project::Project::make("Odd");
    project.media.push_back(*asset);
    project.active_clip_id = asset->id;
    ASSERT_TRUE(r.folder.save_atomic(project).has_value());
    {
      test::GuiContext gui;
      CreationContext context;
      context.gui = gui.context;
      context.player = make_engine_player();
      auto app = new_at(std::move(context), r.folder.root, r.deps);
      ASSERT_TRUE(app->player->has_media());
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (app->player->frame().empty() && std::chrono::steady_clock::now() < deadline) {
        app->player->poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      EXPECT_EQ(app->player->error(), std::nullopt);
      EXPECT_EQ(app->player->frame_width(), c.clip_width);
      EXPECT_EQ(app->player->frame_height(), c.clip_height);
      app->on_exit();
    }

    // Exported at the clip's size, with a zone over the right half of the picture.
    exporter::ExportRequest request;
    request.clip = *asset;
    request.project_folder = r.folder;
    request.output = r.dir / (std::string(c.name) + ".export.mov");
    request.range = {Ticks(0), asset->duration};
    request.preset = exporter::ExportPreset::Master;
    project::Drawing zone;
    zone.id = project::Uuid::new_v4();
    zone.clip_id = asset->id;
    zone.duration = asset->duration;
    zone.kind.value =
        project::DrawingKind::ShadedZone{{{0.5f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}, {0.5f, 1.0f}}};
    zone.style.color = project::ColorRgba{255, 0, 0, 255};
    zone.style.fill_opacity = 1.0f;
    zone.style.glow = false;
    zone.style.under_players = false;
    request.drawings = {zone};
    const std::atomic<bool> cancel{false};
    const auto exported = exporter::export_clip(r.deps.ffmpeg_path(), request, cancel, {});
    ASSERT_TRUE(exported) << exported.error().text();
    const auto frame = first_frame(*exported, c.clip_width, c.clip_height, "rgb24", 3);
    const auto luma = first_frame(*exported, c.clip_width, c.clip_height, "gray", 1);
    ASSERT_FALSE(frame.empty()) << "not exported at " << c.clip_width << "x" << c.clip_height;
    ASSERT_FALSE(luma.empty());
    const std::uint32_t half = c.clip_width / 2;
    EXPECT_LT(mean_luma_difference(copied, c.clip_width, luma, c.clip_width, 0, half - 1), 6.0);
    int red = 0;
    for (std::uint32_t y = 0; y < c.clip_height; ++y) {
      for (std::uint32_t x = half + 1; x < c.clip_width; ++x) {
        const std::uint8_t* p = &frame[(y * c.clip_width + x) * 3];
        red += p[0] > 150 && p[1] < 110 && p[2] < 110;
      }
    }
    EXPECT_GT(red, static_cast<int>((c.clip_width - half - 1) * c.clip_height * 9 / 10));
  }
}

// A file whose edit list plays its 0.4 s a thousand times is probed as 0.4 s long: its analysis
// copy holds that length and a frame at most, not 400 s, and its progress reaches the end.
TEST(LocalImportJob, AnEditListThatRepeatsItsMediaGivesACopyOfTheProbedLength) {
  ImportRun r;
  const fs::path source = r.dir.write(
      "repeating.mov",
      repeating_edit_list(bytes_of(generated("base.mov",
                                             "-f lavfi -i testsrc=size=64x48:rate=25 -frames:v 10 "
                                             "-c:v libx264 -g 5")),
                          1000));
  const auto asset = r.run(source, false);
  ASSERT_TRUE(asset) << asset.error();
  EXPECT_EQ(asset->duration, Ticks(36'000));
  const auto frames = media::analysis_copy_frames(
      r.deps.ffprobe_path(), r.folder.resolve_rel(*asset->analysis_path), asset->fps);
  ASSERT_TRUE(frames) << frames.error().text();
  EXPECT_GE(*frames, 10);
  EXPECT_LE(*frames, 11);
  const std::vector<float> fractions = r.converting();
  ASSERT_FALSE(fractions.empty());
  EXPECT_EQ(fractions.back(), 1.0f);
}

// Every child of an import ends at Cancel, whichever step it is in, and none is left.
TEST(LocalImportJob, CancelEndsEveryStep) {
  const struct {
    const char* step;
    const char* tool;
    const char* runs;    // a shell pattern that the step's arguments (" $* ") match
    const char* others;  // and one that they do not
  } cases[] = {
      {"header probe", "ffprobe", "*' -nofind_stream_info '*", "*' -read_intervals '*"},
      {"probe", "ffprobe", "*' -show_streams '*", "*' -nofind_stream_info '*"},
      {"frame count", "ffprobe", "*' -read_intervals '*", "*' -nofind_stream_info '*"},
      {"thumbnail", "ffmpeg", "*' scale=320:-2 '*", "*' -progress '*"},
      {"analysis copy", "ffmpeg", "*' libx264 '*", "*' scale=320:-2 '*"},
  };
  for (const auto& c : cases) {
    ImportRun r;
    const fs::path pid_file = r.dir / "pid";
    const fs::path tool = r.dir.path() / "tools" / c.tool;
    const bool probe = c.tool == std::string("ffprobe");
    kestrova::test::write_stand_in(
        tool, {},
        std::string("case \" $* \" in ") + c.others + ") ;; " + c.runs + ") echo $$ > '" +
            pid_file.native() + ".part'; mv '" + pid_file.native() + ".part' '" +
            pid_file.native() + "'; exec sleep 600 ;; esac\nexec " +
            (probe ? r.deps.ffprobe_path() : r.deps.ffmpeg_path()) + " \"$@\"");
    (probe ? r.deps.ffprobe : r.deps.ffmpeg).path = tool;
    std::expected<project::MediaAsset, std::string> asset;
    std::thread job([&] { asset = r.run(small_clip(), false); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(pid_file) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    r.cancel = true;
    job.join();
    ASSERT_TRUE(fs::exists(pid_file)) << c.step << " never ran";
    ASSERT_FALSE(asset) << c.step;
    EXPECT_EQ(asset.error(), "Operation cancelled") << c.step;
    const pid_t pid = std::stoi(r.dir.read("pid"));
    EXPECT_TRUE(::kill(pid, 0) == -1 && errno == ESRCH) << c.step << ": a child is left";
    EXPECT_TRUE(fs::is_empty(r.folder.media_dir())) << c.step;
  }
}

// A disk that fills during the copy of the chosen file, or during the analysis copy: the message
// names the chosen file and gives the system's reason, once, and nothing is left in the media
// folder.
TEST(LocalImportJob, AFullDiskIsSaidNamingTheFileAndTheReason) {
  // Two seconds packed tight: the analysis copy takes several times its size.
  const fs::path tight = generated(
      "tight.mp4", "-f lavfi -i testsrc=size=160x90:rate=25:duration=2 -c:v libx264 -crf 51");
  const std::uint64_t tight_size = fs::file_size(tight);
  const std::uint64_t page = 4096;
  const struct {
    const char* step;
    fs::path source;
    std::uint64_t disk;
    std::string start;  // the message's start, before the chosen file
  } cases[] = {
      {"copy", long_clip(), 2 * page, "Copy failed: "},
      {"analysis copy", tight, (tight_size + page - 1) / page * page + page,
       "Process error: ffmpeg analysis copy "},
  };
  for (const auto& c : cases) {
    ImportRun r;
    const auto status = kestrova::test::run_with_small_disk(
        r.folder.root, c.disk,
        [&](bool tmpfs) {
          const auto asset = r.run(c.source, false);
          const std::string reason = tmpfs ? "No space left on device" : "File too large";
          const std::string text = asset ? "imported" : asset.error();
          std::fprintf(stderr, "%s: %s\n", c.step, text.c_str());
          const bool said = !asset && text.starts_with(c.start) &&
                            text.find(c.source.string()) != std::string::npos &&
                            text.ends_with(": " + reason) &&
                            text.find("exit status") == std::string::npos &&
                            text.find("_analysis.mp4") == std::string::npos &&
                            text.find(reason) == text.rfind(reason);
          return said && fs::is_empty(r.folder.media_dir()) ? 0 : 1;
        },
        std::chrono::seconds(120));
    ASSERT_TRUE(status.has_value()) << c.step << ": the child did not finish";
    EXPECT_EQ(*status, 0) << c.step;
  }
}

// Pictures of kinds that are not stills by their names go the video way: each is refused before
// anything is encoded, naming the chosen file and the kinds that import as stills, with nothing
// left in the media folder. One of them is 128 KB that declare 16000 × 16000: it is told from its
// headers alone, so no ffprobe run searches its streams (which decodes a picture) and ffmpeg never
// runs.
TEST(LocalImportJob, PicturesOfOtherKindsAreRefusedNamingTheFileAndTheStillKinds) {
  ImportRun r;
  const fs::path probes = r.dir.path() / "ffprobe.log";
  const fs::path encodes = r.dir.path() / "ffmpeg.log";
  kestrova::test::write_stand_in(r.dir.path() / "tools/ffprobe", probes,
                                 "exec " + r.deps.ffprobe_path() + " \"$@\"");
  kestrova::test::write_stand_in(r.dir.path() / "tools/ffmpeg", encodes,
                                 "exec " + r.deps.ffmpeg_path() + " \"$@\"");
  r.deps.ffprobe.path = r.dir.path() / "tools/ffprobe";
  r.deps.ffmpeg.path = r.dir.path() / "tools/ffmpeg";
  const fs::path sources[] = {
      generated("odd sides.bmp", "-f lavfi -i color=c=red:size=63x35 -frames:v 1"),
      generated("even.tiff", "-f lavfi -i color=c=red:size=64x36 -frames:v 1"),
      generated("even.ppm", "-f lavfi -i color=c=red:size=64x36 -frames:v 1"),
      r.dir.write("declared 16000.tif", kestrova::test::declared_tiff(16000, 16000, 128 * 1024)),
  };
  for (const fs::path& source : sources) {
    r.id = project::Uuid::new_v4();
    const auto asset = r.run(source, false);
    ASSERT_FALSE(asset) << source;
    EXPECT_EQ(asset.error(), "Not a video: " + source.string() +
                                 " is a single picture. Pictures import as stills only as PNG, "
                                 "JPEG or WebP files (.png, .jpg, .jpeg, .webp).");
    EXPECT_TRUE(fs::is_empty(r.folder.media_dir())) << source;
  }
  // The same kinds under a still's name are refused with the same text, before any decoder.
  for (const auto& [from, name] :
       {std::pair{sources[0], "bmp.jpg"}, std::pair{sources[1], "tiff.png"},
        std::pair{sources[2], "ppm.webp"}}) {
    const fs::path renamed = r.dir.path() / name;
    fs::copy_file(from, renamed);
    r.id = project::Uuid::new_v4();
    const auto asset = r.run(renamed, true);
    ASSERT_FALSE(asset) << name;
    EXPECT_EQ(asset.error(), "Not a video: " + renamed.string() +
                                 " is a single picture. Pictures import as stills only as PNG, "
                                 "JPEG or WebP files (.png, .jpg, .jpeg, .webp).");
    EXPECT_TRUE(fs::is_empty(r.folder.media_dir())) << name;
  }
  const auto runs = kestrova::test::logged_runs(probes);
  EXPECT_EQ(runs.size(), std::size(sources));
  for (const auto& run : runs) EXPECT_TRUE(holds(run, "-nofind_stream_info")) << run.back();
  EXPECT_TRUE(kestrova::test::logged_runs(encodes).empty());
}

using kestrova::test::WarningLog;

// The frame number a BGRA frame of `indexed_mp4` shows: eight columns, column c white when bit c
// of the number is set.
int shown_index(std::span<const std::uint8_t> bgra, std::uint32_t width, std::uint32_t height) {
  int index = 0;
  for (std::uint32_t c = 0; c < 8; ++c) {
    const std::size_t x = c * width / 8 + width / 16;
    if (bgra[(height / 2 * width + x) * 4 + 1] > 128) index |= 1 << c;
  }
  return index;
}

// A recording that stopped half-way: an mp4 with its index at the front, cut in half, declares
// four seconds but holds frames for less than two. The clip lasts what its frames last, the log
// names the file with both lengths, and at the clip's end the player shows its last frame at the
// last frame's time.
TEST(LocalImportJob, ACutMp4WithItsIndexInFrontLastsWhatItsFramesLast) {
  // Four seconds at 25/1 whose frame n shows n in binary, with a tone, the index in front.
  const fs::path whole =
      generated("indexed.mp4",
                "-f lavfi -i \"color=c=black:s=64x36:r=25:d=4,format=gray,"
                "geq=lum='if(mod(floor(N/pow(2,floor(X*8/W))),2),235,16)',format=yuv420p\" "
                "-f lavfi -i sine=duration=4 -c:v libx264 -preset ultrafast -g 10 -c:a aac "
                "-movflags +faststart");
  std::string bytes;
  {
    std::ifstream in(whole, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_LT(box_offset(bytes, "moov"), box_offset(bytes, "mdat"));
  ImportRun r;
  const fs::path cut = r.dir.write("stopped recording.mp4", bytes.substr(0, bytes.size() / 2));
  // The frames that can be read from what is left, counted by decoding them.
  const int frames = std::stoi(command_output(
      r.deps.ffprobe_path() +
      " -v quiet -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
      "-of csv=p=0 " +
      shell_quote(cut.string())));
  ASSERT_GT(frames, 1);
  ASSERT_LT(frames, 90);
  const project::FrameRate fps{25, 1};
  const Ticks length = Ticks::from_frame(frames, fps);

  WarningLog log;
  const auto asset = r.run(cut, false);
  ASSERT_TRUE(asset) << asset.error();
  EXPECT_EQ(asset->duration, length);
  EXPECT_EQ(asset->fps, fps);
  EXPECT_EQ(log.warnings(), std::vector<std::string>{fmt::format(
                                "{} declares 4.000 s but its frames last {:.3f} s: the clip lasts "
                                "{:.3f} s",
                                cut.string(), frames / 25.0, frames / 25.0)});

  // The clip in a window's player: at its end, its last frame at the last frame's time.
  auto project = project::Project::make("Cut");
  project.media.push_back(*asset);
  project.active_clip_id = asset->id;
  ASSERT_TRUE(r.folder.save_atomic(project).has_value());
  test::GuiContext gui;
  CreationContext context;
  context.gui = gui.context;
  context.player = make_engine_player();
  auto app = new_at(std::move(context), r.folder.root, r.deps);
  ASSERT_TRUE(app->player->has_media());
  app->step_frame(1'000);
  const Ticks last = Ticks::from_frame(frames - 1, fps);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((app->player->is_seeking() || app->player->frame_time() != last) &&
         std::chrono::steady_clock::now() < deadline) {
    app->player->poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(app->player->error(), std::nullopt);
  ASSERT_EQ(app->player->frame_time(), last);
  ASSERT_EQ(app->player->frame_width(), 64u);
  EXPECT_EQ(shown_index(app->player->frame(), 64, 36), frames - 1);
  EXPECT_EQ(app->playhead, last) << "a step past the end rests on the last frame, not at "
                                 << length.value;
  EXPECT_EQ(app->stage_time().source.format_timecode(fps), last.format_timecode(fps));
  app->on_exit();
}

// Pictures whose headers the decoder could read as gigabytes, or in formats that are not read,
// under the names of pictures: each refused naming the chosen file, nothing left in the media
// folder, and all of them with 64 MiB to spare (a generous guard shows it does not hang).
// A phone photo held upright takes its sides as shown.
TEST(LocalImportJob, APhotoTakenUprightImportsWithItsSidesAsShown) {
  const struct {
    int orientation;
    std::uint32_t width, height;
  } cases[] = {{1, 48, 32}, {3, 48, 32}, {6, 32, 48}, {8, 32, 48}};
  for (const auto& c : cases) {
    ImportRun r;
    const auto photo = kestrova::test::jpeg_with(c.orientation);
    const auto asset =
        r.run(r.dir.write("phone.jpg", std::string(photo.begin(), photo.end())), true);
    ASSERT_TRUE(asset.has_value()) << c.orientation << ": " << asset.error();
    EXPECT_EQ(std::pair(asset->width, asset->height), std::pair(c.width, c.height))
        << c.orientation;
  }
}

// 8192 × 8192 of four 32-bit floats under a .png name: no still, refused as a picture of another
// kind before any decoder sees its 1 GiB of samples.
TEST(LocalImportJob, DeepTiffUnderAStillsNameIsRefusedAsAnotherKind) {
  ImportRun r;
  const auto tiff = kestrova::test::hostile_detail::tiff({{256, 3, 8192},
                                                          {257, 3, 8192},
                                                          {258, 3, 32},
                                                          {262, 3, 2},
                                                          {273, 4, 0},
                                                          {277, 3, 4},
                                                          {278, 3, 1},
                                                          {279, 4, 64},
                                                          {339, 3, 3}});
  const fs::path source = r.dir.write("float.png", std::string(tiff.begin(), tiff.end()));
  const auto asset = r.run(source, true);
  ASSERT_FALSE(asset.has_value());
  EXPECT_TRUE(asset.error().starts_with("Not a video: " + source.string() + " is a single picture"))
      << asset.error();
  EXPECT_TRUE(fs::is_empty(r.folder.media_dir()));
}

TEST(LocalImportJob, HostilePicturesAreRefusedNamingTheFileWithLittleMemory) {
  ImportRun r;
  const auto pictures = kestrova::test::hostile_pictures();
  std::vector<fs::path> sources;
  for (const auto& c : pictures) {
    sources.push_back(r.dir.write(c.name, std::string(c.bytes.begin(), c.bytes.end())));
  }
  const auto refused = [&](std::size_t i,
                           const std::expected<project::MediaAsset, std::string>& asset) {
    const auto format = media::image_format_of(pictures[i].bytes);
    if (format && !media::is_still_format(*format)) {
      return !asset && asset.error().starts_with("Not a video: " + sources[i].string() + " ");
    }
    return !asset &&
           asset.error().starts_with("Image open failed: " + sources[i].string() + ": ") &&
           asset.error().find(pictures[i].refusal) != std::string::npos;
  };
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    const auto asset = r.run(sources[i], true);
    EXPECT_TRUE(refused(i, asset))
        << pictures[i].name << ": " << (asset ? std::string("imported") : asset.error());
    EXPECT_TRUE(fs::is_empty(r.folder.media_dir())) << pictures[i].name;
  }
  const auto status = kestrova::test::run_in_limited_child(
      [&] {
        int failures = 0;
        for (std::size_t i = 0; i < pictures.size(); ++i)
          failures += !refused(i, r.run(sources[i], true));
        return failures;
      },
      std::uint64_t{64} << 20, std::chrono::seconds(60));
  ASSERT_TRUE(status.has_value()) << "the child did not finish";
  EXPECT_EQ(*status, 0);
}

TEST(LocalImportJob, AFifoIsRefusedWithItsNameWithoutWaiting) {
  ImportRun r;
  const fs::path fifo = r.dir / "stream.mp4";
  std::expected<project::MediaAsset, std::string> asset;
  ASSERT_TRUE(kestrova::test::returns_without_a_writer(fifo, [&] { asset = r.run(fifo, false); }))
      << "the import waited on a FIFO";
  ASSERT_FALSE(asset);
  EXPECT_EQ(asset.error(), "Copy failed: open " + fifo.string() + ": not a regular file");
}

constexpr const char* kLink = "https://www.youtube.com/watch?v=stand-in";

struct YouTubeRun {
  kestrova::test::TempDir dir;
  kestrova::test::YouTubeStandIns tools{dir.path(), long_clip()};
  media::DepsStatus deps = media::DepsStatus::detect();
  project::ProjectFolder folder{dir.path() / "project"};
  project::Uuid id = project::Uuid::new_v4();
  std::atomic<bool> cancel = false;
  std::pair<media::Sender<ImportMsg>, media::Receiver<ImportMsg>> channel =
      media::unbounded_channel<ImportMsg>();

  std::expected<project::MediaAsset, std::string> run(const media::YouTubeDownloadRequest& r) {
    return run_youtube_import(id, "Derby", r, folder, deps, cancel, channel.first);
  }
  // The statuses sent, as "D" (Downloading) or "C" (Converting) with the fraction.
  std::vector<std::pair<char, float>> statuses() {
    std::vector<std::pair<char, float>> out;
    while (auto msg = channel.second.try_recv()) {
      const auto& progress = std::get<ImportMsg::Progress>(msg->value);
      EXPECT_EQ(progress.id, id);
      if (const auto* d = std::get_if<project::MediaStatus::Downloading>(&progress.status.value)) {
        out.emplace_back('D', d->progress);
      } else {
        out.emplace_back(
            'C', std::get<project::MediaStatus::Converting>(progress.status.value).progress);
      }
    }
    return out;
  }
};

media::YouTubeDownloadRequest request(bool analysis_copy) {
  media::YouTubeDownloadRequest r;
  r.url = kLink;
  r.analysis_copy = analysis_copy;
  return r;
}

TEST(YouTubeImportJob, StoredPathIsRelativeToTheProjectWhenInsideIt) {
  const struct {
    const char* file;
    const char* root;
    const char* stored;
  } cases[] = {{"/p/media/a_orig.mp4", "/p", "media/a_orig.mp4"},
               {"/p/media/a_orig.mp4", "/p/", "media/a_orig.mp4"},
               {"p/media/a_orig.mp4", "p", "media/a_orig.mp4"},
               {"./media/a_orig.mp4", ".", "media/a_orig.mp4"},
               {"/pp/media/a_orig.mp4", "/p", "/pp/media/a_orig.mp4"},
               {"/elsewhere/a_orig.mp4", "/p", "/elsewhere/a_orig.mp4"},
               {"/p/media/\xff_orig.mp4", "/p", "media/\xef\xbf\xbd_orig.mp4"}};
  for (const auto& c : cases) EXPECT_EQ(project_relative(c.file, c.root), c.stored) << c.file;
}

TEST(YouTubeImportJob, DownloadsThenConvertsIntoTheMediaFolder) {
  YouTubeRun r;
  ASSERT_TRUE(r.deps.yt_dlp.available && r.deps.deno.available);
  EXPECT_EQ(r.deps.yt_dlp.path, r.tools.bin() / "yt-dlp");
  const auto asset = r.run(request(true));
  ASSERT_TRUE(asset) << asset.error();
  const std::string stem = "media/" + r.id.to_string();
  EXPECT_EQ(asset->name, "Derby");
  EXPECT_EQ(asset->source_label, "YouTube");
  EXPECT_EQ(asset->source_url, kLink);
  EXPECT_EQ(asset->kind, project::MediaKind::Video);
  EXPECT_EQ(asset->original_path, stem + "_orig.mp4");
  EXPECT_EQ(asset->analysis_path, stem + "_analysis.mp4");
  EXPECT_EQ(asset->thumbnail_path, stem + "_thumb.png");
  EXPECT_EQ(asset->width, 64u);
  EXPECT_EQ(asset->height, 36u);
  EXPECT_EQ(asset->fps, (project::FrameRate{25, 1}));
  EXPECT_NEAR(static_cast<double>(asset->duration.value), 12 * 90'000.0, 3'600.0);
  EXPECT_TRUE(asset->has_audio);
  EXPECT_EQ(asset->status, (project::MediaStatus{project::MediaStatus::Ready{}}));

  const auto statuses = r.statuses();
  ASSERT_GE(statuses.size(), 3u);
  const auto first_converting =
      std::find_if(statuses.begin(), statuses.end(), [](const auto& s) { return s.first == 'C'; });
  ASSERT_NE(first_converting, statuses.end());
  EXPECT_TRUE(std::all_of(statuses.begin(), first_converting,
                          [](const auto& s) { return s.first == 'D'; }));
  EXPECT_TRUE(
      std::all_of(first_converting, statuses.end(), [](const auto& s) { return s.first == 'C'; }));
  EXPECT_EQ(std::prev(first_converting)->second, 1.0f);
  EXPECT_EQ(statuses.back().second, 1.0f);

  const auto runs = r.tools.runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_FALSE(holds(runs[0], "--download-sections"));
  EXPECT_EQ(runs[0].back(), kLink);
}

TEST(YouTubeImportJob, WithoutAnAnalysisCopyUnderARelativeProjectRoot) {
  YouTubeRun r;
  const fs::path relative = fs::path("yt_relative_root") / r.id.to_string();
  r.folder = project::ProjectFolder{relative};
  const auto asset = r.run(request(false));
  fs::remove_all(fs::path("yt_relative_root"));
  ASSERT_TRUE(asset) << asset.error();
  EXPECT_EQ(asset->original_path, "media/" + r.id.to_string() + "_orig.mp4");
  EXPECT_EQ(asset->analysis_path, std::nullopt);
  EXPECT_TRUE(asset->thumbnail_path.has_value());
  for (const auto& [kind, fraction] : r.statuses()) EXPECT_EQ(kind, 'D') << fraction;
}

TEST(YouTubeImportJob, APartIsCutOnlyWhenBothEndsAreGiven) {
  const struct {
    const char* start;
    const char* end;
    bool cut;
  } cases[] = {{"00:05", "00:10", true}, {"", "00:10", false}, {"  ", "  ", false}};
  for (const auto& c : cases) {
    YouTubeRun r;
    media::YouTubeDownloadRequest part = request(false);
    part.section = {c.start, c.end};
    const auto asset = r.run(part);
    ASSERT_TRUE(asset) << asset.error();
    const auto runs = r.tools.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(holds(runs[0], "--download-sections"), c.cut) << c.start;
    EXPECT_EQ(holds(runs[0], "*00:05-00:10"), c.cut) << c.start;
    EXPECT_EQ(holds(runs[0], "--force-keyframes-at-cuts"), c.cut) << c.start;
    EXPECT_NEAR(static_cast<double>(asset->duration.value), (c.cut ? 5 : 12) * 90'000.0, 9'000.0)
        << c.start;
  }
}

TEST(YouTubeImportJob, CancelWhileDownloadingEndsBeforeAnyProbe) {
  YouTubeRun r;
  kestrova::test::ScopedEnv stall("KESTROVA_STAND_IN_MODE", "stall");
  const fs::path probe_log = r.dir.path() / "ffprobe.log";
  kestrova::test::write_stand_in(r.dir.path() / "probe/ffprobe", probe_log,
                                 "exec " + r.deps.ffprobe_path() + " \"$@\"");
  r.deps.ffprobe.path = r.dir.path() / "probe/ffprobe";
  std::expected<project::MediaAsset, std::string> asset;
  std::thread job([&] { asset = r.run(request(true)); });
  const auto first = r.channel.second.recv();
  r.cancel = true;
  job.join();
  ASSERT_TRUE(first.has_value());
  ASSERT_FALSE(asset);
  EXPECT_EQ(asset.error(), "Operation cancelled");
  EXPECT_FALSE(fs::exists(probe_log));
  EXPECT_FALSE(fs::exists(r.folder.resolve_rel("media/" + r.id.to_string() + "_thumb.png")));
}

TEST(YouTubeImportJob, RefusedLinksAndFailedDownloadsCarryTheMediaText) {
  YouTubeRun r;
  for (const char* link : {"-x", "--exec=touch pwned", "file:///etc/passwd"}) {
    media::YouTubeDownloadRequest bad = request(true);
    bad.url = link;
    const auto asset = r.run(bad);
    ASSERT_FALSE(asset) << link;
    EXPECT_EQ(asset.error(), "Process error: Only http:// and https:// links can be fetched");
  }
  EXPECT_TRUE(r.tools.runs().empty());

  kestrova::test::ScopedEnv fail("KESTROVA_STAND_IN_MODE", "fail");
  const auto failed = r.run(request(true));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Process error: yt-dlp exited with status"))
      << failed.error();
}

}  // namespace
}  // namespace kestrova::app::test
