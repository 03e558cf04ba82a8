// Picture files made once per test program, by a command or by OpenCV, in a folder of the caller's
// that goes away when the program ends (each test file keeps its own, as names repeat).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "tests/support/temp_dir.hpp"

namespace kestrova::test {

// The output path is appended after `format`, ImageMagick's prefix that names a format.
inline std::filesystem::path made_by(const TempDir& folder, const std::string& name,
                                     const std::string& command, const std::string& format = "") {
  const std::filesystem::path path = folder / name;
  if (!std::filesystem::exists(path)) {
    const std::string line = command + " '" + format + path.string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(line.c_str()), 0) << line;
  }
  return path;
}

inline std::filesystem::path made_by_opencv(const TempDir& folder, const std::string& name,
                                            const cv::Mat& image,
                                            const std::vector<int>& params = {}) {
  const std::filesystem::path path = folder / name;
  EXPECT_TRUE(cv::imwrite(path.string(), image, params)) << name;
  return path;
}

}  // namespace kestrova::test
