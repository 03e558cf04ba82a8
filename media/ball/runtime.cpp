#include "media/ball/runtime.hpp"

#include <spdlog/spdlog.h>

#include <cstdlib>
#include <vector>

#include "media/ball/backend_error.hpp"

namespace kestrova::media::ball {

namespace {

std::vector<std::filesystem::path> components(const std::filesystem::path& p) {
  std::vector<std::filesystem::path> parts;
  for (const auto& part : p) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

void log_cpu_stand_in(Execution execution) {
  static std::once_flag once;
  std::call_once(once, [execution] {
    spdlog::info("No Core ML provider on this platform: {} ball models run on the CPU provider",
                 execution_name(execution));
  });
}

}  // namespace

std::string_view execution_name(Execution execution) {
  switch (execution) {
    case Execution::CoreMl:
      return "CoreMl";
    case Execution::CoreMlGpu:
      return "CoreMlGpu";
    case Execution::CoreMlNeuralEngine:
      return "CoreMlNeuralEngine";
    case Execution::Cpu:
      return "Cpu";
  }
  return "Cpu";
}

std::filesystem::path runtime_library_path(const std::optional<std::filesystem::path>& path) {
  if (path) return *path;
  if (const char* v = std::getenv("KESTROVA_ORT_LIBRARY")) return v;
  if (const char* v = std::getenv("ORT_DYLIB_PATH")) return v;
  return std::filesystem::path(kDefaultRuntimeLibrary);
}

bool same_library_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return components(a) == components(b);
}

std::expected<ort::Environment, MediaError> RuntimeSlot::environment(std::filesystem::path path) {
  std::lock_guard lock(mutex_);
  if (poisoned_) return std::unexpected(backend_error(PoisonedLock{}));
  try {
    if (loaded_) {
      if (same_library_path(path, loaded_->first)) return loaded_->second;
      return std::unexpected(MediaError::process("ONNX Runtime is already initialized from " +
                                                 loaded_->first.string()));
    }
    auto library = ort::Library::open(path);
    if (!library) {
      return std::unexpected(MediaError::process("Could not load ONNX Runtime from " +
                                                 path.string() + ": " + library.error()));
    }
    auto env = ort::Env::create(std::move(*library));
    if (!env) {
      return std::unexpected(
          MediaError::process("Could not initialize ONNX Runtime: " + env.error().message));
    }
    loaded_.emplace(std::move(path), *env);
    return *env;
  } catch (const std::exception& e) {
    // A failure inside the lock leaves the slot in an unknown state: refuse every later call.
    poisoned_ = true;
    return std::unexpected(backend_error(e));
  }
}

std::expected<ort::Environment, MediaError> runtime_environment(std::filesystem::path path) {
  static RuntimeSlot slot;
  return slot.environment(std::move(path));
}

std::expected<ort::SessionOptions, MediaError> ball_session_builder(ort::Environment env,
                                                                    Execution execution) {
  return catch_backend([&]() -> std::expected<ort::SessionOptions, MediaError> {
    auto options = ort::SessionOptions::create(std::move(env));
    if (!options) return std::unexpected(backend_error(options.error()));
    if (auto ok = options->set_intra_op_threads(2); !ok) {
      return std::unexpected(backend_error(ok.error()));
    }
    // Between runs the intra-op worker waits asleep instead of spinning: the frame reader, the
    // camera estimator and ffmpeg need those cores while the detector has nothing to run.
    if (auto ok = options->add_config_entry("session.intra_op.allow_spinning", "0"); !ok) {
      return std::unexpected(backend_error(ok.error()));
    }
    if (execution == Execution::Cpu) {
      // The CPU provider is built in; registering it only turns the memory arena off, and a
      // failure to do so is not an error.
      (void)options->disable_cpu_arena();
    } else {
      log_cpu_stand_in(execution);
    }
    return std::move(*options);
  });
}

}  // namespace kestrova::media::ball
