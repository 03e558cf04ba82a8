// Counts the allocations that fail in this process: malloc and its kin are defined here in front of
// the C library's, so that a decoder that swallows a failed allocation (OpenCV turns a
// std::bad_alloc into an empty picture) still shows it to the child runner (bounded_run.hpp).
// Link it into an executable only; no header of the C library is included, as their declarations
// of these functions differ in their exception specifications.
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace {

std::atomic<std::uint64_t> g_failed{0};
std::atomic<std::uint64_t> g_largest{0};

void note(std::size_t bytes) {
  g_failed.fetch_add(1, std::memory_order_relaxed);
  std::uint64_t largest = g_largest.load(std::memory_order_relaxed);
  while (bytes > largest && !g_largest.compare_exchange_weak(largest, bytes)) {
  }
}

}  // namespace

extern "C" {

void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);

void kestrova_fuzz_failed_allocations(std::uint64_t* count, std::uint64_t* largest) {
  *count = g_failed.load();
  *largest = g_largest.load();
}

void* malloc(std::size_t bytes) {
  void* p = __libc_malloc(bytes);
  if (p == nullptr && bytes != 0) note(bytes);
  return p;
}

void* calloc(std::size_t count, std::size_t size) {
  void* p = __libc_calloc(count, size);
  if (p == nullptr && count != 0 && size != 0) note(count * size);
  return p;
}

void* realloc(void* old, std::size_t bytes) {
  void* p = __libc_realloc(old, bytes);
  if (p == nullptr && bytes != 0) note(bytes);
  return p;
}

void* memalign(std::size_t alignment, std::size_t bytes) {
  void* p = __libc_memalign(alignment, bytes);
  if (p == nullptr && bytes != 0) note(bytes);
  return p;
}

void* aligned_alloc(std::size_t alignment, std::size_t bytes) {
  return memalign(alignment, bytes);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t bytes) {
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return 22;  // EINVAL
  void* p = memalign(alignment, bytes);
  if (p == nullptr && bytes != 0) return 12;  // ENOMEM
  *out = p;
  return 0;
}
}
