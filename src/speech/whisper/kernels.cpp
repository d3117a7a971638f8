#include "speech/whisper/kernels.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>

#include "speech/whisper/thread_pool.h"

namespace sonolith::whisper {

void set_compute_threads(int n) {
    n = std::max(1, n);
    openblas_set_num_threads(n);
    set_loop_threads(n);
}

void gemm(bool b_trans, int m, int n, int k, float alpha, const float* a, int lda, const float* b, int ldb,
          float* c, int ldc) {
    cblas_sgemm(CblasRowMajor, CblasNoTrans, b_trans ? CblasTrans : CblasNoTrans, m, n, k, alpha, a, lda, b, ldb,
                0.0f, c, ldc);
}

namespace {
// Below this many values a loop stays on one thread: waking the team costs more than it saves.
constexpr int64_t kParallelMin = 1 << 16;
}  // namespace

void linear(const float* x, int rows, int in, const Weights& w, const Weights* b, int out, float* y) {
    if (rows <= 4) {
        // A few rows (decoding): matrix-vector products read the weights once without packing them.
        for (int r = 0; r < rows; ++r) {
            float* yr = y + static_cast<int64_t>(r) * out;
            if (b != nullptr) std::copy(b->begin(), b->end(), yr);
            cblas_sgemv(CblasRowMajor, CblasNoTrans, out, in, 1.0f, w.data(), in, x + static_cast<int64_t>(r) * in, 1,
                        b != nullptr ? 1.0f : 0.0f, yr, 1);
        }
        return;
    }
    if (b != nullptr) {
        for (int r = 0; r < rows; ++r) std::copy(b->begin(), b->end(), y + static_cast<int64_t>(r) * out);
    }
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, out, in, 1.0f, x, in, w.data(), in,
                b != nullptr ? 1.0f : 0.0f, y, out);
}

void layer_norm(const float* x, int rows, int n, const LayerNorm& ln, float* y) {
    const float* w = ln.w.data();
    const float* b = ln.b.data();
    parallel_for(rows, kParallelMin / n + 1, [&](int64_t r0, int64_t r1) {
    for (int64_t r = r0; r < r1; ++r) {
        const float* xr = x + static_cast<int64_t>(r) * n;
        float* yr = y + static_cast<int64_t>(r) * n;
        double mean = 0.0;
        for (int i = 0; i < n; ++i) mean += xr[i];
        mean /= n;
        double var = 0.0;
        for (int i = 0; i < n; ++i) {
            const double d = xr[i] - mean;
            var += d * d;
        }
        var /= n;
        const float scale = static_cast<float>(1.0 / std::sqrt(var + 1e-5));
        const float fmean = static_cast<float>(mean);
        for (int i = 0; i < n; ++i) yr[i] = (xr[i] - fmean) * scale * w[i] + b[i];
    }
    });
}

void gelu_inplace(float* x, int64_t n) {
    constexpr float kSqrt2OverPi = 0.79788456080286535588f;
    parallel_for(n, kParallelMin, [&](int64_t i0, int64_t i1) {
        for (int64_t i = i0; i < i1; ++i) {
            const float v = x[i];
            x[i] = 0.5f * v * (1.0f + std::tanh(kSqrt2OverPi * v * (1.0f + 0.044715f * v * v)));
        }
    });
}

void softmax_rows(float* x, int rows, int n, int ld) {
    parallel_for(rows, kParallelMin / n + 1, [&](int64_t r0, int64_t r1) {
    for (int64_t r = r0; r < r1; ++r) {
        float* xr = x + r * ld;
        const float mx = *std::max_element(xr, xr + n);
        float sum = 0.0f;
        for (int i = 0; i < n; ++i) {
            xr[i] = std::exp(xr[i] - mx);
            sum += xr[i];
        }
        const float inv = 1.0f / sum;
        for (int i = 0; i < n; ++i) xr[i] *= inv;
    }
    });
}

void add_inplace(float* x, const float* y, int64_t n) {
    parallel_for(n, kParallelMin, [&](int64_t i0, int64_t i1) {
        for (int64_t i = i0; i < i1; ++i) x[i] += y[i];
    });
}

}  // namespace sonolith::whisper
