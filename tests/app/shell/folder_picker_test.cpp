#include "app/shell/folder_picker.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrova::app {
namespace {

// Waits for the picker's answer (a stand-in answers at once).
PickResult answer(FolderPicker& picker) {
  for (int i = 0; i < 500; ++i) {
    if (auto result = picker.poll()) return *result;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "the picker did not answer";
  return pick::Cancelled{};
}

TEST(FolderPicker, AnswersFromTheZenityFoundOnPath) {
  const struct {
    const char* script;
    int kind;  // variant index: folder, cancelled, unavailable
    const char* folder;
  } cases[] = {
      {"#!/bin/sh\necho /data/match one\n", 0, "/data/match one"},
      {"#!/bin/sh\nexit 1\n", 1, ""},
      {"#!/bin/sh\nexit 5\n", 2, ""},
  };
  for (const auto& c : cases) {
    kestrova::test::TempDir bin;
    const auto zenity = bin.write("zenity", c.script);
    ::chmod(zenity.c_str(), 0755);
    kestrova::test::ScopedEnv path("PATH", bin.path().c_str());
    FolderPicker picker;
    picker.start("Open Project", {});
    EXPECT_TRUE(picker.busy());
    const PickResult result = answer(picker);
    EXPECT_EQ(result.index(), static_cast<std::size_t>(c.kind)) << c.script;
    if (auto* folder = std::get_if<pick::Folder>(&result)) {
      EXPECT_EQ(folder->path, c.folder);
    }
    EXPECT_FALSE(picker.busy());
  }
}

TEST(FolderPicker, WithoutZenityItSaysHowToGetItNamingTheRightPicker) {
  kestrova::test::TempDir empty;
  kestrova::test::ScopedEnv path("PATH", empty.path().c_str());
  for (const bool files : {false, true}) {
    FolderPicker picker;
    if (files) {
      picker.start_files("Import", {});
    } else {
      picker.start("Open Project", {});
    }
    const PickResult result = answer(picker);
    ASSERT_TRUE(std::holds_alternative<pick::Unavailable>(result));
    EXPECT_EQ(std::get<pick::Unavailable>(result).message,
              std::string(files ? "The file picker" : "The folder picker") +
                  " needs zenity: install it with apt (apt install zenity)");
  }
}

TEST(FolderPicker, DroppingItEndsAnOpenDialog) {
  kestrova::test::TempDir bin;
  const auto zenity = bin.write("zenity", "#!/bin/sh\nexec sleep 60\n");
  ::chmod(zenity.c_str(), 0755);
  kestrova::test::ScopedEnv path("PATH", bin.path().c_str());
  const auto started = std::chrono::steady_clock::now();
  {
    FolderPicker picker;
    picker.start("Open Project", {});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

}  // namespace
}  // namespace kestrova::app

namespace kestrova::app {
namespace {

TEST(FilePicker, ChosenFilesOneALineAndTheFilterInBothCases) {
  const PickResult two = pick_files_result(0, "/a/one.mp4\n/b/two words.PNG\n");
  ASSERT_TRUE(std::holds_alternative<pick::Files>(two));
  EXPECT_EQ(std::get<pick::Files>(two).paths,
            (std::vector<std::filesystem::path>{"/a/one.mp4", "/b/two words.PNG"}));
  EXPECT_TRUE(std::holds_alternative<pick::Cancelled>(pick_files_result(1, "")));
  EXPECT_TRUE(std::holds_alternative<pick::Cancelled>(pick_files_result(0, "\n")));
  EXPECT_TRUE(std::holds_alternative<pick::Unavailable>(pick_files_result(std::nullopt, "")));

  const std::vector<std::string> arguments = import_dialog_arguments();
  ASSERT_EQ(arguments.size(), 4u);
  EXPECT_EQ(arguments[1], "--multiple");
  EXPECT_EQ(arguments[2], "--separator=\n");
  EXPECT_EQ(arguments[3],
            "--file-filter=Video & Images | *.mp4 *.MP4 *.mov *.MOV *.mkv *.MKV *.webm *.WEBM "
            "*.m4v *.M4V *.png *.PNG *.jpg *.JPG *.jpeg *.JPEG *.webp *.WEBP");
}

}  // namespace
}  // namespace kestrova::app
