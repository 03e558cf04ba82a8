// The binder behind the stubs of lazily loaded libraries (lazy_stubs.py): a library is loaded the
// first time one of its functions is called, or earlier by kestrova_lazy_preload.
#include <dlfcn.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>

extern "C" {
extern void* kestrova_lazy_slots[];
extern const std::uint32_t kestrova_lazy_symbol_count;
extern const std::uint32_t kestrova_lazy_library_count;
extern const std::uint32_t kestrova_lazy_symbol_offsets[];
extern const std::uint32_t kestrova_lazy_library_offsets[];
extern const std::uint16_t kestrova_lazy_symbol_libraries[];
extern const char kestrova_lazy_symbol_names[];
extern const char kestrova_lazy_library_names[];
extern const std::uint32_t kestrova_lazy_preload_count;
extern const std::uint32_t kestrova_lazy_preload_offsets[];
extern const char kestrova_lazy_preload_names[];

void* kestrova_lazy_bind(std::uint32_t symbol);
bool kestrova_lazy_preload();
}

namespace {

constexpr std::uint32_t kMaxLibraries = 64;

std::mutex& load_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::atomic<void*>& handle_of(std::uint32_t library) {
  static std::atomic<void*> handles[kMaxLibraries];
  return handles[library];
}

const char* library_name(std::uint32_t library) {
  return kestrova_lazy_library_names + kestrova_lazy_library_offsets[library];
}

// The library's handle; null with the loader's message in `error` when it cannot be loaded.
void* load(std::uint32_t library, const char** error) {
  if (void* handle = handle_of(library).load(std::memory_order_acquire)) return handle;
  const std::lock_guard lock(load_mutex());
  if (void* handle = handle_of(library).load(std::memory_order_acquire)) return handle;
  // As the loader binds libraries named at link time: lazily, and visible to the libraries
  // loaded after them.
  void* handle = ::dlopen(library_name(library), RTLD_LAZY | RTLD_GLOBAL);
  if (handle == nullptr) {
    *error = ::dlerror();
    return nullptr;
  }
  handle_of(library).store(handle, std::memory_order_release);
  return handle;
}

[[noreturn]] void cannot_bind(const char* what, const char* name, const char* error) {
  // Like the loader's own refusal to start without a library, with its message.
  std::fprintf(stderr, "Kestrova: cannot load %s %s: %s\n", what, name,
               error != nullptr ? error : "unknown error");
  std::abort();
}

}  // namespace

extern "C" void* kestrova_lazy_bind(std::uint32_t symbol) {
  const std::uint32_t library = kestrova_lazy_symbol_libraries[symbol];
  const char* name = kestrova_lazy_symbol_names + kestrova_lazy_symbol_offsets[symbol];
  const char* error = nullptr;
  void* handle = load(library, &error);
  if (handle == nullptr) cannot_bind("library", library_name(library), error);
  void* function = ::dlsym(handle, name);
  if (function == nullptr) cannot_bind("function", name, ::dlerror());
  __atomic_store_n(&kestrova_lazy_slots[symbol], function, __ATOMIC_RELEASE);
  return function;
}

extern "C" bool kestrova_lazy_preload() {
  // Each library's dependencies first, one by one; a dependency that cannot be loaded shows as
  // its library's failure below.
  for (std::uint32_t i = 0; i < kestrova_lazy_preload_count; ++i) {
    (void)::dlopen(kestrova_lazy_preload_names + kestrova_lazy_preload_offsets[i],
                   RTLD_LAZY | RTLD_GLOBAL);
  }
  bool all = true;
  for (std::uint32_t library = 0; library < kestrova_lazy_library_count; ++library) {
    const char* error = nullptr;
    if (load(library, &error) == nullptr) {
      std::fprintf(stderr, "Kestrova: cannot load library %s: %s\n", library_name(library),
                   error != nullptr ? error : "unknown error");
      all = false;
    }
  }
  return all;
}
