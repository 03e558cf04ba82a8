#include "media/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "parent_stdin.hpp"

namespace kestrova::media {
namespace {

namespace fs = std::filesystem;

Command shell(std::string script) {
  Command c("/bin/sh");
  c.arg("-c").arg(std::move(script));
  return c;
}

bool process_gone(pid_t pid) {
  return ::kill(pid, 0) == -1 && errno == ESRCH;
}

TEST(ChildProcess, StdinIsEmptyWhateverTheParentsStdinHolds) {
  test::ParentStdinHolds stdin_holds("q\n");
  auto out = run_output(Command("/bin/cat"));
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(out->status.success());
  EXPECT_EQ(out->out, "");
}

TEST(ChildProcess, AMegabyteOfStderrNeverStallsTheChild) {
  auto out = run_output(shell("head -c 1048576 /dev/zero >&2; echo done"));
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(out->status.success());
  EXPECT_EQ(out->out, "done\n");
  EXPECT_EQ(out->err.size(), 1048576u);
}

TEST(ChildProcess, DroppedChildIsKilledAndReaped) {
  pid_t pid;
  {
    auto child = Child::spawn(Command("/bin/sleep").arg("30"));
    ASSERT_TRUE(child.has_value());
    pid = child->pid();
    ASSERT_FALSE(process_gone(pid));
  }
  EXPECT_TRUE(process_gone(pid));  // a zombie would still answer kill(pid, 0)
}

// The ends this process keeps of one child's pipes must not leak into a child started later:
// otherwise the first child would never see the end of its input while the second one lives.
TEST(ChildProcess, ConcurrentChildrenDoNotHoldEachOthersPipes) {
  Command cat("/bin/cat");
  cat.in = Stdio::Pipe;
  cat.out = Stdio::Pipe;
  auto first = Child::spawn(cat);
  ASSERT_TRUE(first.has_value());
  Command sleeper("/bin/sleep");
  sleeper.arg("30");
  auto second = Child::spawn(sleeper);
  ASSERT_TRUE(second.has_value());

  struct stat pipe_stat {};
  ASSERT_EQ(::fstat(first->stdin_pipe().get(), &pipe_stat), 0);
  const std::string pipe_name = "pipe:[" + std::to_string(pipe_stat.st_ino) + "]";
  bool leaked = false;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(second->pid()) + "/fd")) {
    std::error_code ec;
    leaked = leaked || fs::read_symlink(fd.path(), ec).native() == pipe_name;
  }
  ASSERT_FALSE(leaked) << "the second child holds the first child's stdin pipe";

  first->stdin_pipe().reset();
  auto status = first->wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->success());
  int raw = 0;
  EXPECT_EQ(::waitpid(second->pid(), &raw, WNOHANG), 0) << "the second child should still run";
}

TEST(ChildProcess, MissingProgramIsAStartError) {
  auto child = Child::spawn(Command("/nonexistent/kestrova-tool"));
  ASSERT_FALSE(child.has_value());
  EXPECT_EQ(child.error(), std::errc::no_such_file_or_directory);
}

TEST(ChildProcess, ExitStatusTexts) {
  struct Case {
    std::string script;
    std::string text;
    bool success;
  };
  for (const auto& c :
       {Case{"exit 0", "exit status: 0", true}, Case{"exit 3", "exit status: 3", false},
        Case{"kill -9 $$", "signal: 9 (SIGKILL)", false}}) {
    auto out = run_output(shell(c.script));
    ASSERT_TRUE(out.has_value()) << c.script;
    EXPECT_EQ(out->status.text(), c.text);
    EXPECT_EQ(out->status.success(), c.success);
  }
}

TEST(ChildProcess, EnvironmentOverridesKeepTheRest) {
  ::setenv("KESTROVA_TEST_KEPT", "kept", 1);
  auto out = run_output(
      shell("printf '%s|%s' \"$PATH\" \"$KESTROVA_TEST_KEPT\"").env("PATH", "/only/here"));
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->out, "/only/here|kept");
}

TEST(ChildProcess, ChildrenStartWithDefaultSigpipe) {
  // This process ignores SIGPIPE; its children must not inherit that.
  ignore_sigpipe();
  auto out = run_output(shell("grep SigIgn /proc/self/status"));
  ASSERT_TRUE(out.has_value());
  const auto mask = std::stoull(out->out.substr(out->out.find(':') + 1), nullptr, 16);
  EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u);
}

TEST(LineReader, SplitsLinesAcrossReadsAndLongLines) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string text = "a\r\nb\n\n" + std::string(100, 'x') + "\nlast";
  ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fds[1]);
  LineReader reader(fds[0], 16);
  std::vector<std::string> lines;
  std::string line;
  while (reader.next(line) == LineReader::Result::Line) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "", std::string(100, 'x'), "last"}));
  ::close(fds[0]);
}

TEST(LineReader, StopCheckEndsASilentWait) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  LineReader reader(fds[0]);
  std::string line;
  int asked = 0;
  EXPECT_EQ(reader.next(
                line, [&] { return ++asked == 2; }, 1),
            LineReader::Result::Stopped);
  EXPECT_EQ(asked, 2);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(PathArg, RelativePathsThatLookLikeOptionsOrProtocols) {
  EXPECT_EQ(path_arg("-i.mp4"), "./-i.mp4");
  EXPECT_EQ(path_arg("concat:a.mp4"), "./concat:a.mp4");
  EXPECT_EQ(path_arg("clip.mp4"), "clip.mp4");
  EXPECT_EQ(path_arg("/media/-odd:name.mp4"), "/media/-odd:name.mp4");
}

}  // namespace
}  // namespace kestrova::media
