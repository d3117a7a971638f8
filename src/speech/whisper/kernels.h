#pragma once
// The numeric building blocks of the Whisper network: BLAS products and row-wise operations.

#include <cstdint>

#include "speech/whisper/model.h"

namespace sonolith::whisper {

// Threads used by the products (BLAS) and by the row-wise loops.
void set_compute_threads(int n);

// y[rows][out] = x[rows][in] * w[out][in]^T (+ b), in tiles on the loop threads.
void linear(const float* x, int rows, int in, const Weights& w, const Weights* b, int out, float* y);

// Generic strided product C = alpha * A * B^T (b_trans) or A * B, all row-major, on the calling thread.
void gemm(bool b_trans, int m, int n, int k, float alpha, const float* a, int lda, const float* b, int ldb, float* c,
          int ldc);

void layer_norm(const float* x, int rows, int n, const LayerNorm& ln, float* y);
void gelu_inplace(float* x, int64_t n);
// Softmax of one row in place, on the calling thread; of `rows` rows with stride ld, in parallel.
void softmax_row(float* x, int n);
void softmax_rows(float* x, int rows, int n, int ld);
// Attention of one query q over n_keys keys and values (rows of d values, stride ld), in the order of
// the keys as flash-attention kernels do it: a running maximum, scores scaled by `scale`, and the weighted
// values summed at half precision. acc is d floats of scratch.
void attend_half(const float* q, const float* K, const float* V, int n_keys, int d, int ld, float scale, float* acc,
                 float* out);

// The same with the keys transposed (Kt[j * ldk + i] is value j of key i) and values of stride ldv: the
// scores and exponentials are computed eight keys at a time. scratch holds 2 * n_keys floats.
void attend_half_transposed(const float* q, const float* Kt, int ldk, const float* V, int ldv, int n_keys, int d,
                            float scale, float* scratch, float* acc, float* out);

void add_inplace(float* x, const float* y, int64_t n);

}  // namespace sonolith::whisper
