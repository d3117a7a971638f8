#include "speech/whisper/kernels.h"

#include <cblas.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "speech/whisper/vec8.h"

namespace sonolith::whisper {

void use_single_threaded_blas() {
  static std::once_flag once;
  std::call_once(once, [] { openblas_set_num_threads(1); });
}

void gemm(bool b_trans, int m, int n, int k, float alpha, const float* a, int lda, const float* b, int ldb, float* c,
          int ldc) {
  cblas_sgemm(CblasRowMajor, CblasNoTrans, b_trans ? CblasTrans : CblasNoTrans, m, n, k, alpha, a, lda, b, ldb, 0.0f, c,
              ldc);
}

namespace {
// Below this many values a loop stays on one thread: waking the team costs more than it saves.
constexpr int64_t kParallelMin = 1 << 16;
}  // namespace

namespace {

// A tile's weights as f32, kept by each thread for its next tiles (no allocation once grown) until
// release_tile_buffers.
thread_local std::vector<float> t_converted_tile;

// Weight bytes per part of a decoder product: enough to keep a thread streaming for a few
// microseconds, small enough that even the smallest matrices of a base model spread over all threads.
constexpr size_t kPartBytes = 32 * 1024;

// Rows x outputs tiles, at least a few per thread; each tile's product packs its own share of both
// operands, so tiles stay large enough that packing is small next to the arithmetic.
struct Tiling {
  int rows_per_tile, outs_per_tile, n_row_tiles, n_out_tiles;
};

Tiling choose_tiles(int rows, int out, int64_t in, int threads) {
  Tiling t{rows, out, 1, 1};
  const int64_t min_tiles = threads > 1 ? 3 * int64_t{threads} : 1;
  constexpr int kMinSide = 64;
  while (int64_t{t.n_row_tiles} * t.n_out_tiles < min_tiles &&
         int64_t{t.rows_per_tile} * t.outs_per_tile * in > (int64_t{1} << 20)) {
    if (t.rows_per_tile >= t.outs_per_tile && t.rows_per_tile >= 2 * kMinSide) {
      t.rows_per_tile = (t.rows_per_tile + 1) / 2;
    } else if (t.outs_per_tile >= 2 * kMinSide) {
      t.outs_per_tile = (t.outs_per_tile / 2 + 15) / 16 * 16;
    } else {
      break;
    }
    t.n_row_tiles = (rows + t.rows_per_tile - 1) / t.rows_per_tile;
    t.n_out_tiles = (out + t.outs_per_tile - 1) / t.outs_per_tile;
  }
  return t;
}

void add_bias(const Weights* b, int o0, int o1, int rows, float* y, int ldy) {
  if (b == nullptr) return;
  for (int r = 0; r < rows; ++r) {
    float* yr = y + static_cast<int64_t>(r) * ldy;
    for (int o = o0; o < o1; ++o) yr[o] += (*b)[static_cast<size_t>(o)];
  }
}

// Output rows per part of a decoding product.
int rows_per_part(const Matrix& w) {
  return static_cast<int>(std::max<size_t>(2, kPartBytes / std::max<size_t>(1, w.row_bytes())) / 2 * 2);
}

// Decoding: each part streams its share of the weights once for all rows. The products of one input
// share a single loop, so that the threads meet once for all of them.
void few_rows_linears(ThreadPool& pool, const float* x, int rows, std::span<const LinearOut> outs) {
  const CpuPath path = best_cpu_path();
  constexpr size_t kMaxOuts = 4;
  int64_t first_part[kMaxOuts + 1] = {};
  for (size_t m = 0; m < outs.size(); ++m) {
    const int per_part = rows_per_part(*outs[m].w);
    first_part[m + 1] = first_part[m] + (outs[m].out + per_part - 1) / per_part;
  }
  // The block types take the rows quantized to 8 bits, once for all of the loop's parts.
  // (A thread-local buffer, reached through a plain reference: the loop's other threads must read the
  // caller's.)
  thread_local QuantizedRows caller_rows;
  QuantizedRows& quantized = caller_rows;
  bool any_blocks = false;
  for (const LinearOut& o : outs) any_blocks = any_blocks || is_block_type(o.w->type);
  if (any_blocks) quantized.quantize(path, x, rows, outs.front().w->cols);
  pool.parallel_for(first_part[outs.size()], 2, [&](int64_t p0, int64_t p1) {
    for (size_t m = 0; m < outs.size(); ++m) {
      const int64_t a = std::max(p0, first_part[m]);
      const int64_t b = std::min(p1, first_part[m + 1]);
      if (a >= b) continue;
      const LinearOut& o = outs[m];
      const int per_part = rows_per_part(*o.w);
      const int o0 = static_cast<int>(a - first_part[m]) * per_part;
      const int o1 = std::min(o.out, static_cast<int>(b - first_part[m]) * per_part);
      if (is_block_type(o.w->type)) {
        matrix_rows_product(path, *o.w, o0, o1, quantized, o.y, o.out);
      } else {
        matrix_rows_product(path, *o.w, o0, o1, x, rows, o.y, o.out);
      }
      add_bias(o.b, o0, o1, rows, o.y, o.out);
    }
  });
}

}  // namespace

namespace {

// GELU with the tanh approximation, written as v / (1 + e^(-2u)) = v (1 + tanh u) / 2.
[[gnu::always_inline]] inline void gelu8_at(float* p) {
  constexpr float kTwoSqrt2OverPi = 2.0f * 0.79788456080286535588f;
  const v8f v = load8(p);
  store8(p, v / (1.0f + exp8(-kTwoSqrt2OverPi * v * (1.0f + 0.044715f * v * v))));
}

SONOLITH_VECTOR_CLONES
void gelu_range(float* x, int64_t n) {
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) gelu8_at(x + i);
  if (i < n) {
    float tail[8] = {};
    std::copy(x + i, x + n, tail);
    gelu8_at(tail);
    std::copy(tail, tail + (n - i), x + i);
  }
}

}  // namespace

