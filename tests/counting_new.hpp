#pragma once
// Replaces the global allocation functions with ones that count every allocation and keep
// the bytes that are live and their peak. Include it in exactly one source file of a
// program.

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace counting_new {
inline std::atomic<long> allocations{0};
// The bytes allocated and not yet freed (as malloc_usable_size counts them), and the most
// there were since the start or the last reset_peak().
inline std::atomic<long long> live_bytes{0};
inline std::atomic<long long> peak_bytes{0};
inline void reset_peak() { peak_bytes.store(live_bytes.load()); }
}  // namespace counting_new

// The replacements pair malloc with free, which the compiler cannot see through.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  counting_new::allocations.fetch_add(1, std::memory_order_relaxed);
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  const auto usable = static_cast<long long>(malloc_usable_size(p));
  const long long now = counting_new::live_bytes.fetch_add(usable, std::memory_order_relaxed) + usable;
  long long peak = counting_new::peak_bytes.load(std::memory_order_relaxed);
  while (now > peak && !counting_new::peak_bytes.compare_exchange_weak(peak, now)) {
  }
  return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept {
  if (!p) return;
  counting_new::live_bytes.fetch_sub(static_cast<long long>(malloc_usable_size(p)),
                                     std::memory_order_relaxed);
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
