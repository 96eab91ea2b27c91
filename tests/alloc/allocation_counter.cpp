/*
 * Replaces the process's malloc family and operator new and delete with versions that keep counts
 * and forward to glibc. Each allocating entry first asks ShouldFail whether a requested failure is
 * due, then passes its block through Counted; releases go through Release, except that realloc
 * does its own bookkeeping. The state is a set of separate atomics, so a before-and-after
 * comparison means something only while no other thread allocates.
 */
#include "alloc/allocation_counter.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

// glibc's own allocator under its internal names: the replacements below
// count and forward to them.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);
}

namespace kx::test {
namespace {

std::atomic<size_t> allocationCount{0};
std::atomic<size_t> releaseCount{0};
std::atomic<const void*> lastAllocation{nullptr};
std::atomic<const void*> lastRelease{nullptr};
std::atomic<bool> failNext{false};

// The exchange reads and clears the request in one step, so one request fails exactly one
// allocation even when threads race for it. Call it once per allocation: a second call would see
// false.
bool ShouldFail() { return failNext.exchange(false); }

// Null passes through uncounted, so a failed allocation leaves both the count and the last block
// as they were.
void* Counted(void* block) {
  if (block != nullptr) {
    allocationCount.fetch_add(1);
    lastAllocation.store(block);
  }
  return block;
}

void Release(void* block) {
  // Freeing or deleting null is legal and does nothing, so it must not count as a release.
  if (block == nullptr) return;
  releaseCount.fetch_add(1);
  lastRelease.store(block);
  // Calling free here would come back to Release through the replacement below and never end.
  __libc_free(block);
}

void* Allocate(size_t size) {
  return ShouldFail() ? nullptr : Counted(__libc_malloc(size));
}

void* AllocateAligned(size_t size, std::align_val_t alignment) {
  return ShouldFail()
             ? nullptr
             : Counted(__libc_memalign(static_cast<size_t>(alignment), size));
}

// The throwing forms of operator new may not return null, so both a requested and a real failure
// become std::bad_alloc here.
void* AllocateOrThrow(size_t size) {
  void* block = Allocate(size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void* AllocateAlignedOrThrow(size_t size, std::align_val_t alignment) {
  void* block = AllocateAligned(size, alignment);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

}  // namespace

AllocationCounts CurrentAllocationCounts() {
  return {allocationCount.load(), releaseCount.load()};
}
const void* LastAllocation() { return lastAllocation.load(); }
const void* LastRelease() { return lastRelease.load(); }
bool FailNextAllocation() { return failNext.exchange(true); }
bool AllocationFailurePending() { return failNext.load(); }

}  // namespace kx::test

using kx::test::Allocate;
using kx::test::AllocateAligned;
using kx::test::AllocateAlignedOrThrow;
using kx::test::AllocateOrThrow;
using kx::test::Counted;
using kx::test::Release;
using kx::test::ShouldFail;

extern "C" {

void* malloc(size_t size) noexcept { return Allocate(size); }

void* calloc(size_t count, size_t size) noexcept {
  return ShouldFail() ? nullptr : Counted(__libc_calloc(count, size));
}

// A resize is a release of the old block and an allocation of the new one.
void* realloc(void* block, size_t size) noexcept {
  // Leaves before the old block is touched, as a failed realloc must: the caller still owns that
  // block and no release is counted.
  if (ShouldFail()) return nullptr;
  if (block != nullptr) {
    // Recorded ahead of the call because the old pointer may no longer be used once the resize has
    // succeeded.
    kx::test::releaseCount.fetch_add(1);
    kx::test::lastRelease.store(block);
  }
  void* resized = __libc_realloc(block, size);
  // A null result means failure only for a non-zero size. With size 0 glibc frees the block and
  // returns null, so that release stays counted.
  if (resized == nullptr && block != nullptr && size != 0) {
    kx::test::releaseCount.fetch_sub(1);  // the old block is still live
  }
  return Counted(resized);
}

void free(void* block) noexcept { Release(block); }

void* memalign(size_t alignment, size_t size) noexcept {
  return ShouldFail() ? nullptr : Counted(__libc_memalign(alignment, size));
}

void* aligned_alloc(size_t alignment, size_t size) noexcept {
  return memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
  void* block = memalign(alignment, size);
  // Failure is reported by the return value and leaves the caller's pointer unwritten.
  if (block == nullptr) return ENOMEM;
  *out = block;
  return 0;
}

}  // extern "C"

void* operator new(size_t size) { return AllocateOrThrow(size); }
void* operator new[](size_t size) { return AllocateOrThrow(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size);
}
void* operator new(size_t size, std::align_val_t alignment) {
  return AllocateAlignedOrThrow(size, alignment);
}
void* operator new[](size_t size, std::align_val_t alignment) {
  return AllocateAlignedOrThrow(size, alignment);
}
void* operator new(size_t size, std::align_val_t alignment,
                   const std::nothrow_t&) noexcept {
  return AllocateAligned(size, alignment);
}
void* operator new[](size_t size, std::align_val_t alignment,
                     const std::nothrow_t&) noexcept {
  return AllocateAligned(size, alignment);
}

// Every form of delete ends in Release. The size and alignment arguments can be ignored because
// glibc's free accepts blocks from its malloc and its memalign alike.
void operator delete(void* block) noexcept { Release(block); }
void operator delete[](void* block) noexcept { Release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept {
  Release(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  Release(block);
}
void operator delete(void* block, size_t) noexcept { Release(block); }
void operator delete[](void* block, size_t) noexcept { Release(block); }
void operator delete(void* block, std::align_val_t) noexcept { Release(block); }
void operator delete[](void* block, std::align_val_t) noexcept {
  Release(block);
}
void operator delete(void* block, size_t, std::align_val_t) noexcept {
  Release(block);
}
void operator delete[](void* block, size_t, std::align_val_t) noexcept {
  Release(block);
}
void operator delete(void* block, std::align_val_t,
                     const std::nothrow_t&) noexcept {
  Release(block);
}
void operator delete[](void* block, std::align_val_t,
                       const std::nothrow_t&) noexcept {
  Release(block);
}
