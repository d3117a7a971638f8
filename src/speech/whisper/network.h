#pragma once
// What the decoding loop needs from a Whisper network, and the CPU implementation of it.

#include <functional>
#include <memory>
#include <span>
#include <tuple>
#include <type_traits>
#include <vector>

#include "speech/whisper/mel.h"
#include "speech/whisper/model.h"
#include "speech/whisper/thread_pool.h"
#include "speech/whisper/weight_allocator.h"

namespace sonolith::whisper {

// One token fed to one decoder slot (each slot has its own key/value cache).
struct DecodeEntry {
  int token = 0;
  int pos = 0;
  int slot = 0;
  bool logits = false;  // whether this entry's logits are wanted
};

class Network {
 public:
  virtual ~Network() = default;
  virtual int n_vocab() const = 0;
  virtual int n_text_ctx() const = 0;
  // Frames of the mel spectrogram (with the appended silence) and of the audio alone.
  virtual int n_mel_frames() const = 0;
  virtual int n_audio_frames() const = 0;
  // Encodes the 30 s window that starts at mel frame `seek` and prepares cross-attention. should_stop,
  // when set, is polled before each encoder layer: at the first true the window is left unencoded and
  // the call returns false.
  virtual bool encode(int seek, const std::function<bool()>& should_stop) = 0;
  // Runs the decoder on the entries; logits gets one row of n_vocab per entry that asks for them.
  virtual void decode(std::span<const DecodeEntry> entries, std::vector<float>& logits) = 0;
  // Copies the first n positions of slot src's cache into slot dst.
  virtual void copy_slot(int src, int dst, int n) = 0;

  // Calls fn(i) for every i in [0, n), in any order, on the network's threads where it has them (the
  // hypotheses' logits between two steps, while those threads would wait). fn is borrowed, not copied.
  template <class F>
  void for_each(int n, F&& fn) {
    using Fn = std::remove_reference_t<F>;
    run_each(
        n, EachFn{const_cast<void*>(static_cast<const void*>(&fn)), [](void* f, int i) { (*static_cast<Fn*>(f))(i); }});
  }

 protected:
  struct EachFn {
    void* object;
    void (*call)(void*, int);
  };
  virtual void run_each(int n, EachFn fn) {
    for (int i = 0; i < n; ++i) fn.call(fn.object, i);
  }
};

// The network on the CPU: BLAS for the products, everything per window computed once, on threads of
// its own.
class CpuNetwork final : public Network {
 public:
  // flash_attn: attention in the decoder sums at half precision as the reference's flash kernels do.
  // The network starts with one thread, the caller's.
  CpuNetwork(std::shared_ptr<const Model> model, int n_slots, bool flash_attn);

  // Bytes one window takes at most beside the spectrogram: the self-attention caches of every slot, the
  // encoder's arena, the cross-attention's keys and values, the decoder's scratch and logits.
  static size_t window_bytes(const Hparams& hp, int n_slots, bool flash_attn);

  // Threads of the following calls, the caller's included; no other network's threads change.
  void set_threads(int threads) { pool_.set_threads(threads); }
  int threads() const { return pool_.threads(); }

  // The spectrogram the next windows are cut from.
  void set_mel(Mel mel) { mel_ = std::move(mel); }
  const Mel& mel() const { return mel_; }
  // Bytes of encoder activations held outside encode(): none, the arena lives for one window.
  size_t encoder_scratch_bytes() const { return enc_arena_.capacity() * sizeof(float); }
  // Bytes of every cache and scratch array the network holds now (its spectrogram aside).
  size_t held_bytes() const;

  int n_vocab() const override { return model_->hp.n_vocab; }
  int n_text_ctx() const override { return model_->hp.n_text_ctx; }
  int n_mel_frames() const override { return mel_.n_len; }
  int n_audio_frames() const override { return mel_.n_len_org; }
  bool encode(int seek, const std::function<bool()>& should_stop) override;
  void decode(std::span<const DecodeEntry> entries, std::vector<float>& logits) override;
  void copy_slot(int src, int dst, int n) override;

 protected:
  void run_each(int n, EachFn fn) override;

 private:
  // One encoder layer on the residual stream x [n_audio_ctx][n_state], with scratch for five such
  // arrays.
  void attention_block(const EncoderLayer& layer, float* x, float* scratch);
  void self_attention(int layer, std::span<const DecodeEntry> entries, const float* q, float* out);
  void cross_attention(int layer, int rows, const float* q, float* out);
  float* cache_k(int slot, int layer) { return kv_k_.data() + cache_offset(slot, layer); }
  float* cache_v(int slot, int layer) { return kv_v_.data() + cache_offset(slot, layer); }
  uint16_t* cache_kh(int slot, int layer) { return kv_kh_.data() + cache_offset(slot, layer); }
  uint16_t* cache_vh(int slot, int layer) { return kv_vh_.data() + cache_offset(slot, layer); }
  size_t cache_offset(int slot, int layer) const;
  // Fresh self-attention caches, untouched until decoded into.
  void renew_self_caches();
  void store_in_cache(int layer, std::span<const DecodeEntry> entries, const float* k, const float* v);

  std::shared_ptr<const Model> model_;
  ThreadPool pool_;
  int n_slots_;
  bool flash_attn_;
  Mel mel_;
  // The encoder's activations for one window; empty between windows.
  std::vector<float, WeightAllocator<float>> enc_arena_;
  // Per decoder layer: keys [n_state][n_audio_ctx] (transposed), values [n_audio_ctx][n_state]. With
  // flash attention they are held as the half floats they are rounded to (half the bytes each token
  // reads), the values head by head: [head][n_audio_ctx][head size].
  std::vector<std::vector<float>> cross_k_, cross_v_;
  std::vector<std::vector<uint16_t>> cross_kh_, cross_vh_;
  // Self-attention caches, one slot per decoder. Left unwritten until a decoder writes its positions:
  // the pages of slots and positions never decoded are never touched.
  std::vector<float, WeightAllocator<float>> kv_k_, kv_v_;  // [slot][layer][n_text_ctx][n_state]
  // With flash attention the same as halves, laid out as the cross-attention's:
  // keys [slot][layer][head][head size][n_text_ctx], values [slot][layer][head][n_text_ctx][head size].
  std::vector<uint16_t, WeightAllocator<uint16_t>> kv_kh_, kv_vh_;
  std::vector<float> scores_;         // attention scratch
  std::vector<uint16_t> key_halves_;  // a key row on its way into the transposed cache
  // Decoder scratch: x, h, q, k, v, attention output, MLP middle, rows wanting logits, their norms.
  std::tuple<std::vector<float>, std::vector<float>, std::vector<float>, std::vector<float>, std::vector<float>,
             std::vector<float>, std::vector<float>, std::vector<float>, std::vector<float>>
      dec_scratch_;
};

}  // namespace sonolith::whisper
