/*
 * Replaces the global allocation operators so that one chosen allocation can be made to fail.
 * Every operator new ends in Allocate, which asks ShouldFail first; a null from it becomes
 * std::bad_alloc in AllocateOrThrow, while the nothrow forms hand it on. The atomics are shared by
 * all threads: arm with FailNthAllocation, run the code under test, then call StopFailing for the
 * verdict.
 */
#include "allocfail/FailingNew.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> g_armed{false};
std::atomic<uint64_t> g_count{0};
std::atomic<uint64_t> g_nth{0};
std::atomic<bool> g_fired{false};

bool ShouldFail() {
  // Unarmed allocations are not counted, so the count stays readable after StopFailing.
  if (!g_armed.load(std::memory_order_relaxed)) return false;
  // fetch_add returns the old value, so the first armed allocation gets n = 1 and a g_nth of 0
  // never matches.
  const uint64_t n = g_count.fetch_add(1) + 1;
  if (n != g_nth.load()) return false;
  g_fired.store(true);
  return true;
}

void* Allocate(std::size_t size, std::size_t align) {
  if (ShouldFail()) return nullptr;
  // malloc(0) may return null, which the callers would take for a failed allocation.
  if (size == 0) size = 1;
  if (align <= alignof(std::max_align_t)) return std::malloc(size);
  // Rounds the size up to a multiple of align, as aligned_alloc expects: 100 bytes at 64 give 163
  // / 64 * 64 = 128.
  return std::aligned_alloc(align, (size + align - 1) / align * align);
}

void* AllocateOrThrow(std::size_t size, std::size_t align) {
  void* p = Allocate(size, align);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

namespace xqtest {

void FailNthAllocation(uint64_t n) {
  g_count.store(0);
  g_fired.store(false);
  g_nth.store(n);
  // Armed last, so that no allocation is counted before the reset is complete.
  g_armed.store(true);
}

bool StopFailing() {
  g_armed.store(false);
  return g_fired.load();
}

uint64_t AllocationsCounted() { return g_count.load(); }

}  // namespace xqtest

constexpr std::size_t kPlain = alignof(std::max_align_t);

void* operator new(std::size_t n) { return AllocateOrThrow(n, kPlain); }
void* operator new[](std::size_t n) { return AllocateOrThrow(n, kPlain); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n, kPlain); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n, kPlain); }
void* operator new(std::size_t n, std::align_val_t a) { return AllocateOrThrow(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return AllocateOrThrow(n, static_cast<std::size_t>(a)); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return Allocate(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return Allocate(n, static_cast<std::size_t>(a));
}

// free releases memory from malloc and aligned_alloc alike, so no form needs the size or the
// alignment.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
