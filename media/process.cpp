#include "media/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "media/error.hpp"

extern char** environ;

namespace kestrova::media {

namespace {

std::error_code errno_code(int e = errno) {
  return {e, std::generic_category()};
}

// A pipe whose both ends are close-on-exec from the moment they exist. Ends are kept above the
// three standard descriptors, so that placing one onto 0, 1 or 2 in the child is always a real
// duplication (which clears close-on-exec on the copy).
std::error_code make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno_code();
  UniqueFd r(fds[0]), w(fds[1]);
  for (UniqueFd* end : {&r, &w}) {
    if (end->get() <= 2) {
      const int moved = ::fcntl(end->get(), F_DUPFD_CLOEXEC, 3);
      if (moved < 0) return errno_code();
      end->reset(moved);
    }
  }
  read_end = std::move(r);
  write_end = std::move(w);
  return {};
}

std::expected<ExitStatus, std::error_code> wait_pid(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(errno_code());
  }
  return ExitStatus(status);
}

// Copies standard error into `sink` until the pipe ends. Once `stop_fd` is signalled (the child
// has been reaped or dropped) it takes only what is already in the pipe, so that a grandchild that
// still holds the write end can never keep it waiting.
void drain_stderr(int fd, int stop_fd, std::string* sink) {
  char buf[8192];
  bool keep = true;
  auto append = [&](ssize_t n) {
    if (!keep) return;
    try {
      sink->append(buf, static_cast<std::size_t>(n));
    } catch (...) {
      keep = false;  // out of memory: go on draining, stop collecting
    }
  };
  pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
          append(n);
        } else if (n < 0 && errno == EINTR) {
          continue;
        } else {
          return;
        }
      }
    }
    if (fds[0].revents != 0) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        append(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        return;
      }
    }
  }
}

// The child's environment: this process's, with the command's variables set.
std::vector<std::string> child_environment(const Command& command) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    const auto eq = entry.find('=');
    const auto key = entry.substr(0, eq);
    const bool replaced =
        std::ranges::any_of(command.environment, [&](const auto& kv) { return kv.first == key; });
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [key, value] : command.environment) env.push_back(key + "=" + value);
  return env;
}

// Where the child looks for the program: the name itself when it holds a "/", else each folder of
// this process's PATH in order (an empty entry is the current folder), as execvp does.
std::vector<std::string> program_candidates(const std::string& program) {
  if (program.find('/') != std::string::npos) return {program};
  const char* path = ::getenv("PATH");
  const std::string_view folders = path != nullptr ? path : "/bin:/usr/bin";
  std::vector<std::string> out;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = std::min(folders.find(':', begin), folders.size());
    const std::string_view folder = folders.substr(begin, end - begin);
    out.push_back(folder.empty() ? program : std::string(folder) + "/" + program);
    if (end == folders.size()) break;
    begin = end + 1;
  }
  return out;
}

// What the child does between its start and exec; only async-signal-safe calls, nothing allocates.
// It runs in the parent's memory on a stack of its own (see fork_exec): it writes nothing but its
// stack and the calling thread's errno.
struct ChildSetup {
  pid_t parent = 0;
  int stdio_fd[3] = {-1, -1, -1};  // the pipe end for a piped stream
  Stdio stdio[3] = {Stdio::Null, Stdio::Null, Stdio::Null};
  int report_fd = -1;  // close-on-exec pipe that carries the errno of a failed start
  const std::vector<char*>* candidates = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
};

