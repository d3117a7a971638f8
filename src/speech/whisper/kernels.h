#pragma once
// The numeric building blocks of the Whisper network: BLAS products and row-wise operations.

#include <cstdint>
#include <span>

#include "speech/whisper/model.h"
#include "speech/whisper/thread_pool.h"

namespace sonolith::whisper {

// The products are split into tiles on our own pools' threads, each tile one BLAS call on the thread
// that runs it: BLAS threads of their own would wait for each other (spinning) and compete with ours.
// So OpenBLAS is told once, for the whole process, to run every call on the calling thread. The
// engine calls this before it loads a model, every network when it is created; later calls do nothing.
void use_single_threaded_blas();

// y[rows][out] = x[rows][in] * w[out][in]^T (+ b) on the pool's threads. Up to kMaxProductRows rows
// (decoding) read each weight byte once, in parts of a few tens of KB; more rows (encoding) are cut
// into tiles whose weights are converted to f32 for BLAS on the thread that runs the tile.
// With gelu, GELU is applied to each tile of y while it is in the cache, instead of in a pass of its own.
void linear(ThreadPool& pool, const float* x, int rows, int in, const Matrix& w, const Weights* b, int out, float* y,
            bool gelu = false);

// Frees the f32 weight tiles that the pool's threads keep between the products of a window.
void release_tile_buffers(ThreadPool& pool);

// One product of several over the same input: y[rows][out] = x * w^T (+ b).
struct LinearOut {
  const Matrix* w;
  const Weights* b;
  int out;
  float* y;
};
// The products of one input (up to four), in one parallel loop when decoding.
void linears(ThreadPool& pool, const float* x, int rows, int in, std::span<const LinearOut> outs);

// A matrix over f32 values held elsewhere.
Matrix f32_matrix(const float* data, int rows, int cols);

// Generic strided product C = alpha * A * B^T (b_trans) or A * B, all row-major, on the calling thread.
void gemm(bool b_trans, int m, int n, int k, float alpha, const float* a, int lda, const float* b, int ldb, float* c,
          int ldc);

void layer_norm(ThreadPool& pool, const float* x, int rows, int n, const LayerNorm& ln, float* y);
void gelu_inplace(ThreadPool& pool, float* x, int64_t n);
// Softmax of one row in place, on the calling thread; of `rows` rows with stride ld, in parallel.
void softmax_row(float* x, int n);
void softmax_rows(ThreadPool& pool, float* x, int rows, int n, int ld);
// Attention of one query q over n_keys keys and values in the order of the keys, as flash-attention
// kernels do it: a running maximum, scores scaled by `scale`, and the weighted values summed at half
// precision. The keys and values are stored as half floats, laid out for reading front to back:
// Kt is d rows of stride ldk >= n_keys (the keys transposed), V is n_keys rows of d. Scores and
// exponentials are computed eight keys at a time. scratch holds 2 * n_keys + d floats.
void attend_halves(CpuPath path, const float* q, const uint16_t* Kt, int ldk, const uint16_t* V, int n_keys, int d,
                   float scale, float* scratch, float* out);

// n floats as half floats, rounded to nearest even.
void to_halves(CpuPath path, const float* src, uint16_t* dst, int64_t n);

void add_inplace(ThreadPool& pool, float* x, const float* y, int64_t n);

}  // namespace sonolith::whisper
