// The checked-in yt-dlp and deno stand-ins (tests/support/stand_ins/) first on PATH, each behind a
// wrapper that logs its arguments, so that DepsStatus::detect finds them and no test reaches the
// network. A download copies `clip`; KESTROVA_STAND_IN_MODE ("fail", "stall") changes the runs.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/scoped_env.hpp"
#include "tests/support/stand_in.hpp"

namespace kestrova::test {

inline std::filesystem::path stand_ins_folder() {
  return std::filesystem::path(KESTROVA_SOURCE_DIR) / "tests/support/stand_ins";
}

class YouTubeStandIns {
 public:
  YouTubeStandIns(const std::filesystem::path& dir, const std::filesystem::path& clip)
      : bin_(prepare(dir)),
        log_(dir / "yt-dlp.log"),
        path_("PATH", (bin_.native() + ":" + current_path()).c_str()),
        clip_("KESTROVA_STAND_IN_CLIP", clip.c_str()),
        mode_("KESTROVA_STAND_IN_MODE", nullptr) {
    write_stand_in(bin_ / "yt-dlp", log_,
                   "exec '" + (stand_ins_folder() / "yt-dlp").native() + "' \"$@\"");
    write_stand_in(bin_ / "deno", {},
                   "exec '" + (stand_ins_folder() / "deno").native() + "' \"$@\"");
  }

  // yt-dlp's runs other than the version question, oldest first.
  std::vector<std::vector<std::string>> runs() const {
    std::vector<std::vector<std::string>> out;
    for (auto& run : logged_runs(log_)) {
      if (run != std::vector<std::string>{"--version"}) out.push_back(std::move(run));
    }
    return out;
  }
  const std::filesystem::path& bin() const { return bin_; }

 private:
  static std::filesystem::path prepare(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir / "bin");
    return dir / "bin";
  }
  static std::string current_path() {
    const char* path = std::getenv("PATH");
    return path ? path : "/usr/bin:/bin";
  }

  std::filesystem::path bin_;
  std::filesystem::path log_;
  ScopedEnv path_;
  ScopedEnv clip_;
  ScopedEnv mode_;
};

}  // namespace kestrova::test
