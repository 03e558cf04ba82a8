#include "media/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "media/error.hpp"
#include "parent_stdin.hpp"
#include "tests/support/fifo.hpp"
#include "tests/support/temp_dir.hpp"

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

// Whether the process exists and has not ended (a child that ended and is not yet reaped still
// answers kill(pid, 0)).
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const std::size_t name_end = text.rfind(')');
  return name_end != std::string::npos && name_end + 2 < text.size() && text[name_end + 2] != 'Z';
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

// Starting a child leaves the parent's memory as it was: pages written before the start are
// written again afterwards without a fault each. (A forked child shares every page copy-on-write,
// so that each first write after the start faults, in every thread of a large parent.)
TEST(ChildProcess, StartingAChildLeavesTheParentsPagesWritable) {
  constexpr std::size_t kPages = 4096;
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  void* mapped =
      ::mmap(nullptr, kPages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  ::madvise(mapped, kPages * page, MADV_NOHUGEPAGE);  // one fault a page, not one a huge page
  auto* bytes = static_cast<volatile char*>(mapped);
  const auto write_all = [&](char value) {
    for (std::size_t i = 0; i < kPages; ++i) bytes[i * page] = value;
  };
  const auto faults = [] {
    struct rusage usage {};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
  };
  write_all(1);
  {
    auto child = Child::spawn(Command("/bin/true"));
    ASSERT_TRUE(child.has_value());
    const long before = faults();
    write_all(2);
    EXPECT_LT(faults() - before, static_cast<long>(kPages / 4));
    EXPECT_TRUE(child->wait().has_value());
  }
  ::munmap(mapped, kPages * page);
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

// A child belongs to whoever holds it, not to the thread that started it: a thread that starts a
// child, hands it on and ends leaves it running, and the new owner reads its output whole.
TEST(ChildProcess, AChildOutlivesTheThreadThatStartedIt) {
  Command command = shell("echo first; sleep 0.5; head -c 1048576 /dev/zero; echo last");
  command.out = Stdio::Pipe;
  std::optional<std::expected<Child, std::error_code>> handed;
  std::thread starter([&] { handed = Child::spawn(command); });
  starter.join();
  ASSERT_TRUE(handed.has_value());
  ASSERT_TRUE(handed->has_value()) << handed->error().message();
  Child& child = **handed;

  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(child.stdout_pipe().get(), buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  const auto status = child.wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->success()) << status->text();
  EXPECT_EQ(out.size(), 6 + 1048576 + 5u);
  EXPECT_TRUE(out.starts_with("first\n"));
  EXPECT_TRUE(out.ends_with("last\n"));

  // The same from threads that start children at once and end while the children still run.
  std::vector<std::thread> starters;
  std::vector<std::optional<std::expected<Child, std::error_code>>> children(4);
  for (std::size_t i = 0; i < children.size(); ++i) {
    starters.emplace_back([&, i] {
      Command c = shell("sleep 0.3; echo " + std::to_string(i));
      c.out = Stdio::Pipe;
      children[i] = Child::spawn(c);
    });
  }
  for (auto& t : starters) t.join();
  for (std::size_t i = 0; i < children.size(); ++i) {
    ASSERT_TRUE(children[i].has_value() && children[i]->has_value());
    Child& c = **children[i];
    LineReader reader(c.stdout_pipe().get());
    std::string line;
    EXPECT_EQ(reader.next(line), LineReader::Result::Line);
    EXPECT_EQ(line, std::to_string(i));
    const auto ended = c.wait();
    ASSERT_TRUE(ended.has_value());
    EXPECT_TRUE(ended->success()) << ended->text();
  }
}

// Run as a separate process by ChildOfAKilledParentDies: starts a long sleep (from this thread, or
// from a thread that has ended when KESTROVA_TEST_SLEEPER_PARENT is "thread"), prints its pid and
// waits to be killed.
TEST(ChildProcess, DISABLED_ParentThatStartsASleeper) {
  const char* from = ::getenv("KESTROVA_TEST_SLEEPER_PARENT");
  if (from == nullptr) GTEST_SKIP();
  std::optional<std::expected<Child, std::error_code>> child;
  const auto start = [&] { child = Child::spawn(Command("/bin/sleep").arg("60")); };
  if (std::string_view(from) == "thread") {
    std::thread(start).join();
  } else {
    start();
  }
  ASSERT_TRUE(child.has_value() && child->has_value());
  const std::string line = "sleeper " + std::to_string((*child)->pid()) + "\n";
  ASSERT_EQ(::write(1, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  ::pause();
}

// Kills a parent that started a sleeper (see above) with SIGKILL; the sleeper must die with it.
void expect_child_of_a_killed_parent_dies(const char* from) {
  Command parent(fs::read_symlink("/proc/self/exe").native());
  parent
      .args({"--gtest_filter=ChildProcess.DISABLED_ParentThatStartsASleeper",
             "--gtest_also_run_disabled_tests"})
      .env("KESTROVA_TEST_SLEEPER_PARENT", from);
  parent.out = Stdio::Pipe;
  auto started = Child::spawn(parent);
  ASSERT_TRUE(started.has_value());
  LineReader reader(started->stdout_pipe().get());
  std::string line;
  pid_t sleeper = 0;
  while (reader.next(line) == LineReader::Result::Line) {
    if (line.starts_with("sleeper ")) {
      sleeper = static_cast<pid_t>(std::stoi(line.substr(8)));
      break;
    }
  }
  ASSERT_GT(sleeper, 0) << "the parent never started its child";
  ASSERT_TRUE(running(sleeper)) << "the child died before its parent";
  started->kill();  // SIGKILL: the parent runs no code of its own on the way out
  ASSERT_TRUE(started->wait().has_value());
  // The kernel sends the signal as the parent dies; the orphan is then reaped by init. Generous
  // patience for a loaded machine: this is a correctness check, not a speed one.
  for (int i = 0; i < 500 && !process_gone(sleeper); ++i) ::usleep(20'000);
  EXPECT_TRUE(process_gone(sleeper)) << "the child outlived its killed parent";
  if (!process_gone(sleeper)) ::kill(sleeper, SIGKILL);
}

TEST(ChildProcess, ChildOfAKilledParentDies) {
  for (const char* from : {"main", "thread"}) {
    SCOPED_TRACE(from);
    expect_child_of_a_killed_parent_dies(from);
  }
}

TEST(ChildProcess, ProgramsAreFoundThroughPathAndStartErrorsAreReported) {
  struct Case {
    std::string program;
    std::errc error;  // {} for a start that succeeds
  };
  const fs::path folder =
      fs::temp_directory_path() / ("kestrova-path-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path not_executable = folder / "plain-file";
  { std::ofstream(not_executable) << "#!/bin/sh\n"; }
  for (const Case& c :
       {Case{"true", {}}, Case{"kestrova-no-such-tool", std::errc::no_such_file_or_directory},
        Case{not_executable.native(), std::errc::permission_denied},
        Case{"", std::errc::no_such_file_or_directory}}) {
    auto child = Child::spawn(Command(c.program));
    if (c.error == std::errc{}) {
      ASSERT_TRUE(child.has_value()) << c.program;
      auto status = child->wait();
      ASSERT_TRUE(status.has_value());
      EXPECT_TRUE(status->success()) << c.program;
    } else {
      ASSERT_FALSE(child.has_value()) << c.program;
      EXPECT_EQ(child.error(), c.error) << c.program;
    }
  }
  fs::remove_all(folder);
}

TEST(ChildProcess, ChildrenStartWithDefaultSigpipe) {
  // This process ignores SIGPIPE; its children must not inherit that.
  ignore_sigpipe();
  auto out = run_output(shell("grep SigIgn /proc/self/status"));
  ASSERT_TRUE(out.has_value());
  const auto mask = std::stoull(out->out.substr(out->out.find(':') + 1), nullptr, 16);
  EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u);
}

// A bounded run ends its child at the bound and leaves none: at cancel, or after a silence on
// standard output; output that keeps coming keeps a run alive past the silence allowed.
TEST(ChildProcess, BoundedRunsEndTheirChildAtTheBound) {
  using namespace std::chrono_literals;
  test::TempDir dir;
  const std::string sleeper = "echo $$ > '" + (dir / "pid").native() + "'; exec sleep 600";
  std::atomic<bool> set = true;
  const struct {
    const char* name;
    std::string script;
    RunLimits limits;
    std::optional<std::errc> bound;  // none: the run ends by itself
  } cases[] = {
      {"cancelled", sleeper, {&set, 0ms}, std::errc::operation_canceled},
      {"cancelled while talking",
       "while :; do echo talk; done",
       {&set, 0ms},
       std::errc::operation_canceled},
      {"silent too long", sleeper, {nullptr, 300ms}, std::errc::timed_out},
      {"talking past the silence allowed",
       "for i in 1 2 3 4 5 6; do echo $i; sleep 0.1; done; echo $$ > '" + (dir / "pid").native() +
           "'",
       {nullptr, 400ms},
       std::nullopt},
  };
  for (const auto& c : cases) {
    fs::remove(dir / "pid");
    const auto start = std::chrono::steady_clock::now();
    const auto out = run_output(shell(c.script), c.limits);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s) << c.name;
    if (c.bound) {
      ASSERT_FALSE(out.has_value()) << c.name;
      EXPECT_EQ(out.error(), std::make_error_code(*c.bound)) << c.name;
    } else {
      ASSERT_TRUE(out.has_value()) << c.name << ": " << out.error().message();
      EXPECT_EQ(out->out, "1\n2\n3\n4\n5\n6\n") << c.name;
    }
    // (A child cancelled at once may be gone before it wrote its pid.)
    std::string pid_text;
    std::ifstream(dir / "pid") >> pid_text;
    if (!pid_text.empty()) {
      EXPECT_TRUE(process_gone(std::stoi(pid_text))) << c.name;
    }

    // The same bound on a child that is only waited for.
    if (!c.bound) continue;
    fs::remove(dir / "pid");
    auto child = Child::spawn(shell(c.script));
    ASSERT_TRUE(child.has_value());
    const pid_t pid = child->pid();
    EXPECT_EQ(child->wait(c.limits).error(), std::make_error_code(*c.bound)) << c.name;
    EXPECT_TRUE(process_gone(pid)) << c.name;
  }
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

TEST(CheckInputFile, OnlyRegularFilesPassAndNothingWaits) {
  test::TempDir dir;
  const fs::path fifo = dir / "clip.mp4";
  std::optional<std::expected<void, project::IoError>> checked;
  ASSERT_TRUE(test::returns_without_a_writer(fifo, [&] { checked = check_input_file(fifo); }))
      << "checking a FIFO blocked";
  ASSERT_FALSE(checked->has_value());
  EXPECT_EQ(checked->error().describe(), "open " + fifo.string() + ": not a regular file");
  EXPECT_TRUE(check_input_file(dir.write("real.mp4", "x")).has_value());
  EXPECT_TRUE(check_input_file(dir.path()).error().is(std::errc::is_a_directory));
  EXPECT_EQ(check_input_file("/dev/null").error().code, make_error_code(IoKind::NotRegularFile));
}

TEST(PathArg, RelativePathsThatLookLikeOptionsOrProtocols) {
  EXPECT_EQ(path_arg("-i.mp4"), "./-i.mp4");
  EXPECT_EQ(path_arg("concat:a.mp4"), "./concat:a.mp4");
  EXPECT_EQ(path_arg("clip.mp4"), "clip.mp4");
  EXPECT_EQ(path_arg("/media/-odd:name.mp4"), "/media/-odd:name.mp4");
}

}  // namespace
}  // namespace kestrova::media
