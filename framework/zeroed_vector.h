// Zero-filled arrays whose pages are first touched by the work that writes
// them, not by the thread that takes them.
//
// A large std::vector filled with zeros writes every byte on the calling
// thread before any band runs: the fresh pages fault in one by one, serially,
// ahead of the banded passes (in a virtual machine about 10 ms for the 24 MB
// of Twincle's line counts on a 3000 x 2000 picture, a fifth of its render on
// 15 threads). The system hands out large blocks already zeroed, so calloc
// need not write them: the pages are touched, and faulted in, by the bands
// that fill them, on every thread at once, and a block freed before it is
// used costs next to nothing.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "framework/worker_team.h"

namespace velune {

// The allocator of ZeroedVector: calloc's zeroed memory, where
// value-initialising an element leaves its zero bytes as they are.
template <typename T>
struct ZeroedAllocator {
  static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>,
                "zero bytes must be a valid T");
  using value_type = T;
  ZeroedAllocator() = default;
  template <typename U>
  ZeroedAllocator(const ZeroedAllocator<U>&) noexcept {}  // NOLINT: converting, like std::allocator

  T* allocate(size_t n) {
    if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    void* block = std::calloc(n == 0 ? 1 : n, sizeof(T));
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  void deallocate(T* p, size_t) noexcept { std::free(p); }

  // Value-initialisation: the bytes are zero already.
  template <typename U>
  void construct(U*) noexcept {}
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }

  friend bool operator==(const ZeroedAllocator&, const ZeroedAllocator&) { return true; }
  friend bool operator!=(const ZeroedAllocator&, const ZeroedAllocator&) { return false; }
};

template <typename T>
using ZeroedVector = std::vector<T, ZeroedAllocator<T>>;

// v holds n zeros in fresh memory (its old block freed); throws
// std::bad_alloc when memory is short.
template <typename T>
void AssignZeroed(ZeroedVector<T>& v, size_t n) {
  ZeroedVector<T>(n).swap(v);
}

// Faults in the pages of v, still zero, on the team: each task a run of
// whole pages of its own, so that no two threads fault on one page. For a
// buffer that the passes fill in an order of their own (columns down many
// rows, say), where the threads would otherwise contend for the same pages.
template <typename T>
void TouchPages(ZeroedVector<T>& v, WorkerTeam& team) {
  constexpr size_t kTaskBytes = size_t{1} << 20;
  constexpr size_t kPageBytes = 4096;
  char* bytes = reinterpret_cast<char*>(v.data());
  const size_t size = v.size() * sizeof(T);
  const size_t tasks = (size + kTaskBytes - 1) / kTaskBytes;
  team.Run(static_cast<int32_t>(tasks), [&](int32_t n) {
    const size_t begin = static_cast<size_t>(n) * kTaskBytes, end = std::min(size, begin + kTaskBytes);
    for (size_t at = begin; at < end; at += kPageBytes) reinterpret_cast<volatile char*>(bytes)[at] = 0;
  });
}

}  // namespace velune
