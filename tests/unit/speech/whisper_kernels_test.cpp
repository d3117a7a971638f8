#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "speech/whisper/kernels.h"
#include "speech/whisper/matrix.h"

namespace sonolith::whisper {
namespace {

std::vector<float> random_values(size_t n, unsigned seed, float scale = 1.0f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-scale, scale);
  std::vector<float> v(n);
  for (float& x : v) x = dist(rng);
  return v;
}

// Every product path (one row, a few rows, tiles across threads, sizes that leave vector tails) against
// a plain sum in double.
TEST(WhisperKernels, LinearMatchesPlainProduct) {
  struct Case {
    int rows, in, out, threads;
  };
  const Case cases[] = {{1, 37, 70, 1}, {3, 64, 129, 1}, {4, 19, 8, 4}, {5, 64, 33, 1}, {300, 130, 520, 4}};
  for (const auto& c : cases) {
    ThreadPool pool(c.threads);
    const auto x = random_values(static_cast<size_t>(c.rows) * c.in, 1);
    const auto wv = random_values(static_cast<size_t>(c.out) * c.in, 2);
    const auto bv = random_values(static_cast<size_t>(c.out), 3);
    const Weights b(bv.begin(), bv.end());
    const Matrix w = f32_matrix(wv.data(), c.out, c.in);
    for (const bool with_bias : {false, true}) {
      std::vector<float> y(static_cast<size_t>(c.rows) * c.out, 99.0f);
      linear(pool, x.data(), c.rows, c.in, w, with_bias ? &b : nullptr, c.out, y.data());
      for (int r = 0; r < c.rows; ++r) {
        for (int o = 0; o < c.out; ++o) {
          double want = with_bias ? b[static_cast<size_t>(o)] : 0.0;
          for (int i = 0; i < c.in; ++i) {
            want += double{x[static_cast<size_t>(r) * c.in + i]} * wv[static_cast<size_t>(o) * c.in + i];
          }
          ASSERT_NEAR(y[static_cast<size_t>(r) * c.out + o], want, 1e-4)
              << c.rows << "x" << c.in << "x" << c.out << " row " << r << " out " << o;
        }
      }
    }
  }
}

TEST(WhisperKernels, SoftmaxAndGeluMatchTheirFormulas) {
  for (const int n : {1, 7, 8, 1500}) {
    auto x = random_values(static_cast<size_t>(n), 4, 30.0f);
    const auto in = x;
    softmax_row(x.data(), n);
    double mx = -1e30, sum = 0.0;
    for (float v : in) mx = std::max(mx, double{v});
    for (float v : in) sum += std::exp(v - mx);
    for (int i = 0; i < n; ++i)
      ASSERT_NEAR(x[static_cast<size_t>(i)], std::exp(in[static_cast<size_t>(i)] - mx) / sum, 1e-6);
  }
  auto g = random_values(1003, 5, 12.0f);
  g.push_back(-100.0f);
  g.push_back(100.0f);
  const auto in = g;
  ThreadPool pool(3);
  gelu_inplace(pool, g.data(), static_cast<int64_t>(g.size()));
  for (size_t i = 0; i < g.size(); ++i) {
    const double v = in[i];
    const double want = 0.5 * v * (1.0 + std::tanh(0.7978845608028654 * v * (1.0 + 0.044715 * v * v)));
    ASSERT_NEAR(g[i], want, 1e-5 * std::max(1.0, std::abs(v))) << v;
  }
}

// The weight-matrix kernels for every element type and CPU path, against sums in double precision
// over the values the file's bytes stand for.

constexpr GgmlType kTypes[] = {GgmlType::F32,  GgmlType::F16,  GgmlType::Q8_0, GgmlType::Q5_0,
                               GgmlType::Q5_1, GgmlType::Q4_0, GgmlType::Q4_1};

// A rows x cols matrix of random values stored as `type`, with the values its bytes stand for.
struct TypedMatrix {
  std::vector<uint8_t> bytes;
  std::vector<float> values;
  Matrix m;

