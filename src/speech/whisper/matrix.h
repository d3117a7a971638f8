#pragma once
// A weight matrix kept in its file's element type (f32, f16 or one of the 32-value block types), and
// the kernels that read it: products with a few activation rows (decoding) and conversion of row
// ranges to f32 (tiles of the encoder's products). Each kernel has a plain form and an AVX2/FMA/F16C
// form; the best the CPU offers is chosen at run time, and tests may pick either.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "speech/whisper/quant.h"

namespace sonolith::whisper {

struct Matrix {
  GgmlType type = GgmlType::F32;
  int rows = 0;  // outputs
  int cols = 0;  // inputs, a whole number of blocks
  const uint8_t* data = nullptr;

  size_t row_bytes() const {
    return static_cast<size_t>(cols / ggml_block_values(type)) * static_cast<size_t>(ggml_block_bytes(type));
  }
  const uint8_t* row(int r) const { return data + static_cast<size_t>(r) * row_bytes(); }
};

enum class CpuPath { Plain, Avx2 };

bool cpu_path_available(CpuPath path);
// The fastest path this CPU runs, decided once.
CpuPath best_cpu_path();

// Most activation rows one call of matrix_rows_product takes: all beams of a decoding step.
constexpr int kMaxProductRows = 4;

// y[r * ldy + o] = x[r * w.cols ...] . row o of w, for o in [o0, o1) and r < rows (1 to kMaxProductRows).
// Each weight byte of the range is read once for all rows.
void matrix_rows_product(CpuPath path, const Matrix& w, int o0, int o1, const float* x, int rows, float* y, int ldy);

// Whether values are stored in blocks of 32 (the quantized types).
bool is_block_type(GgmlType type);

// Activation rows quantized to 8 bits in blocks of 32 values, laid out as a q8_0 file stores them (a
// half-float scale, 32 signed bytes), with each block's value sum: the input of the integer products.
struct QuantizedRows {
  int rows = 0;  // 1 to kMaxProductRows
  int cols = 0;  // a whole number of blocks
  std::vector<uint8_t> blocks;
  std::vector<float> scales;  // each block's scale as a float
  std::vector<float> sums;

  static constexpr size_t kBlockBytes = 34;

  // Each block's scale is its largest magnitude over 127, its values rounded to nearest even; the
  // same bytes on every path. Grows the buffers only when needed, so that a decoding step allocates
  // nothing.
  void quantize(CpuPath path, const float* x, int rows, int cols);
  size_t index(int row, int b) const { return static_cast<size_t>(row) * static_cast<size_t>(cols / 32) + b; }
  const uint8_t* block(int row, int b) const { return blocks.data() + index(row, b) * kBlockBytes; }
  float scale(int row, int b) const { return scales[index(row, b)]; }
  float sum(int row, int b) const { return sums[index(row, b)]; }
};

// The product of a block-type w with the quantized rows: the same as the float product over the
// values both sides' bytes stand for, up to float rounding.
void matrix_rows_product(CpuPath path, const Matrix& w, int o0, int o1, const QuantizedRows& x, float* y, int ldy);

// Rows [r0, r0 + n) of w as n * w.cols floats.
void matrix_rows_to_f32(CpuPath path, const Matrix& w, int r0, int n, float* dst);

}  // namespace sonolith::whisper
