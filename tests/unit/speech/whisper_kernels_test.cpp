#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "speech/whisper/kernels.h"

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

// The transposed-key kernel (vector exponentials after the running maxima) gives the one-pass kernel's
// numbers, for key counts with and without a tail of fewer than eight.
TEST(WhisperKernels, TransposedAttentionMatchesOnePass) {
  const int d = 64, ld = 3 * d;
  for (const int n_keys : {1, 5, 8, 1500}) {
    const auto q = random_values(d, 6);
    const auto K = random_values(static_cast<size_t>(n_keys) * ld, 7, 2.0f);
    const auto V = random_values(static_cast<size_t>(n_keys) * ld, 8);
    std::vector<float> Kt(static_cast<size_t>(d) * n_keys);
    for (int j = 0; j < d; ++j) {
      for (int i = 0; i < n_keys; ++i) Kt[static_cast<size_t>(j) * n_keys + i] = K[static_cast<size_t>(i) * ld + j];
    }
    std::vector<float> acc(d), want(d), got(d), scratch(2 * static_cast<size_t>(n_keys));
    attend_half(q.data(), K.data(), V.data(), n_keys, d, ld, 0.125f, acc.data(), want.data());
    attend_half_transposed(q.data(), Kt.data(), n_keys, V.data(), ld, n_keys, d, 0.125f, scratch.data(), acc.data(),
                           got.data());
    for (int j = 0; j < d; ++j) ASSERT_NEAR(got[static_cast<size_t>(j)], want[static_cast<size_t>(j)], 2e-3) << n_keys;
  }
}

}  // namespace
}  // namespace sonolith::whisper
