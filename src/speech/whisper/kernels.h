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
void gemm(bool b_trans, int m, int n, int k, float alpha, const float* a, int lda, const float* b, int ldb,
          float* c, int ldc);

void layer_norm(const float* x, int rows, int n, const LayerNorm& ln, float* y);
void gelu_inplace(float* x, int64_t n);
// Softmax of one row in place, on the calling thread; of `rows` rows with stride ld, in parallel.
void softmax_row(float* x, int n);
void softmax_rows(float* x, int rows, int n, int ld);
void add_inplace(float* x, const float* y, int64_t n);

}  // namespace sonolith::whisper
