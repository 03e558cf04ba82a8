#include "media/ball/ort.hpp"

#include <dlfcn.h>

#include <charconv>
#include <optional>
#include <utility>

namespace kestrova::media::ball::ort {

namespace {

// Slots of the OrtApi function table (0-based, 8 bytes each).
enum Slot : std::size_t {
  kGetErrorMessage = 2,
  kCreateEnv = 3,
  kCreateSession = 7,
  kCreateSessionFromArray = 8,
  kRun = 9,
  kCreateSessionOptions = 10,
  kEnableCpuMemArena = 18,
  kDisableCpuMemArena = 19,
  kSetIntraOpNumThreads = 24,
  kSessionGetInputName = 36,
  kSessionGetOutputName = 37,
  kCreateTensorWithDataAsOrtValue = 49,
  kIsTensor = 50,
  kGetTensorMutableData = 51,
  kGetTensorElementType = 60,
  kGetDimensionsCount = 61,
  kGetDimensions = 62,
  kGetTensorTypeAndShape = 65,
  kCreateCpuMemoryInfo = 69,
  kAllocatorFree = 76,
  kGetAllocatorWithDefaultOptions = 78,
  kReleaseEnv = 92,
  kReleaseStatus = 93,
  kReleaseMemoryInfo = 94,
  kReleaseSession = 95,
  kReleaseValue = 96,
  kReleaseTensorTypeAndShapeInfo = 99,
  kReleaseSessionOptions = 100,
  kAddSessionConfigEntry = 130,
  kSessionOptionsSetEpSelectionPolicy = 305,
};

// The API version asked for: the oldest runtime accepted is 1.23, whose API number is 23.
constexpr std::uint32_t kApiVersion = 23;
constexpr int kMinimumMinor = 23;

struct ApiBase {
  const void* (*get_api)(std::uint32_t version);
  const char* (*get_version_string)();
};

using Status = void*;
using ReleaseFn = void (*)(void*);
using GetErrorMessageFn = const char* (*)(const void*);
using CreateEnvFn = Status (*)(int, const char*, void**);
using CreateSessionFn = Status (*)(const void*, const char*, const void*, void**);
using CreateSessionFromArrayFn = Status (*)(const void*, const void*, std::size_t, const void*,
                                            void**);
using RunFn = Status (*)(void*, const void*, const char* const*, const void* const*, std::size_t,
                         const char* const*, std::size_t, void**);
using CreateSessionOptionsFn = Status (*)(void**);
using OptionsFn = Status (*)(void*);
using OptionsIntFn = Status (*)(void*, int);
using OptionsEntryFn = Status (*)(void*, const char*, const char*);
using SessionNameFn = Status (*)(const void*, std::size_t, void*, char**);
using CreateTensorWithDataFn = Status (*)(const void*, void*, std::size_t, const std::int64_t*,
                                          std::size_t, int, void**);
using IsTensorFn = Status (*)(const void*, int*);
using GetTensorMutableDataFn = Status (*)(void*, void**);
using GetElementTypeFn = Status (*)(const void*, int*);
using GetDimensionsCountFn = Status (*)(const void*, std::size_t*);
using GetDimensionsFn = Status (*)(const void*, std::int64_t*, std::size_t);
using GetTensorTypeAndShapeFn = Status (*)(const void*, void**);
using CreateCpuMemoryInfoFn = Status (*)(int, int, void**);
using AllocatorFreeFn = Status (*)(void*, void*);
using GetAllocatorFn = Status (*)(void**);

// "1.30.0" -> 30; none for anything else.
std::optional<int> minor_version(std::string_view version) {
  const auto first = version.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  const auto rest = version.substr(first + 1);
  int minor = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), minor);
  if (ec != std::errc{} || end == rest.data()) return std::nullopt;
  return minor;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

std::expected<std::shared_ptr<const Library>, std::string> Library::open(
    const std::filesystem::path& path) {
  if (path.empty()) return std::unexpected("empty library path");
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    return std::unexpected(reason ? std::string(reason) : std::string("dlopen failed"));
  }
  auto fail = [&](std::string reason) -> std::unexpected<std::string> {
    dlclose(handle);
    return std::unexpected(std::move(reason));
  };
  dlerror();
  auto* get_base = reinterpret_cast<const ApiBase* (*)()>(dlsym(handle, "OrtGetApiBase"));
  if (get_base == nullptr) {
    const char* reason = dlerror();
    return fail(reason ? std::string(reason) : std::string("OrtGetApiBase not found"));
  }
  const ApiBase* base = get_base();
  if (base == nullptr || base->get_api == nullptr || base->get_version_string == nullptr) {
    return fail("OrtGetApiBase returned no API base");
  }
  const char* version_text = base->get_version_string();
  std::string version = version_text ? version_text : "";
  const auto minor = minor_version(version);
  if (!minor) return fail("unreadable ONNX Runtime version \"" + version + "\"");
  if (*minor < kMinimumMinor) {
    return fail("ONNX Runtime " + version + " is older than 1." + std::to_string(kMinimumMinor));
  }
  const void* api = base->get_api(kApiVersion);
  if (api == nullptr) return fail("ONNX Runtime " + version + " offers no API version 23");

