// Stand-in programs for the tests: small shell scripts that log their arguments (one per
// line, each run closed by a separator line) and then do what the test scripts them to do.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::test {

inline constexpr std::string_view kRunEnd = "<<end of run>>";

// Writes an executable script at `path` whose runs append their argv to `log`, then run `body`.
inline void write_stand_in(const std::filesystem::path& path, const std::filesystem::path& log,
                           std::string_view body) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::trunc);
  out << "#!/bin/sh\n";
  if (!log.empty()) {
    out << "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << log.native() << "'; done\n";
    out << "printf '%s\\n' '" << kRunEnd << "' >> '" << log.native() << "'\n";
  }
  out << body << "\n";
  out.close();
  ::chmod(path.c_str(), 0755);
}

// The argument lists of every logged run, oldest first.
inline std::vector<std::vector<std::string>> logged_runs(const std::filesystem::path& log) {
  std::ifstream in(log);
  std::vector<std::vector<std::string>> runs(1);
  std::string line;
  while (std::getline(in, line)) {
    if (line == kRunEnd) {
      runs.emplace_back();
    } else {
      runs.back().push_back(line);
    }
  }
  runs.pop_back();
  return runs;
}

}  // namespace kestrova::test
