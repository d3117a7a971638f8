#pragma once
// Element types of ggml model files and their conversion to 32-bit floats.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "speech/whisper/thread_pool.h"

namespace sonolith::whisper {

enum class GgmlType : int32_t { F32 = 0, F16 = 1, Q4_0 = 2, Q4_1 = 3, Q5_0 = 6, Q5_1 = 7, Q8_0 = 8 };

// The type for a file's type number, or nothing for a type we do not read.
std::optional<GgmlType> ggml_type_from_int(int32_t value);
const char* ggml_type_name(GgmlType type);

// Values per block (1 for plain types) and bytes per block.
int64_t ggml_block_values(GgmlType type);
int64_t ggml_block_bytes(GgmlType type);

float f16_to_f32(uint16_t half);
uint16_t f32_to_f16(float value);

// Converts n values (a whole number of blocks) stored as `type` at src into dst, on the pool's threads.
void dequantize(ThreadPool& pool, GgmlType type, const uint8_t* src, float* dst, int64_t n);
// The same on the calling thread.
void dequantize_row(GgmlType type, const uint8_t* src, float* dst, int64_t n);

// Converts n floats (a whole number of blocks) into `type` at dst, rounding each block's scale as the
// ggml quantizer does (used to write test and benchmark models).
void quantize_row(GgmlType type, const float* src, uint8_t* dst, int64_t n);

}  // namespace sonolith::whisper
