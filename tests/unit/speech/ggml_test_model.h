#pragma once
// Writes small Whisper models in the ggml file format for tests, with a synthetic vocabulary.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace sonolith::testing {

struct TestModelSpec {
  int32_t n_vocab = 51865;
  int32_t n_audio_ctx = 1500;
  int32_t n_state = 8;
  int32_t n_head = 2;
  int32_t n_audio_layer = 1;
  int32_t n_text_layer = 1;
  int32_t n_text_ctx = 64;
  int32_t n_mels = 80;
  int32_t tensor_type = 0;  // 0 f32, 1 f16, 8 q8_0 for the 2-D weights
  uint32_t seed = 7;
};

// The synthetic vocabulary: the 256 single bytes, then a few words and symbols.
std::vector<std::string> synthetic_vocabulary();

// One tensor record as the file holds it; tests may alter it before writing.
struct TensorRecord {
  std::string name;
  int32_t type = 0;
  std::vector<int32_t> ne;  // innermost first
  std::vector<uint8_t> data;
};

struct TestModelFile {
  std::vector<uint8_t> header;  // magic, hyper-parameters, mel filters, vocabulary
  std::vector<TensorRecord> tensors;
  std::vector<uint8_t> bytes() const;
};

TestModelFile make_test_model(const TestModelSpec& spec = {});
void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

}  // namespace sonolith::testing
