// The native folder picker: "zenity --file-selection --directory", found on PATH and run on a
// worker thread through the child-process layer. The answer is collected on the main thread.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/shell/repaint.hpp"
#include "media/channel.hpp"

namespace kestrova::app {

namespace pick {
struct Folder {
  std::filesystem::path path;
};
// Files chosen in the import dialog, in the dialog's order.
struct Files {
  std::vector<std::filesystem::path> paths;
};
struct Cancelled {};
// The picker could not run; the text says why.
struct Unavailable {
  std::string message;
};
}  // namespace pick

using PickResult = std::variant<pick::Folder, pick::Cancelled, pick::Unavailable, pick::Files>;

// How zenity ended, as the answer: exit 0 with a path line is a folder, exit 1 is a cancel,
// anything else makes the picker unavailable.
PickResult pick_result(std::optional<int> exit_code, const std::string& out);
// The same for the file dialog, which prints one chosen path a line.
PickResult pick_files_result(std::optional<int> exit_code, const std::string& out);
// The file dialog's arguments: several files, one a line, under the filter "Video & Images" (both
// letter cases of each extension, as zenity's patterns are case-sensitive).
std::vector<std::string> import_dialog_arguments();

class FolderPicker {
 public:
  FolderPicker() = default;
  ~FolderPicker();
  FolderPicker(const FolderPicker&) = delete;
  FolderPicker& operator=(const FolderPicker&) = delete;

  // Starts the dialog unless one is open, inside `at` when given; the repaint handle wakes the
  // window with the answer.
  void start(const std::string& title, RepaintHandle repaint,
             const std::optional<std::filesystem::path>& at = std::nullopt);
  // The same with the file dialog of the local import.
  void start_files(const std::string& title, RepaintHandle repaint);
  bool busy() const { return running_.has_value(); }
  // The answer, once the dialog has closed.
  std::optional<PickResult> poll();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  void run(std::vector<std::string> arguments, bool files, RepaintHandle repaint);

  std::optional<media::Receiver<PickResult>> running_;
  std::thread worker_;
};

}  // namespace kestrova::app