  std::shared_ptr<Library> library(new Library());
  library->handle_ = handle;
  library->table_ = static_cast<void* const*>(const_cast<void*>(api));
  library->version_ = std::move(version);
  return library;
}

// A loaded runtime stays for the life of the process: sessions and threads of the runtime may
// still refer to its code.
Library::~Library() = default;

Result<void> Library::check(void* status) const {
  if (status == nullptr) return {};
  const char* message = fn<GetErrorMessageFn>(kGetErrorMessage)(status);
  Error error{message ? std::string(message) : std::string()};
  fn<ReleaseFn>(kReleaseStatus)(status);
  return std::unexpected(std::move(error));
}

// ---------------------------------------------------------------------------------------------

Result<std::shared_ptr<const Env>> Env::create(std::shared_ptr<const Library> library) {
  void* raw = nullptr;
  // Logging level 2 is the runtime's own default (warnings); no name is given.
  if (auto ok = library->check(library->fn<CreateEnvFn>(kCreateEnv)(2, "", &raw)); !ok) {
    return std::unexpected(ok.error());
  }
  std::shared_ptr<Env> env(new Env());
  env->library_ = std::move(library);
  env->env_ = raw;
  return env;
}

Env::~Env() {
  if (env_ != nullptr) library_->fn<ReleaseFn>(kReleaseEnv)(env_);
}

// ---------------------------------------------------------------------------------------------

Output::Output(Output&& o) noexcept
    : env_(std::move(o.env_)),
      value_(std::exchange(o.value_, nullptr)),
      is_tensor_(o.is_tensor_),
      element_type_(o.element_type_),
      shape_(std::move(o.shape_)),
      data_(std::exchange(o.data_, nullptr)) {}

Output& Output::operator=(Output&& o) noexcept {
  if (this != &o) {
    Output old(std::move(*this));
    env_ = std::move(o.env_);
    value_ = std::exchange(o.value_, nullptr);
    is_tensor_ = o.is_tensor_;
    element_type_ = o.element_type_;
    shape_ = std::move(o.shape_);
    data_ = std::exchange(o.data_, nullptr);
  }
  return *this;
}

Output::~Output() {
  if (value_ != nullptr) env_->library().fn<ReleaseFn>(kReleaseValue)(value_);
}

// ---------------------------------------------------------------------------------------------

Session Session::share() const {
  return Session(*this);
}

Result<Output> Session::run(std::span<float> input, std::span<const std::int64_t> shape) {
  const Library& lib = env_->library();
  void* value = nullptr;
  if (auto ok = lib.check(lib.fn<CreateTensorWithDataFn>(kCreateTensorWithDataAsOrtValue)(
          memory_info_.get(), input.data(), input.size_bytes(), shape.data(), shape.size(), kFloat,
          &value));
      !ok) {
    return std::unexpected(ok.error());
  }
  const char* input_names[] = {input_name_.c_str()};
  const char* output_names[] = {output_name_.c_str()};
  const void* inputs[] = {value};
  void* outputs[] = {nullptr};
  auto ran = lib.check(lib.fn<RunFn>(kRun)(session_.get(), nullptr, input_names, inputs, 1,
                                           output_names, 1, outputs));
  lib.fn<ReleaseFn>(kReleaseValue)(value);
  if (!ran) return std::unexpected(ran.error());

  Output out;
  out.env_ = env_;
  out.value_ = outputs[0];
  int is_tensor = 0;
  if (auto ok = lib.check(lib.fn<IsTensorFn>(kIsTensor)(out.value_, &is_tensor)); !ok) {
    return std::unexpected(ok.error());
  }
  out.is_tensor_ = is_tensor != 0;
  if (!out.is_tensor_) return out;

  void* info = nullptr;
  if (auto ok =
          lib.check(lib.fn<GetTensorTypeAndShapeFn>(kGetTensorTypeAndShape)(out.value_, &info));
      !ok) {
    return std::unexpected(ok.error());
  }
  std::size_t rank = 0;
  auto shaped =
      lib.check(lib.fn<GetElementTypeFn>(kGetTensorElementType)(info, &out.element_type_));
  if (shaped) shaped = lib.check(lib.fn<GetDimensionsCountFn>(kGetDimensionsCount)(info, &rank));
  if (shaped) {
    out.shape_.assign(rank, 0);
    shaped = lib.check(lib.fn<GetDimensionsFn>(kGetDimensions)(info, out.shape_.data(), rank));
  }
  lib.fn<ReleaseFn>(kReleaseTensorTypeAndShapeInfo)(info);
  if (!shaped) return std::unexpected(shaped.error());

  void* data = nullptr;
  if (auto ok = lib.check(lib.fn<GetTensorMutableDataFn>(kGetTensorMutableData)(out.value_, &data));
      !ok) {
    return std::unexpected(ok.error());
  }
  out.data_ = static_cast<const float*>(data);
  return out;
}

