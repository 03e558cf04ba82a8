// A minimal binding of ONNX Runtime's C interface, loaded at run time with dlopen: the library and
// its function table, the environment, session options, sessions and output tensors, each owned
// by a small RAII wrapper. Only what the detectors use is bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::media::ball::ort {

// An error reported by ONNX Runtime: its message, unchanged.
struct Error {
  std::string message;

  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

// ONNX element type of 32-bit floats.
inline constexpr int kFloat = 1;

// A loaded runtime library and its function table. Never unloaded once loaded successfully.
class Library {
 public:
  // Loads the library at `path` and binds `OrtGetApiBase`; the runtime must be 1.23 or later. The
  // error is the loader's reason ("…: cannot open shared object file", "ONNX Runtime 1.22.1 is
  // older than 1.23", …). An empty path is refused: dlopen would hand back the program itself.
  static std::expected<std::shared_ptr<const Library>, std::string> open(
      const std::filesystem::path& path);

  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // The runtime's version text, such as "1.30.0".
  const std::string& version() const { return version_; }

  // The function in `slot` of the function table, as type F.
  template <class F>
  F fn(std::size_t slot) const {
    return reinterpret_cast<F>(table_[slot]);
  }

  // Turns a status returned by the runtime into an error and releases it; null is success.
  Result<void> check(void* status) const;

 private:
  Library() = default;

  void* handle_ = nullptr;
  void* const* table_ = nullptr;
  std::string version_;
};

// The runtime environment, shared by every session made on it.
class Env {
 public:
  // An environment with the runtime's default settings.
  static Result<std::shared_ptr<const Env>> create(std::shared_ptr<const Library> library);
  ~Env();
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;

  const Library& library() const { return *library_; }
  void* raw() const { return env_; }

 private:
  Env() = default;
  std::shared_ptr<const Library> library_;
  void* env_ = nullptr;
};

using Environment = std::shared_ptr<const Env>;

// The first output of a run: a runtime-allocated tensor, released when dropped.
class Output {
 public:
  Output() = default;
  Output(Output&& o) noexcept;
  Output& operator=(Output&& o) noexcept;
  ~Output();

  bool is_tensor() const { return is_tensor_; }
  int element_type() const { return element_type_; }
  const std::vector<std::int64_t>& shape() const { return shape_; }
  // The tensor's values; read them only after checking the element type and the shape.
  const float* data() const { return data_; }

 private:
  friend class Session;
  Environment env_;
  void* value_ = nullptr;
  bool is_tensor_ = false;
  int element_type_ = 0;
  std::vector<std::int64_t> shape_;
  const float* data_ = nullptr;
};

class Session {
 public:
  Session(Session&& o) noexcept = default;
  Session& operator=(Session&& o) noexcept = default;
  ~Session() = default;

  // Another handle on the same loaded session; the runtime allows runs from several threads at
  // once. The session is released with its last handle.
  Session share() const;

  // Runs the session with `input` (float data of `shape`, not copied) as its first input and
  // returns its first output.
  Result<Output> run(std::span<float> input, std::span<const std::int64_t> shape);

  const std::string& input_name() const { return input_name_; }
  const std::string& output_name() const { return output_name_; }

 private:
  friend class SessionOptions;
  Session() = default;
  Session(const Session&) = default;

  Environment env_;
  std::shared_ptr<void> session_;
  std::shared_ptr<void> memory_info_;
  std::string input_name_;
  std::string output_name_;
};

// Session options, from which any number of sessions are made.
class SessionOptions {
 public:
  static Result<SessionOptions> create(Environment env);
  SessionOptions(SessionOptions&& o) noexcept;
  SessionOptions& operator=(SessionOptions&& o) noexcept;
  ~SessionOptions();

  Result<void> set_intra_op_threads(int threads);
  // A session configuration key of the runtime's own, e.g. "session.intra_op.allow_spinning".
  Result<void> add_config_entry(const char* key, const char* value);
  Result<void> disable_cpu_arena();
  Result<void> enable_cpu_arena();
  // Automatic device selection by one of the runtime's policies (1: prefer the CPU).
  Result<void> set_ep_selection_policy(int policy);

  // A session from a model file, or from model bytes held in memory.
  Result<Session> commit_from_file(const std::filesystem::path& path) const;
  Result<Session> commit_from_memory(std::span<const std::uint8_t> bytes) const;

  const Environment& environment() const { return env_; }

 private:
  SessionOptions() = default;
  Result<Session> finish(void* raw_session) const;

  Environment env_;
  void* options_ = nullptr;
};

}  // namespace kestrova::media::ball::ort
