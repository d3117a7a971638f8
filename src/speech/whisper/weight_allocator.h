#pragma once
// Storage for model weights: large arrays on 2 MiB-aligned memory that the kernel may back with huge
// pages (far fewer page faults while loading, fewer TLB misses in the products), and no zero-filling
// on resize, since the loader overwrites every value anyway.

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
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

    T* allocate(size_t n) {
        const size_t bytes = n * sizeof(T);
        if (bytes < kHuge) return static_cast<T*>(::operator new(bytes));
        const size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
        void* p = std::aligned_alloc(kHuge, rounded);
        if (p == nullptr) throw std::bad_alloc();
        ::madvise(p, rounded, MADV_HUGEPAGE);  // advice only: without huge pages this is still correct
        return static_cast<T*>(p);
    }

    void deallocate(T* p, size_t n) noexcept {
        if (n * sizeof(T) < kHuge) {
            ::operator delete(p);
        } else {
            std::free(p);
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

}  // namespace sonolith::whisper
