// kestrova-devtool stopped by SIGINT, SIGTERM or SIGHUP in the middle of a long command: the
// command is cancelled, its children are ended and reaped, its partial files are removed, no
// result is printed, and the tool exits with 128 + the signal number.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "media/deps.hpp"
#include "media/process.hpp"
#include "tests/support/children.hpp"
#include "tests/support/stand_in.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrova::devtool {
namespace {

namespace fs = std::filesystem;

using kestrova::test::alive;
using kestrova::test::children_of;

// The regular files below `folder` with their sizes.
std::map<std::string, std::uintmax_t> files_in(const fs::path& folder) {
  std::map<std::string, std::uintmax_t> out;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
    out[fs::relative(entry.path(), folder).string()] =
        entry.is_regular_file() ? entry.file_size() : 0;
  }
  return out;
}

// The real ffmpeg, found as the tool finds it.
const std::string& real_ffmpeg() {
  static const std::string path = media::DepsStatus::detect().ffmpeg_path();
  return path;
}

// Twenty seconds of 64 × 36 at 25/1, made once per test run.
fs::path source_clip() {
  static const kestrova::test::TempDir folder;
  const fs::path clip = folder / "clip.mp4";
  if (!fs::exists(clip)) {
    media::Command command(real_ffmpeg());
    command.args({"-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i",
                  "testsrc=size=64x36:rate=25:duration=20", "-c:v", "libx264", "-preset",
                  "ultrafast"});
    command.arg(clip.string());
    const auto made = media::run_output(command);
    EXPECT_TRUE(made && made->status.success()) << (made ? made->err : made.error().message());
  }
  return clip;
}

// The runs of ffmpeg that slow_ffmpeg slows, as shell patterns over its arguments: the long
// encodes (the analysis copy, which reports its progress, and the export's encoder, which reads its
// frames from standard input), and the raw frame reader.
constexpr std::string_view kLongEncodes = "*' -progress '*|*' pipe:0 '*";
constexpr std::string_view kFrameReader = "*' rawvideo '*";

// An ffmpeg in `bin` that runs the runs `slowed` matches at a tenth of the speed the video plays,
// so that a signal finds them running and a tool that does not stop on it is still running long
// after; other runs are the real ffmpeg's.
fs::path slow_ffmpeg(const fs::path& bin, std::string_view slowed = kLongEncodes) {
  const fs::path path = bin / "ffmpeg";
  kestrova::test::write_stand_in(path, {},
                                 "case \" $* \" in " + std::string(slowed) + ") exec '" +
                                     real_ffmpeg() + "' -readrate 0.1 \"$@\" ;; esac\nexec '" +
                                     real_ffmpeg() + "' \"$@\"");
  return path;
}

struct Stopped {
  std::vector<std::string> lines;  // standard output
  std::optional<media::ExitStatus> status;
  std::string err;
  std::vector<pid_t> children;                     // the tool's children when the first signal went
  std::chrono::steady_clock::duration stopping{};  // from the first signal to the tool's exit
};

