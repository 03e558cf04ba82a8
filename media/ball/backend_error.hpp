// The one conversion of foreign errors (OpenCV, ONNX Runtime, a poisoned lock, JSON, allocation,
// plain text) into the media error, and a guard that keeps their exceptions inside the component.
#pragma once

#include <exception>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>

#include <opencv2/core.hpp>

#include "media/ball/ort.hpp"
#include "media/error.hpp"
#include "project/json.hpp"

namespace kestrova::media::ball {

// A process-wide lock found unusable because a thread failed while holding it.
struct PoisonedLock {};

// OpenCV's symbolic name of an error code ("StsBadArg"); empty outside -31..0 and -223..-201.
std::string_view opencv_code_name(int code);

// Every case gives MediaError::Process:
// - OpenCV: "{message} (code: {name}, {number})", or "{message} (code: {number})" without a name;
// - ONNX Runtime: its message; the poisoned lock: "poisoned lock: another task failed inside";
// - JSON: the error's text; any other exception: its what(); a text: the text itself.
MediaError backend_error(const cv::Exception& e);
MediaError backend_error(const ort::Error& e);
MediaError backend_error(PoisonedLock);
MediaError backend_error(const project::json::Error& e);
MediaError backend_error(const std::exception& e);
MediaError backend_error(std::string_view text);

// Runs `f` (returning std::expected<T, MediaError>) and turns an exception that escapes it into
// backend_error's Process error.
template <class F>
auto catch_backend(F&& f) -> std::invoke_result_t<F> {
  try {
    return f();
  } catch (const cv::Exception& e) {
    return std::unexpected(backend_error(e));
  } catch (const std::exception& e) {
    return std::unexpected(backend_error(e));
  } catch (...) {
    return std::unexpected(backend_error(std::string_view("unknown failure")));
  }
}

}  // namespace kestrova::media::ball
