// A program linked through the lazy-library stubs: the libraries load at their first call, the
// call reaches the library with its arguments as the caller passed them, and what the library
// throws is caught by its own type.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/rational.h>
#include <libavutil/version.h>
#include <libswscale/swscale.h>
#include <libswscale/version.h>
}

extern "C" bool kestrova_lazy_preload();

namespace {

bool loaded(const std::string& soname) {
  void* handle = ::dlopen(soname.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  ::dlclose(handle);
  return true;
}

const std::string kAvutil = "libavutil.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR);
const std::string kSwscale = "libswscale.so." + std::to_string(LIBSWSCALE_VERSION_MAJOR);

std::string logged;

void keep_log(void*, int, const char* format, va_list args) {
  char text[128];
  std::vsnprintf(text, sizeof text, format, args);
  logged += text;
}

// Each test runs in a process of its own (one per test case), so each starts with nothing loaded.
TEST(LazyLibraries, ALibraryLoadsAtItsFirstCall) {
  EXPECT_FALSE(loaded(kAvutil));
  EXPECT_EQ(av_log_get_level(), AV_LOG_INFO);
  EXPECT_TRUE(loaded(kAvutil));
}

TEST(LazyLibraries, TheFirstCallKeepsFloatingPointVariadicAndStackArguments) {
  // Each of these calls is its function's first, made through the binder.
  const AVRational third = av_d2q(1.0 / 3.0, 1000);
  EXPECT_EQ(third.num, 1);
  EXPECT_EQ(third.den, 3);

  av_log_set_callback(keep_log);
  av_log(nullptr, AV_LOG_ERROR, "%d %.2f %s %.1f", 7, 2.5, "x", -0.5);
  av_log_set_callback(av_log_default_callback);
  EXPECT_EQ(logged, "7 2.50 x -0.5");

  // Ten arguments: the last four on the stack.
  SwsContext* context = sws_getContext(64, 32, AV_PIX_FMT_RGBA, 32, 16, AV_PIX_FMT_GRAY8,
                                       SWS_BILINEAR, nullptr, nullptr, nullptr);
  ASSERT_NE(context, nullptr);
  sws_freeContext(context);
}

TEST(LazyLibraries, WhatALibraryThrowsIsCaughtByItsType) {
  cv::Mat out;
  bool caught = false;
  try {
    cv::resize(cv::Mat(), out, cv::Size(2, 2));
  } catch (const cv::Exception& e) {
    caught = true;
    EXPECT_EQ(e.code, cv::Error::StsAssert);
  }
  EXPECT_TRUE(caught);
}

TEST(LazyLibraries, PreloadLoadsEveryLibraryAndCallsStillWork) {
  EXPECT_FALSE(loaded(kSwscale));
  EXPECT_TRUE(kestrova_lazy_preload());
  EXPECT_TRUE(loaded(kSwscale));
  EXPECT_TRUE(loaded(kAvutil));
  const cv::Mat grey(4, 4, CV_8UC1, cv::Scalar(9));
  EXPECT_EQ(cv::sum(grey)[0], 144.0);
}

}  // namespace
