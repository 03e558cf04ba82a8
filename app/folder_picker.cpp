#include "app/folder_picker.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <utility>

#include <spdlog/spdlog.h>

#include "media/process.hpp"

namespace kestrova::app {

namespace {

constexpr std::string_view kNoZenity =
    "The folder picker needs zenity: install it with apt (apt install zenity)";

std::string read_all(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return out;
    }
  }
}

}  // namespace

// The child's pid while it runs, so that dropping the picker can end the dialog.
struct FolderPicker::Shared {
  std::mutex mutex;
  pid_t pid = 0;
};

PickResult pick_result(std::optional<int> exit_code, const std::string& out) {
  if (exit_code == 1) return pick::Cancelled{};
  if (exit_code == 0) {
    std::string line = out.substr(0, out.find('\n'));
    if (!line.empty()) return pick::Folder{std::filesystem::path(line)};
    return pick::Cancelled{};
  }
  return pick::Unavailable{"The folder picker failed"};
}

FolderPicker::~FolderPicker() {
  if (!worker_.joinable()) return;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->pid > 0) ::kill(shared_->pid, SIGKILL);
  }
  worker_.join();
}

void FolderPicker::start(const std::string& title, RepaintHandle repaint) {
  if (busy()) return;
  if (worker_.joinable()) worker_.join();
  auto [tx, rx] = media::unbounded_channel<PickResult>();
  running_ = std::move(rx);
  shared_ = std::make_shared<Shared>();
  try {
    worker_ = std::thread([tx = std::move(tx), shared = shared_, title, repaint]() mutable {
      try {
        media::Command command("zenity");
        command.args({"--file-selection", "--directory"}).arg("--title=" + title);
        command.out = media::Stdio::Pipe;
        auto child = media::Child::spawn(command);
        if (!child) {
          tx.send(pick::Unavailable{std::string(kNoZenity)});
          repaint.wake();
          return;
        }
        {
          std::lock_guard lock(shared->mutex);
          shared->pid = child->pid();
        }
        const std::string out = read_all(child->stdout_pipe().get());
        auto status = child->wait();
        {
          std::lock_guard lock(shared->mutex);
          shared->pid = 0;
        }
        tx.send(status ? pick_result(status->code(), out)
                       : PickResult(pick::Unavailable{"The folder picker failed"}));
        repaint.wake();
      } catch (const std::exception& e) {
        spdlog::error("folder picker: {}", e.what());
      }
    });
  } catch (const std::system_error& e) {
    running_.reset();
    spdlog::error("folder picker thread: {}", e.what());
  }
}

std::optional<PickResult> FolderPicker::poll() {
  if (!running_) return std::nullopt;
  if (auto answer = running_->try_recv()) {
    running_.reset();
    return answer;
  }
  if (running_->disconnected()) {
    running_.reset();
    return PickResult(pick::Unavailable{"The folder picker failed"});
  }
  return std::nullopt;
}

}  // namespace kestrova::app