// ---------------------------------------------------------------------------------------------

Result<SessionOptions> SessionOptions::create(Environment env) {
  const Library& lib = env->library();
  void* raw = nullptr;
  if (auto ok = lib.check(lib.fn<CreateSessionOptionsFn>(kCreateSessionOptions)(&raw)); !ok) {
    return std::unexpected(ok.error());
  }
  SessionOptions options;
  options.env_ = std::move(env);
  options.options_ = raw;
  return options;
}

SessionOptions::SessionOptions(SessionOptions&& o) noexcept
    : env_(std::move(o.env_)), options_(std::exchange(o.options_, nullptr)) {}

SessionOptions& SessionOptions::operator=(SessionOptions&& o) noexcept {
  if (this != &o) {
    SessionOptions old(std::move(*this));
    env_ = std::move(o.env_);
    options_ = std::exchange(o.options_, nullptr);
  }
  return *this;
}

SessionOptions::~SessionOptions() {
  if (options_ != nullptr) env_->library().fn<ReleaseFn>(kReleaseSessionOptions)(options_);
}

Result<void> SessionOptions::set_intra_op_threads(int threads) {
  const Library& lib = env_->library();
  return lib.check(lib.fn<OptionsIntFn>(kSetIntraOpNumThreads)(options_, threads));
}

Result<void> SessionOptions::add_config_entry(const char* key, const char* value) {
  const Library& lib = env_->library();
  return lib.check(lib.fn<OptionsEntryFn>(kAddSessionConfigEntry)(options_, key, value));
}

Result<void> SessionOptions::disable_cpu_arena() {
  const Library& lib = env_->library();
  return lib.check(lib.fn<OptionsFn>(kDisableCpuMemArena)(options_));
}

Result<void> SessionOptions::enable_cpu_arena() {
  const Library& lib = env_->library();
  return lib.check(lib.fn<OptionsFn>(kEnableCpuMemArena)(options_));
}

Result<void> SessionOptions::set_ep_selection_policy(int policy) {
  const Library& lib = env_->library();
  return lib.check(lib.fn<OptionsIntFn>(kSessionOptionsSetEpSelectionPolicy)(options_, policy));
}

Result<Session> SessionOptions::commit_from_file(const std::filesystem::path& path) const {
  const Library& lib = env_->library();
  void* raw = nullptr;
  if (auto ok = lib.check(
          lib.fn<CreateSessionFn>(kCreateSession)(env_->raw(), path.c_str(), options_, &raw));
      !ok) {
    return std::unexpected(ok.error());
  }
  return finish(raw);
}

Result<Session> SessionOptions::commit_from_memory(std::span<const std::uint8_t> bytes) const {
  const Library& lib = env_->library();
  void* raw = nullptr;
  if (auto ok = lib.check(lib.fn<CreateSessionFromArrayFn>(kCreateSessionFromArray)(
          env_->raw(), bytes.data(), bytes.size(), options_, &raw));
      !ok) {
    return std::unexpected(ok.error());
  }
  return finish(raw);
}

Result<Session> SessionOptions::finish(void* raw_session) const {
  const Library& lib = env_->library();
  Session session;
  session.env_ = env_;
  session.session_ = std::shared_ptr<void>(raw_session, [env = env_](void* handle) {
    env->library().fn<ReleaseFn>(kReleaseSession)(handle);
  });

  void* allocator = nullptr;
  if (auto ok = lib.check(lib.fn<GetAllocatorFn>(kGetAllocatorWithDefaultOptions)(&allocator));
      !ok) {
    return std::unexpected(ok.error());
  }
  auto name_of = [&](Slot slot, std::string& out) -> Result<void> {
    char* name = nullptr;
    if (auto ok = lib.check(lib.fn<SessionNameFn>(slot)(raw_session, 0, allocator, &name)); !ok) {
      return ok;
    }
    out = name ? name : "";
    return lib.check(lib.fn<AllocatorFreeFn>(kAllocatorFree)(allocator, name));
  };
  if (auto ok = name_of(kSessionGetInputName, session.input_name_); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = name_of(kSessionGetOutputName, session.output_name_); !ok) {
    return std::unexpected(ok.error());
  }
  // Arena allocator (1), default memory type (0): the tensor keeps its own copy of the info.
  void* memory_info = nullptr;
  if (auto ok = lib.check(lib.fn<CreateCpuMemoryInfoFn>(kCreateCpuMemoryInfo)(1, 0, &memory_info));
      !ok) {
    return std::unexpected(ok.error());
  }
  session.memory_info_ = std::shared_ptr<void>(memory_info, [env = env_](void* handle) {
    env->library().fn<ReleaseFn>(kReleaseMemoryInfo)(handle);
  });
  return session;
}

}  // namespace kestrova::media::ball::ort