// Runs the tool with the slow ffmpeg first on PATH and sends it `signals`, one right after the
// other, at the first line of its output that holds `started`, once the tool has a child running.
Stopped stop_devtool(const std::vector<std::string>& args, const fs::path& bin,
                     std::string_view started, const std::vector<int>& signals) {
  media::Command command(KESTROVA_DEVTOOL);
  for (const auto& a : args) command.arg(a);
  const char* path = std::getenv("PATH");
  command.env("PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
  command.out = media::Stdio::Pipe;
  command.err = media::Stdio::Pipe;
  auto devtool = media::Child::spawn(command);
  Stopped run;
  if (!devtool) {
    ADD_FAILURE() << devtool.error().message();
    return run;
  }
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  media::LineReader reader(devtool->stdout_pipe().get());
  std::string line;
  bool sent = false;
  std::chrono::steady_clock::time_point sent_at;
  for (;;) {
    const auto got = reader.next(line, [&] { return std::chrono::steady_clock::now() > give_up; });
    if (got == media::LineReader::Result::Stopped) {
      ADD_FAILURE() << "the tool did not stop";
      devtool->kill();
    }
    if (got != media::LineReader::Result::Line) break;
    run.lines.push_back(line);
    if (!sent && line.find(started) != std::string::npos) {
      while ((run.children = children_of(devtool->pid())).empty() &&
             std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      sent_at = std::chrono::steady_clock::now();
      for (const int signal : signals) ::kill(devtool->pid(), signal);
      sent = true;
    }
  }
  EXPECT_TRUE(sent) << "no output line held " << started;
  const auto status = devtool->wait();
  run.stopping = std::chrono::steady_clock::now() - sent_at;
  if (status) run.status = *status;
  run.err = devtool->take_stderr();
  return run;
}

void expect_stopped_by(const Stopped& run, int signal, std::string_view result) {
  ASSERT_TRUE(run.status.has_value());
  EXPECT_EQ(run.status->code(), 128 + signal) << run.status->text() << "\n" << run.err;
  for (const auto& line : run.lines) EXPECT_EQ(line.find(result), std::string::npos) << line;
  EXPECT_FALSE(run.children.empty()) << "the tool had no child running";
  for (const pid_t child : run.children) EXPECT_FALSE(alive(child)) << "child " << child;
}

// The analysis copy is running when its first progress arrives; the media folder holds the copy of
// the clip and the partial analysis copy by then. A second signal during the clean-up is ignored.
TEST(DevtoolSignals, AnImportStopsLikeACancelAndLeavesTheMediaFolderAsItWas) {
  ASSERT_TRUE(fs::path(real_ffmpeg()).is_absolute()) << "no ffmpeg";
  const std::vector<std::vector<int>> cases{{SIGINT}, {SIGTERM}, {SIGHUP}, {SIGHUP, SIGINT}};
  for (const auto& signals : cases) {
    SCOPED_TRACE(std::string(::strsignal(signals.front())) + " x" + std::to_string(signals.size()));
    kestrova::test::TempDir dir;
    const fs::path media = dir / "project/media";
    fs::create_directories(media);
    dir.write("project/media/notes.txt", "kept");
    slow_ffmpeg(dir / "bin");
    const auto before = files_in(media);
    const Stopped run =
        stop_devtool({"import-local", (dir / "project").string(), source_clip().string()},
                     dir / "bin", "Converting", signals);
    expect_stopped_by(run, signals.front(), "original_path");
    EXPECT_EQ(files_in(media), before);
  }
}

// The export's encoder is running when the first frame is encoded; its partial file goes.
TEST(DevtoolSignals, AnExportStopsLikeACancelAndLeavesNoFile) {
  kestrova::test::TempDir dir;
  const fs::path ffmpeg = slow_ffmpeg(dir / "bin");
  fs::create_directories(dir / "out");
  const Stopped run =
      stop_devtool({"export", KESTROVA_EXPORT_FIXTURE_DIR "/project",
                    (dir / "out/cancelled.mp4").string(), "--ffmpeg", ffmpeg.string()},
                   dir / "bin", "Encoding frame ", {SIGTERM});
  expect_stopped_by(run, SIGTERM, "Export complete");
  EXPECT_TRUE(files_in(dir / "out").empty());
}

// ball-speed looks at the signal before every frame of every stage it times, not only between
// chunks of frames: here its frame reader hands over a frame every 0.4 s, so that one chunk of the
// 150 frames takes a minute, and the tool stops within a frame or two instead.
TEST(DevtoolSignals, BallSpeedStopsWithinAFewFramesOfTheSignal) {
  kestrova::test::TempDir dir;
  const fs::path ffmpeg = slow_ffmpeg(dir / "bin", kFrameReader);
  const Stopped run =
      stop_devtool({"ball-speed", KESTROVA_SMALL_MATCH_FIXTURE_DIR, "--first", "0", "--frames",
                    "150", "--profile", "default", "--ffmpeg", ffmpeg.string()},
                   dir / "bin", "frames from frame", {SIGTERM});
  expect_stopped_by(run, SIGTERM, "| default |");
  // A generous bound for a loaded machine: the whole chunk would take 60 s.
  EXPECT_LT(run.stopping, std::chrono::seconds(20));
}

}  // namespace
}  // namespace kestrova::devtool
