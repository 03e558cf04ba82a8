#include "app/shell/folder_picker.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "media/process.hpp"

namespace kestrova::app {

namespace {

// The picker that could not run, named as the user met it.
std::string picker_name(bool files) {
  return files ? "file picker" : "folder picker";
}

std::string no_zenity(bool files) {
  return "The " + picker_name(files) + " needs zenity: install it with apt (apt install zenity)";
}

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

PickResult pick_files_result(std::optional<int> exit_code, const std::string& out) {
  if (exit_code == 1) return pick::Cancelled{};
  if (exit_code != 0) return pick::Unavailable{"The file picker failed"};
  pick::Files files;
  std::size_t from = 0;
  while (from < out.size()) {
    const std::size_t end = std::min(out.find('\n', from), out.size());
    if (end > from) files.paths.emplace_back(out.substr(from, end - from));
    from = end + 1;
  }
  if (files.paths.empty()) return pick::Cancelled{};
  return files;
}

std::vector<std::string> import_dialog_arguments() {
  std::string filter = "--file-filter=Video & Images |";
  for (const char* extension : {"mp4", "mov", "mkv", "webm", "m4v", "png", "jpg", "jpeg", "webp"}) {
    std::string upper = extension;
    for (char& c : upper) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    filter += fmt::format(" *.{} *.{}", extension, upper);
  }
  return {"--file-selection", "--multiple", "--separator=\n", filter};
}

FolderPicker::~FolderPicker() {
  if (!worker_.joinable()) return;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->pid > 0) ::kill(shared_->pid, SIGKILL);
  }
  worker_.join();
}

void FolderPicker::start(const std::string& title, RepaintHandle repaint,
                         const std::optional<std::filesystem::path>& at) {
  std::vector<std::string> arguments{"--file-selection", "--directory", "--title=" + title};
  // The trailing separator makes zenity open inside the folder.
  if (at) arguments.push_back("--filename=" + (*at / "").native());
  run(std::move(arguments), false, std::move(repaint));
}

void FolderPicker::start_files(const std::string& title, RepaintHandle repaint) {
  std::vector<std::string> arguments = import_dialog_arguments();
  arguments.push_back("--title=" + title);
  run(std::move(arguments), true, std::move(repaint));
}

void FolderPicker::run(std::vector<std::string> arguments, bool files, RepaintHandle repaint) {
  if (busy()) return;
  if (worker_.joinable()) worker_.join();
  auto [tx, rx] = media::unbounded_channel<PickResult>();
  running_ = std::move(rx);
  shared_ = std::make_shared<Shared>();
  try {
    worker_ = std::thread([tx = std::move(tx), shared = shared_, arguments = std::move(arguments),
                           files, repaint]() mutable {
      try {
        media::Command command("zenity");
        for (const std::string& argument : arguments) command.arg(argument);
        command.out = media::Stdio::Pipe;
        auto child = media::Child::spawn(command);
        if (!child) {
          tx.send(pick::Unavailable{no_zenity(files)});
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
        if (!status) {
          tx.send(PickResult(pick::Unavailable{"The " + picker_name(files) + " failed"}));
        } else {
          tx.send(files ? pick_files_result(status->code(), out)
                        : pick_result(status->code(), out));
        }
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