[[noreturn]] void fail_in_child(int report_fd, int error) {
  while (::write(report_fd, &error, sizeof error) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

[[noreturn]] void run_child(const ChildSetup& setup) {
  // Handlers of this process mean nothing in the child: caught signals go back to their default
  // before the mask opens, ignored ones stay ignored, except SIGPIPE, which tools expect at its
  // default.
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) != 0) continue;
    if (current.sa_handler == SIG_IGN && sig != SIGPIPE) continue;
    if (current.sa_handler == SIG_DFL && (current.sa_flags & SA_SIGINFO) == 0) continue;
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigemptyset(&fallback.sa_mask);
    ::sigaction(sig, &fallback, nullptr);
  }
  // The child dies with the thread that started it (a starter thread, which lives as long as
  // this process), even when this process is killed outright. The parent may have died before the
  // request took effect: then nothing would send it.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail_in_child(setup.report_fd, errno);
  if (::getppid() != setup.parent) ::_exit(127);

  static constexpr int kNullFlags[3] = {O_RDONLY, O_WRONLY, O_WRONLY};
  for (int target = 0; target < 3; ++target) {
    switch (setup.stdio[target]) {
      case Stdio::Null: {
        const int null_fd = ::open("/dev/null", kNullFlags[target] | O_CLOEXEC);
        if (null_fd < 0) fail_in_child(setup.report_fd, errno);
        if (null_fd != target) {
          if (::dup2(null_fd, target) < 0) fail_in_child(setup.report_fd, errno);
          ::close(null_fd);
        } else {
          ::fcntl(target, F_SETFD, 0);
        }
        break;
      }
      case Stdio::Pipe:
        // Pipe ends lie above 2, so this is a real duplication without close-on-exec.
        if (::dup2(setup.stdio_fd[target], target) < 0) fail_in_child(setup.report_fd, errno);
        break;
      case Stdio::Inherit:
        break;
    }
  }

  sigset_t empty;
  ::sigemptyset(&empty);
  ::sigprocmask(SIG_SETMASK, &empty, nullptr);

  // execvp's search: a missing or unreachable candidate moves on, a refused one is remembered.
  int error = ENOENT;
  bool refused = false;
  for (char* candidate : *setup.candidates) {
    ::execve(candidate, setup.argv, setup.envp);
    switch (errno) {
      case EACCES:
        refused = true;
        [[fallthrough]];
      case ENOENT:
      case ENOTDIR:
      case ESTALE:
      case ENODEV:
      case ETIMEDOUT:
        error = errno;
        continue;
      default:
        fail_in_child(setup.report_fd, errno);
    }
  }
  fail_in_child(setup.report_fd, refused ? EACCES : error);
}

// The threads that start every child of this process. The kernel sends a child's death signal
// when the thread that started it ends, not the process: a child started by a job's thread or a
// short hand-off thread would be killed as that thread returns, while its owner may still be
// reading from it. These threads never end, so the signal comes only with the end of the process.
// A caller hands its start to an idle one and waits for it; another is made (up to kMaxThreads)
// when all are busy, so that children asked for at once still start side by side. Their signals
// stay blocked, so that no handler of this process can run in a child before exec.
class Starter {
 public:
  // The process's starter (made anew in a forked copy of this process, which has none of the
  // threads).
  static Starter* get() {
    static std::once_flag registered;
    std::call_once(registered, [] {
      ::pthread_atfork(nullptr, nullptr,
                       [] { current_.store(nullptr, std::memory_order_relaxed); });
    });
    if (Starter* running = current_.load(std::memory_order_acquire)) return running;
    std::unique_ptr<Starter> made(new (std::nothrow) Starter);
    if (!made) return nullptr;
    Starter* expected = nullptr;
    if (current_.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel)) {
      return made.release();  // lives as long as the process
    }
    return expected;  // another thread made it first
  }

  // Starts the child on a starter thread and returns once it has executed its program or failed
  // to; the pid, or the errno of the failed start.
  std::expected<pid_t, int> start(const ChildSetup& setup) {
    Request request{&setup};
    std::unique_lock lock(mutex_);
    if (queued_ >= idle_ && threads_ < kMaxThreads) {
      try {
        std::thread thread([this] { serve(); });
        ::pthread_setname_np(thread.native_handle(), "kestrova-spawn");
        thread.detach();
        ++threads_;
      } catch (const std::system_error& e) {
        if (threads_ == 0) return std::unexpected(e.code().value());
      }
    }
    (last_ != nullptr ? last_->next : first_) = &request;
    last_ = &request;
    ++queued_;
    lock.unlock();
    work_.notify_one();
    lock.lock();
    done_.wait(lock, [&] { return request.done; });
    if (request.pid < 0) return std::unexpected(request.error);
    return request.pid;
  }

 private:
  struct Request {
    const ChildSetup* setup;
    Request* next = nullptr;  // the next in the queue
    pid_t pid = -1;
    int error = 0;
    bool done = false;
  };

  static constexpr int kMaxThreads = 4;

  void serve() noexcept {
    sigset_t all;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, nullptr);
    // The child's stack until it executes its program: free again once clone returns.
    constexpr std::size_t kStack = 64 * 1024;
    alignas(64) char stack[kStack];
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      work_.wait(lock, [&] { return first_ != nullptr; });
      --idle_;
      Request* request = std::exchange(first_, first_->next);
      if (first_ == nullptr) last_ = nullptr;
      --queued_;
      lock.unlock();
      const pid_t pid = ::clone(
          [](void* arg) -> int { run_child(*static_cast<const ChildSetup*>(arg)); }, stack + kStack,
          CLONE_VM | CLONE_VFORK | SIGCHLD, const_cast<ChildSetup*>(request->setup));
      const int clone_errno = errno;
      lock.lock();
      request->pid = pid;
      request->error = clone_errno;
      request->done = true;
      lock.unlock();
      done_.notify_all();
      lock.lock();
    }
  }

  static inline std::atomic<Starter*> current_{nullptr};

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  Request* first_ = nullptr;  // the requests not yet taken, oldest first
  Request* last_ = nullptr;
  int queued_ = 0;
  int threads_ = 0;
  int idle_ = 0;  // threads waiting for a request
};