  TypedMatrix(GgmlType type, int rows, int cols, unsigned seed) {
    const auto src = random_values(static_cast<size_t>(rows) * cols, seed, 0.5f);
    bytes.resize(static_cast<size_t>(rows) * cols / ggml_block_values(type) * ggml_block_bytes(type));
    quantize_row(type, src.data(), bytes.data(), static_cast<int64_t>(src.size()));
    values.resize(src.size());
    dequantize_row(type, bytes.data(), values.data(), static_cast<int64_t>(src.size()));
    m = Matrix{type, rows, cols, bytes.data()};
  }
};

std::vector<CpuPath> paths() {
  std::vector<CpuPath> p{CpuPath::Plain};
  if (cpu_path_available(CpuPath::Avx2)) p.push_back(CpuPath::Avx2);
  return p;
}

const char* path_name(CpuPath p) { return p == CpuPath::Plain ? "plain" : "avx2"; }

// Attention of one query, key after key, as the flash-attention kernels compute it: a running maximum,
// and the weighted values summed at half precision (x rounded to the 11 significant bits of a half by
// a Veltkamp split).
float round_half(float x) {
  volatile float c = x * 8193.0f;  // kept apart from the subtraction: a fused multiply-add would skip it
  return c - (c - x);
}

std::vector<float> attend_one_pass(const std::vector<float>& q, const std::vector<float>& K,
                                   const std::vector<float>& V, int n_keys, int d, float scale) {
  std::vector<float> acc(static_cast<size_t>(d), 0.0f);
  float sum = 0.0f;
  float mx = -INFINITY;
  for (int i = 0; i < n_keys; ++i) {
    float s = 0.0f;
    for (int j = 0; j < d; ++j) s += q[static_cast<size_t>(j)] * K[static_cast<size_t>(i) * d + j];
    s *= scale;
    float ms = 1.0f;
    float vs = 1.0f;
    if (s > mx) {
      ms = std::exp(mx - s);
      mx = s;
    } else {
      vs = std::exp(s - mx);
    }
    for (int j = 0; j < d; ++j) {
      float& a = acc[static_cast<size_t>(j)];
      if (ms != 1.0f) a = round_half(a * ms);
      a = round_half(a + V[static_cast<size_t>(i) * d + j] * vs);
    }
    sum = sum * ms + vs;
  }
  for (float& a : acc) a /= sum;
  return acc;
}

// The attention kernel over stored halves (keys transposed, values head by head, vector
// exponentials after the running maxima) gives the one-pass kernel's numbers on the same values, the
// same to the bit on every CPU path, for the Whisper head size and another, with key counts with and
// without a tail of fewer than eight. A head's halves come back as floats unchanged.
TEST(WhisperKernels, HalfCrossAttentionMatchesOnePass) {
  for (const int d : {64, 10}) {
    for (const int n_keys : {1, 5, 8, 1500}) {
      const auto q = random_values(static_cast<size_t>(d), 6);
      const auto k_src = random_values(static_cast<size_t>(n_keys) * d, 7, 2.0f);
      const auto v_src = random_values(static_cast<size_t>(n_keys) * d, 8);
      std::vector<uint16_t> Kt(k_src.size()), V(v_src.size()), back(v_src.size());
      std::vector<float> K(k_src.size()), Vf(v_src.size());
      for (int i = 0; i < n_keys; ++i) {
        for (int j = 0; j < d; ++j) {
          const size_t at = static_cast<size_t>(i) * d + j;
          Kt[static_cast<size_t>(j) * n_keys + i] = f32_to_f16(k_src[at]);
          K[at] = f16_to_f32(f32_to_f16(k_src[at]));
          V[at] = f32_to_f16(v_src[at]);
          Vf[at] = f16_to_f32(V[at]);
        }
      }
      const auto want = attend_one_pass(q, K, Vf, n_keys, d, 0.125f);
      std::vector<float> first;
      for (const CpuPath path : paths()) {
        to_halves(path, v_src.data(), back.data(), static_cast<int64_t>(v_src.size()));
        EXPECT_EQ(back, V) << path_name(path);
        std::vector<float> got(static_cast<size_t>(d)), scratch(2 * static_cast<size_t>(n_keys) + d);
        attend_halves(path, q.data(), Kt.data(), n_keys, V.data(), n_keys, d, 0.125f, scratch.data(), got.data());
        for (int j = 0; j < d; ++j) {
          ASSERT_NEAR(got[static_cast<size_t>(j)], want[static_cast<size_t>(j)], 2e-3)
              << path_name(path) << " d " << d << " keys " << n_keys;
        }
        if (first.empty()) first = got;
        EXPECT_EQ(std::memcmp(first.data(), got.data(), sizeof(float) * got.size()), 0) << path_name(path);
      }
    }
  }
}

// y holds n rows of outputs [1, out) of w, output 0 left alone: within float rounding of the exact sums
// over w's values and the activation values xv.
void expect_products(const TypedMatrix& w, int out, int cols, const std::vector<float>& y, const std::vector<float>& xv,
                     int n, const std::string& what) {
  for (int r = 0; r < n; ++r) {
    EXPECT_EQ(y[static_cast<size_t>(r) * out], 99.0f) << "row outside the range was written";
    for (int o = 1; o < out; ++o) {
      double want = 0.0, mag = 0.0;
      for (int i = 0; i < cols; ++i) {
        const double t = double{w.values[static_cast<size_t>(o) * cols + i]} * xv[static_cast<size_t>(r) * cols + i];
        want += t;
        mag += std::abs(t);
      }
      ASSERT_NEAR(y[static_cast<size_t>(r) * out + o], want, 1e-5 * mag + 1e-6)
          << what << " cols " << cols << " rows " << n << " out " << o;
    }
  }
}

// The values quantized activation rows stand for.
std::vector<float> values_of(const QuantizedRows& q) {
  std::vector<float> back(static_cast<size_t>(q.rows) * q.cols);
  dequantize_row(GgmlType::Q8_0, q.blocks.data(), back.data(), static_cast<int64_t>(back.size()));
  return back;
}

std::vector<float> as_quantized(CpuPath path, const std::vector<float>& x, int rows, int cols) {
  QuantizedRows q;
  q.quantize(path, x.data(), rows, cols);
  return values_of(q);
}

// Activation rows quantized to 8 bits: the same bytes on every path, each value within half a step
// of its block's scale (plus the scale's rounding to a half), ties rounded to even, and each block's
// sum that of its values.
TEST(WhisperMatrix, ActivationQuantizationIsTheSameOnEveryPath) {
  auto x = random_values(3 * 64, 9, 5.0f);
  const float ties[] = {127.0f, 2.5f, -3.5f, 0.5f, -0.5f, 126.5f};  // scale 1: every one a tie
  std::copy(std::begin(ties), std::end(ties), x.begin() + 32);
  std::vector<uint8_t> first;
  for (const CpuPath path : paths()) {
    QuantizedRows q;
    q.quantize(path, x.data(), 3, 64);
    if (first.empty()) first = q.blocks;
    EXPECT_EQ(q.blocks, first) << path_name(path);
    const auto v = values_of(q);
    for (size_t i = 0; i < x.size(); ++i) {
      const float step = q.scale(static_cast<int>(i / 64), static_cast<int>(i % 64 / 32));
      ASSERT_NEAR(v[i], x[i], 0.57f * step) << path_name(path) << " value " << i;
    }
    EXPECT_EQ(static_cast<int8_t>(q.block(0, 1)[2 + 1]), 2) << path_name(path);
    EXPECT_EQ(static_cast<int8_t>(q.block(0, 1)[2 + 2]), -4) << path_name(path);
    EXPECT_EQ(static_cast<int8_t>(q.block(0, 1)[2 + 3]), 0) << path_name(path);
    EXPECT_EQ(static_cast<int8_t>(q.block(0, 1)[2 + 5]), 126) << path_name(path);
    for (int r = 0; r < 3; ++r) {
      for (int b = 0; b < 2; ++b) {
        double sum = 0.0;
        for (int j = 0; j < 32; ++j) sum += v[static_cast<size_t>(r) * 64 + b * 32 + j];
        EXPECT_NEAR(q.sum(r, b), sum, 1e-4 * q.scale(r, b) * 32 * 127) << path_name(path);
      }
    }
  }
}

// Every type, every path, one to four activation rows, output ranges that start and end at odd rows,
// and (for the plain types) a row length with a tail; the block types also with the rows quantized to
// 8 bits, values large enough that extreme bytes meet on both sides (no sum may overflow).
TEST(WhisperMatrix, ProductsMatchDoubleSums) {
  for (const GgmlType type : kTypes) {
    const bool plain_type = type == GgmlType::F32 || type == GgmlType::F16;
    for (const int cols : plain_type ? std::vector<int>{96, 37} : std::vector<int>{96}) {
      const int out = 11;
      const TypedMatrix w(type, out, cols, 1);
      const auto x = random_values(static_cast<size_t>(kMaxProductRows) * cols, 2, 40.0f);
      for (int n = 1; n <= kMaxProductRows; ++n) {
        const std::vector<float> xn(x.begin(), x.begin() + static_cast<ptrdiff_t>(n) * cols);
        for (const CpuPath path : paths()) {
          QuantizedRows q;
          if (is_block_type(type)) q.quantize(path, xn.data(), n, cols);
          const std::string what = std::string(ggml_type_name(type)) + " " + path_name(path);
          std::vector<float> y(static_cast<size_t>(n) * out, 99.0f);
          matrix_rows_product(path, w.m, 1, out, xn.data(), n, y.data(), out);
          expect_products(w, out, cols, y, xn, n, what);
          if (!is_block_type(type)) continue;
          std::fill(y.begin(), y.end(), 99.0f);
          matrix_rows_product(path, w.m, 1, out, q, y.data(), out);
          expect_products(w, out, cols, y, values_of(q), n, what + " integer");
        }
      }
    }
  }
}

// Conversion to f32 gives exactly the values of the scalar conversion, on every path.
TEST(WhisperMatrix, ConversionToFloatsIsExact) {
  for (const GgmlType type : kTypes) {
    const TypedMatrix w(type, 5, 64, 3);
    for (const CpuPath path : paths()) {
      std::vector<float> got(3 * 64, -1.0f);
      matrix_rows_to_f32(path, w.m, 2, 3, got.data());
      ASSERT_EQ(0, std::memcmp(got.data(), w.values.data() + 2 * 64, got.size() * sizeof(float)))
          << ggml_type_name(type) << " " << path_name(path);
    }
  }
}

// The quantizer that writes benchmark and test models keeps each value within one step of its block
// (half a step where the grid reaches; the symmetric types' grid stops a step short on one side),
// plus the scale's own rounding to half precision.
TEST(WhisperMatrix, QuantizedValuesStayWithinAStep) {
  struct Case {
    GgmlType type;
    double steps;  // levels across the block's range
  };
  const Case cases[] = {
      {GgmlType::Q8_0, 254}, {GgmlType::Q5_0, 31}, {GgmlType::Q5_1, 31}, {GgmlType::Q4_0, 15}, {GgmlType::Q4_1, 15}};
  for (const auto& c : cases) {
    const auto src = random_values(32 * 8, 4, 2.0f);
    std::vector<uint8_t> bytes(8 * static_cast<size_t>(ggml_block_bytes(c.type)));
    std::vector<float> back(src.size());
    quantize_row(c.type, src.data(), bytes.data(), static_cast<int64_t>(src.size()));
    dequantize_row(c.type, bytes.data(), back.data(), static_cast<int64_t>(src.size()));
    for (size_t b = 0; b < 8; ++b) {
      double lo = 1e9, hi = -1e9;
      for (size_t j = 0; j < 32; ++j) {
        lo = std::min(lo, double{src[b * 32 + j]});
        hi = std::max(hi, double{src[b * 32 + j]});
      }
      const double range = c.type == GgmlType::Q8_0 || c.type == GgmlType::Q5_0 || c.type == GgmlType::Q4_0
                               ? 2 * std::max(std::abs(lo), std::abs(hi))
                               : hi - lo;
      for (size_t j = 0; j < 32; ++j) {
        ASSERT_NEAR(back[b * 32 + j], src[b * 32 + j], range / c.steps * 1.01 + 1e-3 * range)
            << ggml_type_name(c.type) << " block " << b << " value " << j;
      }
    }
  }
}

// The layer products as the network calls them: decoding rows split into parts across threads
// (outputs not a multiple of the part size; the block types take the rows quantized to 8 bits), and
// encoder tiles converted to f32, with and without bias.
TEST(WhisperMatrix, LinearSplitsAcrossThreadsForEveryType) {
  ThreadPool pool(4);
  for (const GgmlType type : kTypes) {
    const int in = 256, out = 301;
    const TypedMatrix w(type, out, in, 5);
    const auto bv = random_values(static_cast<size_t>(out), 6);
    const Weights b(bv.begin(), bv.end());
    for (const int rows : {1, 3, 70}) {
      const auto x = random_values(static_cast<size_t>(rows) * in, 7);
      const auto xv = is_block_type(type) && rows <= kMaxProductRows ? as_quantized(best_cpu_path(), x, rows, in) : x;
      std::vector<float> y(static_cast<size_t>(rows) * out);
      linear(pool, x.data(), rows, in, w.m, &b, out, y.data());
      for (int r = 0; r < rows; ++r) {
        for (int o = 0; o < out; ++o) {
          double want = b[static_cast<size_t>(o)], mag = std::abs(want);
          for (int i = 0; i < in; ++i) {
            const double t = double{w.values[static_cast<size_t>(o) * in + i]} * xv[static_cast<size_t>(r) * in + i];
            want += t;
            mag += std::abs(t);
          }
          ASSERT_NEAR(y[static_cast<size_t>(r) * out + o], want, 1e-5 * mag + 1e-6)
              << ggml_type_name(type) << " rows " << rows << " out " << o;
        }
      }
    }
  }
}

}  // namespace
}  // namespace sonolith::whisper
