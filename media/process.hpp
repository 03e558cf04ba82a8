// The one way the program starts an external tool. A child is started directly from an argument
// list (never through a shell); every pipe is close-on-exec so that children started at the same
// time from other threads never inherit each other's pipe ends; standard input is /dev/null unless
// a pipe is asked for; a collected standard error is drained by a thread so that it can never fill
// and stall the child; a child that is dropped before it was waited for is killed and reaped.
// A child dies with this process (the kernel sends it SIGKILL), even when the process is killed
// outright. Every child is started by one thread of this layer that lives as long as the process,
// so a child never dies with the thread that asked for it: any thread may start one and hand it on.
// SIGPIPE is ignored process-wide from the first start on, so a child that goes away while we
// write to it is an error value, not the end of the program.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "project/atomic_file.hpp"

namespace kestrova::media {

// An owned file descriptor, closed when dropped.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(std::exchange(o.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Where one standard stream of a child goes.
enum class Stdio {
  Null,     // /dev/null
  Pipe,     // a pipe to this process; a piped standard error is collected by a drain thread
  Inherit,  // this process's own stream
};

struct Command {
  std::string program;  // a path, or a bare name looked up in this process's PATH
  std::vector<std::string> arguments;
  // Variables set (or replaced) in the child's environment; the rest is inherited.
  std::vector<std::pair<std::string, std::string>> environment;
  Stdio in = Stdio::Null;
  Stdio out = Stdio::Null;
  Stdio err = Stdio::Null;

  explicit Command(std::string program_) : program(std::move(program_)) {}
  Command& arg(std::string a) {
    arguments.push_back(std::move(a));
    return *this;
  }
  Command& args(std::initializer_list<std::string_view> list) {
    for (auto a : list) arguments.emplace_back(a);
    return *this;
  }
  Command& env(std::string key, std::string value) {
    environment.emplace_back(std::move(key), std::move(value));
    return *this;
  }
};

// Bounds on one run of a tool. The child is killed and reaped when `cancel` is set (the run then
// fails with std::errc::operation_canceled) or when it has printed nothing on its standard output
// for `idle` (std::errc::timed_out); for a tool that prints only at its end, or nothing, that is
// its whole run. A zero `idle` sets no bound in time.
struct RunLimits {
  const std::atomic<bool>* cancel = nullptr;
  std::chrono::milliseconds idle{0};

  bool cancelled() const { return cancel != nullptr && cancel->load(); }
};

// How a child ended, from its wait status.
class ExitStatus {
 public:
  explicit ExitStatus(int wait_status) : status_(wait_status) {}

  bool success() const;
  std::optional<int> code() const;    // set when the child exited
  std::optional<int> signal() const;  // set when a signal ended it
  // "exit status: 1", or "signal: 9 (SIGKILL)" (with " (core dumped)" when it dumped core).
  std::string text() const;

  bool operator==(const ExitStatus&) const = default;

 private:
  int status_;
};

class Child {
 public:
  // Starts the child. The error is the one of the failing start (ENOENT for a missing program).
  static std::expected<Child, std::error_code> spawn(const Command& command);

  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Kills and reaps a child that has not been waited for.
  ~Child();

  pid_t pid() const;
  // The parent's ends of the piped streams (invalid when not piped); take them with std::move.
  UniqueFd& stdin_pipe();
  UniqueFd& stdout_pipe();

  // Closes the stdin pipe, waits for the child to end and collects what its standard error left
  // in the pipe. Once the child has been reaped, further calls return the same status.
  std::expected<ExitStatus, std::error_code> wait();
  // wait() within `limits`: a child that outlives them is killed and reaped, and the error says
  // which bound ended it (see RunLimits).
  std::expected<ExitStatus, std::error_code> wait(const RunLimits& limits);
  // Sends SIGKILL unless the child has been reaped; errors are ignored.
  void kill();
  // The collected standard error (complete after wait).
  std::string take_stderr();

 private:
  struct State;
  explicit Child(std::unique_ptr<State> state);
  void release();
  std::unique_ptr<State> state_;
};

struct Output {
  ExitStatus status;
  std::string out;  // standard output bytes
  std::string err;  // standard error bytes
};

// Runs a command to its end with standard output and standard error collected. Standard input is
// whatever the command says (/dev/null by default).
std::expected<Output, std::error_code> run_output(Command command);
// run_output within `limits` (see RunLimits); no child is left when it fails.
std::expected<Output, std::error_code> run_output(Command command, const RunLimits& limits);

// Reads a pipe line by line through a fixed buffer, as a long-running tool prints its progress.
class LineReader {
 public:
  enum class Result {
    Line,     // `line` holds the next line, without its line feed (and a carriage return before it)
    End,      // the output ended, or reading it failed
    Stopped,  // the stop check answered true while no output arrived
  };

  explicit LineReader(int fd, std::size_t buffer_size = 8192);

  // The next line. With a stop check, a read that has waited `idle_interval_ms` without output
  // asks it, and ends with Stopped when it answers true.
  Result next(std::string& line, const std::function<bool()>& stop = {},
              int idle_interval_ms = 100);

 private:
  int fd_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
};

// Receives the progress of a long tool run as a fraction from 0 to 1, on the run's thread.
using ProgressFn = std::function<void(float)>;

// Makes sure SIGPIPE is ignored in this process (done by the first spawn as well).
void ignore_sigpipe();

// The input file of a tool run, checked before the tool starts (a tool may fail on a missing file
// without a word, and waits for ever on a FIFO): an error with the path and the reason when it
// cannot be opened for reading or is not a regular file (IoKind::NotRegularFile; a folder is
// std::errc::is_a_directory). It never blocks.
std::expected<void, project::IoError> check_input_file(const std::filesystem::path& path);

// A path as an argument of a tool that would otherwise read it as an option or a protocol name:
// a relative path that begins with "-" or holds a ":" gets "./" in front; others are unchanged.
std::string path_arg(const std::filesystem::path& path);

}  // namespace kestrova::media