// Starts the child and execs the program in it; the pid, or the errno of the failed start. The
// child shares the parent's memory until exec (its starter thread waits until then) instead of
// copying it as fork does: a fork of a large process copies its page tables and leaves every page
// copy-on-write, so that every thread of the parent then faults on each page it writes, which made
// a detector running beside a starting decoder many times slower.
std::expected<pid_t, std::error_code> fork_exec(ChildSetup setup) {
  UniqueFd report_read, report_write;
  if (auto e = make_pipe(report_read, report_write)) return std::unexpected(e);
  setup.report_fd = report_write.get();
  setup.parent = ::getpid();

  Starter* starter = Starter::get();
  if (starter == nullptr) return std::unexpected(errno_code(ENOMEM));
  const auto started = starter->start(setup);
  if (!started) return std::unexpected(errno_code(started.error()));
  const pid_t pid = *started;

  report_write.reset();
  int error = 0;
  ssize_t n;
  while ((n = ::read(report_read.get(), &error, sizeof error)) < 0 && errno == EINTR) {
  }
  if (n == static_cast<ssize_t>(sizeof error)) {
    (void)wait_pid(pid);
    return std::unexpected(errno_code(error));
  }
  return pid;  // the report pipe closed on exec
}

// How often a bounded run looks at its limits.
constexpr std::chrono::milliseconds kLimitCheck{20};

// The bound of `limits` that a run quiet since `since` has reached, if any.
std::optional<std::error_code> limit_reached(const RunLimits& limits,
                                             std::chrono::steady_clock::time_point since) {
  if (limits.cancelled()) return std::make_error_code(std::errc::operation_canceled);
  if (limits.idle.count() > 0 && std::chrono::steady_clock::now() - since >= limits.idle) {
    return std::make_error_code(std::errc::timed_out);
  }
  return std::nullopt;
}

}  // namespace

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool ExitStatus::success() const {
  return WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
}

std::optional<int> ExitStatus::code() const {
  if (WIFEXITED(status_)) return WEXITSTATUS(status_);
  return std::nullopt;
}

std::optional<int> ExitStatus::signal() const {
  if (WIFSIGNALED(status_)) return WTERMSIG(status_);
  return std::nullopt;
}

std::string ExitStatus::text() const {
  if (WIFEXITED(status_)) return fmt::format("exit status: {}", WEXITSTATUS(status_));
  if (WIFSIGNALED(status_)) {
    const int sig = WTERMSIG(status_);
    const char* abbrev = ::sigabbrev_np(sig);
    std::string out =
        abbrev ? fmt::format("signal: {} (SIG{})", sig, abbrev) : fmt::format("signal: {}", sig);
    if (WCOREDUMP(status_)) out += " (core dumped)";
    return out;
  }
  return fmt::format("unrecognised wait status: {} {:#x}", status_, status_);
}

void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    ::sigemptyset(&sa.sa_mask);
    ::sigaction(SIGPIPE, &sa, nullptr);
  });
}

