// The ONNX Runtime of the process: where its library is found, the one environment every detector
// shares, and the session options of the ball detector for each execution choice.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "media/ball/ort.hpp"
#include "media/error.hpp"

namespace kestrova::media::ball {

// Where the ball models run. The Core ML choices have no provider on Linux: they run on the CPU
// provider and keep their names, which enter scan keys and reports.
enum class Execution : std::uint8_t { CoreMl = 0, CoreMlGpu = 1, CoreMlNeuralEngine = 2, Cpu = 3 };

// "CoreMl", "CoreMlGpu", "CoreMlNeuralEngine" or "Cpu".
std::string_view execution_name(Execution execution);

// The library loaded when neither the caller nor the environment names one.
inline constexpr std::string_view kDefaultRuntimeLibrary = "libonnxruntime.so";

// The caller's path; else KESTROVA_ORT_LIBRARY when set (even empty); else ORT_DYLIB_PATH when
// set; else kDefaultRuntimeLibrary, resolved by the dynamic loader's search.
std::filesystem::path runtime_library_path(const std::optional<std::filesystem::path>& path);

// Paths compared component by component: repeated and trailing separators do not matter; a
// relative and an absolute path to one file differ.
bool same_library_path(const std::filesystem::path& a, const std::filesystem::path& b);

// Holds the runtime once it has been loaded: the first successful call loads the library and
// creates the environment; later calls with the same path share it, calls with another path fail
// with "ONNX Runtime is already initialized from {}". A failed load leaves it empty.
class RuntimeSlot {
 public:
  std::expected<ort::Environment, MediaError> environment(std::filesystem::path path);

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  std::optional<std::pair<std::filesystem::path, ort::Environment>> loaded_;
};

// The process's runtime slot.
std::expected<ort::Environment, MediaError> runtime_environment(std::filesystem::path path);

// Session options for every session of one ball-detector opening: two intra-op threads and the
// execution's provider (the CPU provider with its memory arena off for Cpu).
std::expected<ort::SessionOptions, MediaError> ball_session_builder(ort::Environment env,
                                                                    Execution execution);

}  // namespace kestrova::media::ball
