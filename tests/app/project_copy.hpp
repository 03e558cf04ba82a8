// A working copy of a fixture project: the project file copied, the media files hard-linked (copied
// where links cannot be made), so that runs which write caches into the project leave the fixture
// as it was.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

namespace kestrova::app::test {

inline void copy_project(const std::filesystem::path& from, const std::filesystem::path& to) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(to, ec);
  ASSERT_FALSE(ec) << ec.message();
  for (auto it = fs::recursive_directory_iterator(from); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::path target = to / fs::relative(it->path(), from);
    if (it->is_directory()) {
      // Caches of earlier runs stay behind.
      if (it->path().filename().string().starts_with(".")) {
        it.disable_recursion_pending();
        continue;
      }
      fs::create_directories(target, ec);
    } else if (it->path().filename() == "project.json") {
      fs::copy_file(it->path(), target, ec);
    } else {
      fs::create_hard_link(it->path(), target, ec);
      if (ec) fs::copy_file(it->path(), target, ec);
    }
    ASSERT_FALSE(ec) << target << ": " << ec.message();
  }
}

}  // namespace kestrova::app::test