std::expected<void, project::IoError> check_input_file(const std::filesystem::path& path) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(project::IoError::from_errno("open " + path.string()));
  struct stat info {};
  const int stat_rc = ::fstat(fd, &info);
  const int stat_errno = errno;
  ::close(fd);
  if (stat_rc != 0) {
    return std::unexpected(project::IoError{errno_code(stat_errno), "stat " + path.string()});
  }
  if (S_ISDIR(info.st_mode)) {
    return std::unexpected(
        project::IoError{std::make_error_code(std::errc::is_a_directory), "open " + path.string()});
  }
  if (!S_ISREG(info.st_mode)) {
    return std::unexpected(
        project::IoError{make_error_code(IoKind::NotRegularFile), "open " + path.string()});
  }
  return {};
}

std::string path_arg(const std::filesystem::path& path) {
  const std::string& text = path.native();
  if (path.is_relative() && (text.starts_with('-') || text.find(':') != std::string::npos)) {
    return "./" + text;
  }
  return text;
}

struct Child::State {
  pid_t pid = -1;
  std::optional<ExitStatus> status;  // set once reaped
  UniqueFd in;
  UniqueFd out;
  UniqueFd err;
  UniqueFd stop;  // eventfd that tells the drain thread to finish
  std::thread drain;
  std::string err_text;

  void finish_drain() {
    if (!drain.joinable()) return;
    const std::uint64_t one = 1;
    while (::write(stop.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
    drain.join();
  }
};

Child::Child(std::unique_ptr<State> state) : state_(std::move(state)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    release();
    state_ = std::move(o.state_);
  }
  return *this;
}
Child::~Child() {
  release();
}

void Child::release() {
  if (!state_) return;
  if (!state_->status) {
    ::kill(state_->pid, SIGKILL);
    (void)wait_pid(state_->pid);
  }
  state_->finish_drain();
  state_.reset();
}

std::expected<Child, std::error_code> Child::spawn(const Command& command) {
  ignore_sigpipe();
  auto state = std::make_unique<State>();
  UniqueFd in_child, out_child, err_child;
  if (command.in == Stdio::Pipe) {
    if (auto e = make_pipe(in_child, state->in)) return std::unexpected(e);
  }
  if (command.out == Stdio::Pipe) {
    if (auto e = make_pipe(state->out, out_child)) return std::unexpected(e);
  }
  if (command.err == Stdio::Pipe) {
    if (auto e = make_pipe(state->err, err_child)) return std::unexpected(e);
    const int stop = ::eventfd(0, EFD_CLOEXEC);
    if (stop < 0) return std::unexpected(errno_code());
    state->stop.reset(stop);
  }

  ChildSetup setup;
  const Stdio modes[3] = {command.in, command.out, command.err};
  const UniqueFd* child_ends[3] = {&in_child, &out_child, &err_child};
  for (int target = 0; target < 3; ++target) {
    setup.stdio[target] = modes[target];
    setup.stdio_fd[target] = child_ends[target]->get();
  }

  if (command.program.empty()) return std::unexpected(errno_code(ENOENT));
  std::vector<std::string> candidate_storage = program_candidates(command.program);
  std::vector<char*> candidates;
  for (auto& c : candidate_storage) candidates.push_back(c.data());
  setup.candidates = &candidates;

  std::vector<char*> argv;
  argv.reserve(command.arguments.size() + 2);
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& a : command.arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  setup.argv = argv.data();

  std::vector<std::string> env_storage;
  std::vector<char*> envp;
  setup.envp = environ;
  if (!command.environment.empty()) {
    env_storage = child_environment(command);
    for (auto& e : env_storage) envp.push_back(e.data());
    envp.push_back(nullptr);
    setup.envp = envp.data();
  }

  auto started = fork_exec(setup);
  if (!started) {
    spdlog::debug("could not start {}: {}", command.program, started.error().message());
    return std::unexpected(started.error());
  }
  const pid_t pid = *started;
  state->pid = pid;
  spdlog::debug("started {} (pid {})", command.program, pid);

  if (command.err == Stdio::Pipe) {
    try {
      state->drain =
          std::thread(drain_stderr, state->err.get(), state->stop.get(), &state->err_text);
    } catch (const std::system_error& e) {
      ::kill(pid, SIGKILL);
      (void)wait_pid(pid);
      return std::unexpected(e.code());
    }
  }
  return Child(std::move(state));
}

pid_t Child::pid() const {
  return state_->pid;
}
UniqueFd& Child::stdin_pipe() {
  return state_->in;
}
UniqueFd& Child::stdout_pipe() {
  return state_->out;
}

std::expected<ExitStatus, std::error_code> Child::wait() {
  state_->in.reset();
  if (!state_->status) {
    auto st = wait_pid(state_->pid);
    if (!st) return st;
    state_->status = *st;
  }
  state_->finish_drain();
  return *state_->status;
}

std::expected<ExitStatus, std::error_code> Child::wait(const RunLimits& limits) {
  state_->in.reset();
  const auto started = std::chrono::steady_clock::now();
  while (!state_->status) {
    int status = 0;
    const pid_t done = ::waitpid(state_->pid, &status, WNOHANG);
    if (done == state_->pid) {
      state_->status = ExitStatus(status);
      break;
    }
    if (done < 0 && errno != EINTR) return std::unexpected(errno_code());
    if (const auto bound = limit_reached(limits, started)) {
      kill();
      (void)wait();
      return std::unexpected(*bound);
    }
    std::this_thread::sleep_for(kLimitCheck);
  }
  return wait();
}

void Child::kill() {
  if (!state_->status) ::kill(state_->pid, SIGKILL);
}

std::string Child::take_stderr() {
  return std::exchange(state_->err_text, {});
}

std::expected<Output, std::error_code> run_output(Command command) {
  return run_output(std::move(command), RunLimits{});
}

std::expected<Output, std::error_code> run_output(Command command, const RunLimits& limits) {
  command.out = Stdio::Pipe;
  command.err = Stdio::Pipe;
  auto child = Child::spawn(command);
  if (!child) return std::unexpected(child.error());
  std::string out;
  char buf[8192];
  const int fd = child->stdout_pipe().get();
  const bool bounded = limits.cancel != nullptr || limits.idle.count() > 0;
  auto last_output = std::chrono::steady_clock::now();
  for (;;) {
    if (bounded) {
      pollfd p{fd, POLLIN, 0};
      const int r = ::poll(&p, 1, static_cast<int>(kLimitCheck.count()));
      if (r < 0 && errno == EINTR) continue;
      // A cancel is seen even while output keeps coming.
      if (r == 0 || limits.cancelled()) {
        if (const auto bound = limit_reached(limits, last_output)) {
          child->kill();
          (void)child->wait();
          return std::unexpected(*bound);
        }
        continue;
      }
    }
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
      last_output = std::chrono::steady_clock::now();
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      return std::unexpected(errno_code());  // the child is killed and reaped on the way out
    }
  }
  child->stdout_pipe().reset();
  // Standard output may end before the child does (closed early, or held by a grandchild).
  auto status = bounded ? child->wait(limits) : child->wait();
  if (!status) return std::unexpected(status.error());
  return Output{*status, std::move(out), child->take_stderr()};
}

