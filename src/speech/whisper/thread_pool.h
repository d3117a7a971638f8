#pragma once
// The worker threads of the row-wise loops. Idle workers sleep (no spinning), so they never compete
// with the BLAS threads that run the products in between.

#include <cstdint>
#include <functional>

namespace sonolith::whisper {

// Threads used by parallel_for from now on (the caller counts as one).
void set_loop_threads(int n);

// Threads a loop started now would use (1 inside a loop).
int loop_threads();

// Calls fn(begin, end) on disjoint parts of [0, n), a few parts per thread taken as threads come free;
// stays on the calling thread when n < min_parallel or when called from inside a loop.
void parallel_for(int64_t n, int64_t min_parallel, const std::function<void(int64_t, int64_t)>& fn);

}  // namespace sonolith::whisper
