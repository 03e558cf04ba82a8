#include "media/ball/backend_error.hpp"

#include <array>

#include <fmt/format.h>

namespace kestrova::media::ball {

namespace {

constexpr std::array<std::string_view, 32> kSmallCodes = {
    "StsOk",
    "StsBackTrace",
    "StsError",
    "StsInternal",
    "StsNoMem",
    "StsBadArg",
    "StsBadFunc",
    "StsNoConv",
    "StsAutoTrace",
    "HeaderIsNull",
    "BadImageSize",
    "BadOffset",
    "BadDataPtr",
    "BadStep",
    "BadModelOrChSeq",
    "BadNumChannels",
    "BadNumChannel1U",
    "BadDepth",
    "BadAlphaChannel",
    "BadOrder",
    "BadOrigin",
    "BadAlign",
    "BadCallBack",
    "BadTileSize",
    "BadCOI",
    "BadROISize",
    "MaskIsTiled",
    "StsNullPtr",
    "StsVecLengthErr",
    "StsFilterStructContentErr",
    "StsKernelStructContentErr",
    "StsFilterOffsetErr",
};

constexpr std::array<std::string_view, 23> kLargeCodes = {
    "StsBadSize",           "StsDivByZero",        "StsInplaceNotSupported",
    "StsObjectNotFound",    "StsUnmatchedFormats", "StsBadFlag",
    "StsBadPoint",          "StsBadMask",          "StsUnmatchedSizes",
    "StsUnsupportedFormat", "StsOutOfRange",       "StsParseError",
    "StsNotImplemented",    "StsBadMemBlock",      "StsAssert",
    "GpuNotSupported",      "GpuApiCallError",     "OpenGlNotSupported",
    "OpenGlApiCallError",   "OpenCLApiCallError",  "OpenCLDoubleNotSupported",
    "OpenCLInitError",      "OpenCLNoAMDBlasFft",
};

std::string_view trim_end(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) {
    s.remove_suffix(1);
  }
  return s;
}

}  // namespace

std::string_view opencv_code_name(int code) {
  if (code <= 0 && code >= -31) return kSmallCodes[static_cast<std::size_t>(-code)];
  if (code <= -201 && code >= -223) return kLargeCodes[static_cast<std::size_t>(-code - 201)];
  return {};
}

MediaError backend_error(const cv::Exception& e) {
  const std::string_view message = trim_end(e.what());
  const std::string_view name = opencv_code_name(e.code);
  if (name.empty()) return MediaError::process(fmt::format("{} (code: {})", message, e.code));
  return MediaError::process(fmt::format("{} (code: {}, {})", message, name, e.code));
}

MediaError backend_error(const ort::Error& e) {
  return MediaError::process(e.message);
}

MediaError backend_error(PoisonedLock) {
  return MediaError::process("poisoned lock: another task failed inside");
}

MediaError backend_error(const project::json::Error& e) {
  return MediaError::process(e.text());
}

MediaError backend_error(const std::exception& e) {
  return MediaError::process(e.what());
}

MediaError backend_error(std::string_view text) {
  return MediaError::process(std::string(text));
}

}  // namespace kestrova::media::ball
