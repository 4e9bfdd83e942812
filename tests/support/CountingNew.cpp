/*
 * Replaces the program's global operator new and delete with versions over the C heap that can be
 * told to fail. Each operator new goes through Allocate or AllocateAligned, which first ask
 * ShouldFail; a null result becomes std::bad_alloc in OrThrow or is returned as it is by the
 * nothrow forms. The state is a handful of atomics shared by all threads, set by FailNthAllocation
 * and read back after StopFailing.
 */
#include "support/CountingNew.h"

#if defined(_WIN32)
#include <malloc.h>  // _aligned_malloc
#endif

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

std::atomic<uint64_t> g_total{0};
std::atomic<bool> g_armed{false};
std::atomic<uint64_t> g_count{0};
std::atomic<uint64_t> g_nth{0};
std::atomic<bool> g_fired{false};

// The armed count goes on past the failure, so equality holds once: with n = 3 the third call
// finds g_count at 2, gets 3 and fails, and the fourth gets 4 and succeeds.
bool ShouldFail() {
  g_total.fetch_add(1, std::memory_order_relaxed);
  if (!g_armed.load(std::memory_order_relaxed)) return false;
  const uint64_t n = g_count.fetch_add(1) + 1;
  if (n != g_nth.load()) return false;
  g_fired.store(true);
  return true;
}

void* Allocate(std::size_t size) {
  if (ShouldFail()) return nullptr;
  // malloc(0) may return null, which OrThrow would take for a failure.
  return std::malloc(size == 0 ? 1 : size);
}

// Over-aligned forms: their own allocator, and their own release below.
void* AllocateAligned(std::size_t size, std::align_val_t align) {
  if (ShouldFail()) return nullptr;
  const auto a = static_cast<std::size_t>(align);
  if (size == 0) size = 1;
#if defined(_WIN32)
  return _aligned_malloc(size, a);
#else
  // aligned_alloc wants a multiple of the alignment: 20 bytes at 16 become 35 / 16 * 16 = 32.
  return std::aligned_alloc(a, (size + a - 1) / a * a);
#endif
}

// Memory from _aligned_malloc must not go to plain free.
void FreeAligned(void* p) {
#if defined(_WIN32)
  _aligned_free(p);
#else
  std::free(p);
#endif
}

template <typename P>
P OrThrow(P p) {
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

namespace xqtest {

void FailNthAllocation(uint64_t n) {
  g_count.store(0);
  g_fired.store(false);
  g_nth.store(n);
  g_armed.store(true);
}

// Leaves g_count as it is, so AllocationsCounted still answers afterwards.
bool StopFailing() {
  g_armed.store(false);
  return g_fired.load();
}

uint64_t AllocationsCounted() { return g_count.load(); }

uint64_t AllocationCount() { return g_total.load(); }

}  // namespace xqtest

void* operator new(std::size_t n) { return OrThrow(Allocate(n)); }
void* operator new[](std::size_t n) { return OrThrow(Allocate(n)); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new(std::size_t n, std::align_val_t a) { return OrThrow(AllocateAligned(n, a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return OrThrow(AllocateAligned(n, a)); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return AllocateAligned(n, a); }
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return AllocateAligned(n, a); }

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { FreeAligned(p); }
void operator delete[](void* p, std::align_val_t) noexcept { FreeAligned(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { FreeAligned(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { FreeAligned(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { FreeAligned(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { FreeAligned(p); }
