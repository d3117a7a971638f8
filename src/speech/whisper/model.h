#pragma once
// The weights, mel filters and vocabulary of a Whisper model, read from a ggml file.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "speech/engine_error.h"
#include "speech/whisper/matrix.h"
#include "speech/whisper/thread_pool.h"
#include "speech/whisper/vocab.h"
#include "speech/whisper/weight_allocator.h"

namespace sonolith::whisper {

struct Hparams {
  int32_t n_vocab = 0;
  int32_t n_audio_ctx = 0;
  int32_t n_audio_state = 0;
  int32_t n_audio_head = 0;
  int32_t n_audio_layer = 0;
  int32_t n_text_ctx = 0;
  int32_t n_text_state = 0;
  int32_t n_text_head = 0;
  int32_t n_text_layer = 0;
  int32_t n_mels = 0;
  int32_t ftype = 0;
};

// Vectors and small tables, widened to f32 at load; the matrices stay in the file's element type.
using Weights = std::vector<float, WeightAllocator<float>>;  // row-major, the file's innermost dimension last

struct LayerNorm {
  Weights w, b;
};

struct Attention {
  Matrix q_w, k_w, v_w, o_w;  // [n_state][n_state]
  Weights q_b, v_b, o_b;      // [n_state]
};

struct Mlp {
  Matrix w0, w2;   // [4n][n], [n][4n]
  Weights b0, b2;  // [4n], [n]
};

struct EncoderLayer {
  LayerNorm attn_ln;
  Attention attn;
  LayerNorm mlp_ln;
  Mlp mlp;
};

struct DecoderLayer {
  LayerNorm attn_ln;
  Attention attn;
  LayerNorm cross_ln;
  Attention cross;
  LayerNorm mlp_ln;
  Mlp mlp;
};

struct MelFilters {
  int32_t n_mel = 0;
  int32_t n_fft = 0;
  std::vector<float> data;  // [n_mel][n_fft]
};

// The bytes the matrices point into: the mapped file, or a copy of it where it cannot be mapped.
class ModelBytes {
 public:
  virtual ~ModelBytes() = default;
  virtual const uint8_t* data() const = 0;
  virtual size_t size() const = 0;
};

struct Model {
  std::unique_ptr<ModelBytes> bytes;
  std::vector<Weights> realigned;  // f32 matrices whose place in the file is not float-aligned
  Hparams hp;
  MelFilters filters;
  std::unique_ptr<Vocabulary> vocab;

  Weights enc_pos;  // [n_audio_ctx][n_state]
  Matrix conv1_w;   // [n_state][n_mels * 3]
  Weights conv1_b;  // [n_state]
  Matrix conv2_w;   // [n_state][n_state * 3]
  Weights conv2_b;  // [n_state]
  std::vector<EncoderLayer> enc;
  LayerNorm enc_ln_post;

  Weights dec_pos;         // [n_text_ctx][n_state]
  Matrix token_embedding;  // [n_vocab][n_state]
  std::vector<DecoderLayer> dec;
  LayerNorm dec_ln;
};

// Reads a ggml Whisper file: the file is mapped and its matrices are used in place, in their own element
// type; vectors and positional tables are widened to f32 on the pool's threads. Every format fault is an
// Inference error naming it. Nothing is allocated for sizes that the rest of the file cannot hold.
Result<std::shared_ptr<const Model>> load_model(const std::filesystem::path& path, ThreadPool& pool);

// The dimensions in the header of a ggml Whisper file, checked as load_model checks them; nothing past the
// header is read.
Result<Hparams> read_hparams(const std::filesystem::path& path);

}  // namespace sonolith::whisper