Matrix f32_matrix(const float* data, int rows, int cols) {
  return Matrix{GgmlType::F32, rows, cols, reinterpret_cast<const uint8_t*>(data)};
}

void linears(ThreadPool& pool, const float* x, int rows, int in, std::span<const LinearOut> outs) {
  if (rows <= kMaxProductRows && outs.size() <= 4) {
    few_rows_linears(pool, x, rows, outs);
    return;
  }
  for (const LinearOut& o : outs) linear(pool, x, rows, in, *o.w, o.b, o.out, o.y);
}

void linear(ThreadPool& pool, const float* x, int rows, int in, const Matrix& w, const Weights* b, int out, float* y,
            bool gelu) {
  if (rows <= kMaxProductRows) {
    const LinearOut one{&w, b, out, y};
    few_rows_linears(pool, x, rows, {&one, 1});
    if (gelu) gelu_inplace(pool, y, int64_t{rows} * out);
    return;
  }
  const CpuPath path = best_cpu_path();
  const Tiling t = choose_tiles(rows, out, in, pool.threads());
  pool.parallel_for(int64_t{t.n_row_tiles} * t.n_out_tiles, 2, [&](int64_t j0, int64_t j1) {
    std::vector<float>& converted = t_converted_tile;
    for (int64_t j = j0; j < j1; ++j) {
      const int r0 = static_cast<int>(j / t.n_out_tiles) * t.rows_per_tile;
      const int c0 = static_cast<int>(j % t.n_out_tiles) * t.outs_per_tile;
      const int nr = std::min(t.rows_per_tile, rows - r0);
      const int nc = std::min(t.outs_per_tile, out - c0);
      const float* wt;
      if (w.type == GgmlType::F32) {
        wt = reinterpret_cast<const float*>(w.row(c0));
      } else {
        converted.resize(static_cast<size_t>(nc) * in);
        matrix_rows_to_f32(path, w, c0, nc, converted.data());
        wt = converted.data();
      }
      for (int r = r0; r < r0 + nr; ++r) {
        float* yr = y + static_cast<int64_t>(r) * out + c0;
        if (b != nullptr) {
          std::copy(b->begin() + c0, b->begin() + c0 + nc, yr);
        } else {
          std::fill(yr, yr + nc, 0.0f);
        }
      }
      cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, nr, nc, in, 1.0f, x + static_cast<int64_t>(r0) * in, in, wt,
                  in, 1.0f, y + static_cast<int64_t>(r0) * out + c0, out);
      if (gelu) {
        for (int r = r0; r < r0 + nr; ++r) gelu_range(y + static_cast<int64_t>(r) * out + c0, nc);
      }
    }
  });
}

void release_tile_buffers(ThreadPool& pool) {
  // One part per thread, each waiting in its part until every thread has one: so every thread of the
  // pool frees its own buffer.
  const int threads = pool.threads();
  std::atomic<int> arrived{0};
  pool.parallel_for(threads, 2, [&](int64_t p0, int64_t p1) {
    std::vector<float>().swap(t_converted_tile);
    arrived.fetch_add(static_cast<int>(p1 - p0));
    while (arrived.load() < threads) std::this_thread::yield();
  });
  std::vector<float>().swap(t_converted_tile);
}

void layer_norm(ThreadPool& pool, const float* x, int rows, int n, const LayerNorm& ln, float* y) {
  const float* w = ln.w.data();
  const float* b = ln.b.data();
  pool.parallel_for(rows, kParallelMin / n + 1, [&](int64_t r0, int64_t r1) {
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

void gelu_inplace(ThreadPool& pool, float* x, int64_t n) {
  pool.parallel_for((n + 7) / 8, kParallelMin / 8,
                    [&](int64_t i0, int64_t i1) { gelu_range(x + i0 * 8, std::min(n, i1 * 8) - i0 * 8); });
}

SONOLITH_VECTOR_CLONES
void softmax_row(float* x, int n) {
  constexpr float kLow = -3.0e38f;
  int i = 0;
  v8f vmax = splat8(kLow);
  for (; i + 8 <= n; i += 8) {
    const v8f v = load8(x + i);
    vmax = v > vmax ? v : vmax;
  }
  float mx = hmax8(vmax);
  for (int j = i; j < n; ++j) mx = std::max(mx, x[j]);

  v8f vsum{};
  for (i = 0; i + 8 <= n; i += 8) {
    const v8f e = exp8(load8(x + i) - mx);
    store8(x + i, e);
    vsum += e;
  }
  float sum = hsum8(vsum);
  if (i < n) {
    float tail[8];
    std::fill(tail, tail + 8, kLow);
    std::copy(x + i, x + n, tail);
    store8(tail, exp8(load8(tail) - mx));
    for (int j = i; j < n; ++j) {
      x[j] = tail[j - i];
      sum += x[j];
    }
  }
  const float inv = 1.0f / sum;
  for (i = 0; i < n; ++i) x[i] *= inv;
}

void softmax_rows(ThreadPool& pool, float* x, int rows, int n, int ld) {
  pool.parallel_for(rows, kParallelMin / n + 1, [&](int64_t r0, int64_t r1) {
    for (int64_t r = r0; r < r1; ++r) softmax_row(x + r * ld, n);
  });
}

void add_inplace(ThreadPool& pool, float* x, const float* y, int64_t n) {
  pool.parallel_for(n, kParallelMin, [&](int64_t i0, int64_t i1) {
    for (int64_t i = i0; i < i1; ++i) x[i] += y[i];
  });
}

}  // namespace sonolith::whisper
