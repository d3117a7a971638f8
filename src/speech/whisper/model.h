#pragma once
// The weights, mel filters and vocabulary of a Whisper model, read from a ggml file.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "speech/engine_error.h"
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

using Weights = std::vector<float, WeightAllocator<float>>;  // row-major, the file's innermost dimension last

struct LayerNorm {
  Weights w, b;
};

struct Attention {
  Weights q_w, q_b, k_w, v_w, v_b, o_w, o_b;  // [n_state][n_state] and [n_state]
};

struct Mlp {
  Weights w0, b0, w2, b2;  // [4n][n], [4n], [n][4n], [n]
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

struct Model {
  Hparams hp;
  MelFilters filters;
  std::unique_ptr<Vocabulary> vocab;

  Weights enc_pos;           // [n_audio_ctx][n_state]
  Weights conv1_w, conv1_b;  // [n_state][n_mels * 3], [n_state]
  Weights conv2_w, conv2_b;  // [n_state][n_state * 3], [n_state]
  std::vector<EncoderLayer> enc;
  LayerNorm enc_ln_post;

  Weights dec_pos;          // [n_text_ctx][n_state]
  Weights token_embedding;  // [n_vocab][n_state]
  std::vector<DecoderLayer> dec;
  LayerNorm dec_ln;
};

// Reads a ggml Whisper file, converting the weights on the pool's threads; every format fault is an
// Inference error naming it. Nothing is allocated for sizes that the rest of the file cannot hold.
Result<std::shared_ptr<const Model>> load_model(const std::filesystem::path& path, ThreadPool& pool);

}  // namespace sonolith::whisper
