#pragma once
// Storage for model weights: large arrays on 2 MiB-aligned memory that the kernel may back with huge
// pages (far fewer page faults while loading, fewer TLB misses in the products), and no zero-filling
// on resize, since the loader overwrites every value anyway.

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

namespace sonolith::whisper {

template <class T>
struct WeightAllocator {
  using value_type = T;

  WeightAllocator() = default;
  template <class U>
  WeightAllocator(const WeightAllocator<U>&) noexcept {}

  static constexpr size_t kHuge = size_t{2} << 20;
  static constexpr size_t kPage = 4096;

  // Large arrays are mapped directly, starting on a 2 MiB boundary; only their whole 2 MiB stretches
  // are advised for huge pages, so a partly used last huge page never fills memory that is not ours.
  T* allocate(size_t n) {
    const size_t bytes = n * sizeof(T);
    if (bytes < kHuge) return static_cast<T*>(::operator new(bytes));
    const size_t len = (bytes + kPage - 1) / kPage * kPage;
    void* map = ::mmap(nullptr, len + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<uintptr_t>(map);
    const uintptr_t aligned = (start + kHuge - 1) / kHuge * kHuge;
    if (aligned > start) ::munmap(map, aligned - start);
    const uintptr_t end = start + len + kHuge;
    if (end > aligned + len) ::munmap(reinterpret_cast<void*>(aligned + len), end - (aligned + len));
    ::madvise(reinterpret_cast<void*>(aligned), len / kHuge * kHuge, MADV_HUGEPAGE);  // advice only
    return reinterpret_cast<T*>(aligned);
  }

  void deallocate(T* p, size_t n) noexcept {
    const size_t bytes = n * sizeof(T);
    if (bytes < kHuge) {
      ::operator delete(p);
    } else {
      ::munmap(p, (bytes + kPage - 1) / kPage * kPage);
    }
  }

  // Default-initialisation: resize() leaves new floats unset instead of writing zeros.
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }

  friend bool operator==(const WeightAllocator&, const WeightAllocator&) { return true; }
};

// Gives the whole pages inside [p, p + n) back to the system, for storage of WeightAllocator that is
// mapped (kHuge bytes or more; smaller blocks are left alone): values there are dead, and the pages
// read as zeros when touched again.
template <class T>
void discard_pages(T* p, size_t n) {
  if (n * sizeof(T) < WeightAllocator<T>::kHuge) return;
  constexpr uintptr_t kPage = WeightAllocator<T>::kPage;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + kPage - 1) / kPage * kPage;
  const uintptr_t end = reinterpret_cast<uintptr_t>(p + n) / kPage * kPage;
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

}  // namespace sonolith::whisper