LineReader::LineReader(int fd, std::size_t buffer_size)
    : fd_(fd), buffer_(std::max<std::size_t>(buffer_size, 16)) {}

LineReader::Result LineReader::next(std::string& line, const std::function<bool()>& stop,
                                    int idle_interval_ms) {
  for (;;) {
    const auto first = buffer_.begin() + static_cast<std::ptrdiff_t>(begin_);
    const auto last = buffer_.begin() + static_cast<std::ptrdiff_t>(end_);
    if (const auto nl = std::find(first, last, '\n'); nl != last) {
      auto line_end = nl;
      if (line_end != first && *(line_end - 1) == '\r') --line_end;
      line.assign(first, line_end);
      begin_ = static_cast<std::size_t>(nl - buffer_.begin()) + 1;
      return Result::Line;
    }
    if (eof_) {
      if (begin_ == end_) return Result::End;
      auto line_end = last;
      if (*(line_end - 1) == '\r') --line_end;
      line.assign(first, line_end);
      begin_ = end_;
      return Result::Line;
    }
    if (begin_ > 0) {
      std::copy(first, last, buffer_.begin());
      end_ -= begin_;
      begin_ = 0;
    }
    if (end_ == buffer_.size())
      buffer_.resize(buffer_.size() * 2);  // a line longer than the buffer

    if (stop) {
      pollfd p{fd_, POLLIN, 0};
      const int r = ::poll(&p, 1, idle_interval_ms);
      if (r == 0) {
        if (stop()) return Result::Stopped;
        continue;
      }
      if (r < 0 && errno == EINTR) continue;
    }
    const ssize_t n = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
    if (n > 0) {
      end_ += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      eof_ = true;  // the end, or a read error, which ends the output the same way
    }
  }
}

}  // namespace kestrova::media
