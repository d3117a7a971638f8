#include "speech/whisper/network.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "speech/whisper/kernels.h"

namespace sonolith::whisper {

namespace {

// Output rows [t0, t1) of a kernel-3 convolution with padding 1 and the given stride over a
// [channels][frames] signal, as rows of channels * 3 values; src(c, t) gives the input, zero outside
// [0, frames).
template <class Src>
void im2col3(ThreadPool& pool, int channels, int frames, int stride, int t0, int t1, Src src, float* out) {
  pool.parallel_for(t1 - t0, 64, [&](int64_t r0, int64_t r1) {
    for (int64_t r = r0; r < r1; ++r) {
      const int64_t t = t0 + r;
      float* row = out + r * channels * 3;
      for (int c = 0; c < channels; ++c) {
        for (int k = 0; k < 3; ++k) {
          const int64_t ti = t * stride + k - 1;
          row[c * 3 + k] = (ti >= 0 && ti < frames) ? src(c, static_cast<int>(ti)) : 0.0f;
        }
      }
    }
  });
}

// Frees a vector's storage (assigning an empty one would keep it).
template <class V>
void release(V& v) {
  V().swap(v);
}

// x rounded to the 11 significant bits of a half float (Veltkamp split; vectorises).
inline float round_half(float x) {
  const float c = x * 8193.0f;
  return c - (c - x);
}

void round_half_inplace(float* x, size_t n) {
  for (size_t i = 0; i < n; ++i) x[i] = round_half(x[i]);
}

// Values of all self-attention caches: [slot][layer][n_text_ctx][n_state], for keys and for values each.
size_t self_cache_values(const Hparams& hp, int n_slots) {
  return static_cast<size_t>(hp.n_text_ctx) * hp.n_text_state * hp.n_text_layer * n_slots;
}

// Floats of one window's encoder arena: the residual stream and five more arrays of its size, which hold the
// convolutions' scratch (the first one's output, then each one's im2col rows; the first one's can be longer
// in small models) and then the layers' (see attention_block).
size_t encoder_arena_values(const Hparams& hp) {
  const size_t tn = static_cast<size_t>(hp.n_audio_ctx) * hp.n_audio_state;
  const size_t conv1_col = static_cast<size_t>(2 * hp.n_audio_ctx) * hp.n_mels * 3;
  return tn + std::max(5 * tn, 2 * tn + conv1_col);
}

}  // namespace

size_t CpuNetwork::window_bytes(const Hparams& hp, int n_slots, bool flash_attn) {
  const size_t element = flash_attn ? sizeof(uint16_t) : sizeof(float);
  const size_t tn = static_cast<size_t>(hp.n_audio_ctx) * hp.n_audio_state;
  const size_t self_caches = 2 * self_cache_values(hp, n_slots) * element;
  const size_t cross = 2 * static_cast<size_t>(hp.n_text_layer) * tn * element;
  // Decoder scratch for a prompt as long as the context (ten rows of the state per token) and every slot's
  // logits, twice over for the decoding loop's own copies.
  const size_t decoder =
      (static_cast<size_t>(hp.n_text_ctx) * hp.n_text_state * 10 + 2 * static_cast<size_t>(n_slots) * hp.n_vocab) *
      sizeof(float);
  return self_caches + encoder_arena_values(hp) * sizeof(float) + cross + decoder;
}

size_t CpuNetwork::held_bytes() const {
  size_t floats = enc_arena_.capacity() + kv_k_.capacity() + kv_v_.capacity() + scores_.capacity();
  size_t halves = kv_kh_.capacity() + kv_vh_.capacity() + key_halves_.capacity();
  for (const auto& v : cross_k_) floats += v.capacity();
  for (const auto& v : cross_v_) floats += v.capacity();
  for (const auto& v : cross_kh_) halves += v.capacity();
  for (const auto& v : cross_vh_) halves += v.capacity();
  std::apply([&](const auto&... v) { ((floats += v.capacity()), ...); }, dec_scratch_);
  return floats * sizeof(float) + halves * sizeof(uint16_t);
}

CpuNetwork::CpuNetwork(std::shared_ptr<const Model> model, int n_slots, bool flash_attn)
    : model_(std::move(model)), n_slots_(n_slots), flash_attn_(flash_attn) {
  use_single_threaded_blas();
  const auto& hp = model_->hp;
  renew_self_caches();
  cross_k_.resize(static_cast<size_t>(hp.n_text_layer));
  cross_v_.resize(static_cast<size_t>(hp.n_text_layer));
  cross_kh_.resize(static_cast<size_t>(hp.n_text_layer));
  cross_vh_.resize(static_cast<size_t>(hp.n_text_layer));
}

void CpuNetwork::renew_self_caches() {
  const auto& hp = model_->hp;
  const size_t size = self_cache_values(hp, n_slots_);
  release(kv_kh_);
  release(kv_vh_);
  release(kv_k_);
  release(kv_v_);
  if (flash_attn_) {
    kv_kh_.resize(size);
    kv_vh_.resize(size);
  } else {
    kv_k_.resize(size);
    kv_v_.resize(size);
  }
}

size_t CpuNetwork::cache_offset(int slot, int layer) const {
  const auto& hp = model_->hp;
  return (static_cast<size_t>(slot) * hp.n_text_layer + layer) * hp.n_text_ctx * hp.n_text_state;
}

bool CpuNetwork::encode(int seek, const std::function<bool()>& should_stop) {
  const auto& hp = model_->hp;
  const auto& m = *model_;
  const int n_ctx = hp.n_audio_ctx;
  const int n = hp.n_audio_state;
  const int frames = 2 * n_ctx;
  const int avail = std::clamp(mel_.n_len - seek, 0, frames);
  const size_t tn = static_cast<size_t>(n_ctx) * n;
  // A new window starts its decoders from the prompt: what the caches hold is dead, and their pages
  // go back before the encoder's arena is taken.
  renew_self_caches();

  // One arena for the window (encoder_arena_values).
  enc_arena_.resize(encoder_arena_values(hp));
  float* const x = enc_arena_.data();
  float* const scratch = x + tn;

  float* const h1 = scratch;
  float* const col = scratch + 2 * tn;
  im2col3(
      pool_, hp.n_mels, frames, 1, 0, frames,
      [&](int c, int t) { return t < avail ? mel_.data[static_cast<size_t>(c) * mel_.n_len + seek + t] : 0.0f; }, col);
  linear(pool_, col, frames, hp.n_mels * 3, m.conv1_w, &m.conv1_b, n, h1, true);
  im2col3(
      pool_, n, frames, 2, 0, n_ctx, [&](int c, int t) { return h1[static_cast<size_t>(t) * n + c]; }, col);
  linear(pool_, col, n_ctx, n * 3, m.conv2_w, &m.conv2_b, n, x, true);
  add_inplace(pool_, x, m.enc_pos.data(), static_cast<int64_t>(tn));

  // A pass of a large model takes seconds: a stop asked for is seen between layers.
  for (const auto& layer : m.enc) {
    if (should_stop && should_stop()) {
      release(enc_arena_);
      release_tile_buffers(pool_);
      return false;
    }
    attention_block(layer, x, scratch);
  }

  float* const enc_out = scratch;
  layer_norm(pool_, x, n_ctx, n, m.enc_ln_post, enc_out);
  // From here on only the encoder's output and the keys and values made from it are used: the rest
  // of the arena, and the threads' weight tiles after these last products, go back before the
  // cross-attention's own arrays are filled.
  discard_pages(x, tn);
  discard_pages(scratch + 3 * tn, enc_arena_.size() - 4 * tn);

  // Cross-attention keys and values depend only on the window: computed once here.
  const CpuPath path = best_cpu_path();
  const int heads = hp.n_text_head;
  const int d = n / heads;
  float* const k = scratch + tn;
  float* const v = scratch + 2 * tn;
  for (size_t l = 0; l < m.dec.size(); ++l) {
    linear(pool_, enc_out, n_ctx, n, m.dec[l].cross.k_w, nullptr, n, k);
    linear(pool_, enc_out, n_ctx, n, m.dec[l].cross.v_w, &m.dec[l].cross.v_b, n, v);
    if (flash_attn_) {
      // Halves, the keys transposed and the values head by head, so that each head's share is one
      // stream; the conversion rounds as the half-precision attention would.
      cross_kh_[l].resize(tn);
      cross_vh_[l].resize(tn);
      pool_.parallel_for(n, 8, [&](int64_t c0, int64_t c1) {
        thread_local std::vector<float> column;
        column.resize(static_cast<size_t>(n_ctx));
        for (int64_t c = c0; c < c1; ++c) {
          for (int t = 0; t < n_ctx; ++t) column[static_cast<size_t>(t)] = k[static_cast<size_t>(t) * n + c];
          to_halves(path, column.data(), cross_kh_[l].data() + c * n_ctx, n_ctx);
        }
      });
      pool_.parallel_for(n_ctx, 8, [&](int64_t t0, int64_t t1) {
        for (int64_t t = t0; t < t1; ++t) {
          for (int hd = 0; hd < heads; ++hd) {
            to_halves(path, v + t * n + hd * d, cross_vh_[l].data() + (int64_t{hd} * n_ctx + t) * d, d);
          }
        }
      });
      continue;
    }
    cross_k_[l].resize(tn);
    cross_v_[l].assign(v, v + tn);
    // Keys transposed once per window, so that each token's scores read them contiguously.
    pool_.parallel_for(n, 8, [&](int64_t c0, int64_t c1) {
      for (int64_t c = c0; c < c1; ++c) {
        float* row = cross_k_[l].data() + c * n_ctx;
        for (int t = 0; t < n_ctx; ++t) row[t] = k[static_cast<size_t>(t) * n + c];
      }
    });
  }
  // The arena is given back until the next window: the decoder between windows, and an engine kept
  // loaded between recordings, do not hold it.
  release(enc_arena_);
  release_tile_buffers(pool_);
  return true;
}

void CpuNetwork::attention_block(const EncoderLayer& layer, float* x, float* scratch) {
  const auto& hp = model_->hp;
  const int T = hp.n_audio_ctx;
  const int n = hp.n_audio_state;
  const int heads = hp.n_audio_head;
  const int d = n / heads;
  const size_t size = static_cast<size_t>(T) * n;
  // Five arrays of x's size: h, q, k, v and one more, which with q, k and v holds the MLP's middle
  // layer once the attention no longer needs them.
  float* const h = scratch;
  float* const q = h + size;
  float* const k = q + size;
  float* const v = k + size;
  float* const mid = q;

  layer_norm(pool_, x, T, n, layer.attn_ln, h);
  linear(pool_, h, T, n, layer.attn.q_w, &layer.attn.q_b, n, q);
  linear(pool_, h, T, n, layer.attn.k_w, nullptr, n, k);
  linear(pool_, h, T, n, layer.attn.v_w, &layer.attn.v_b, n, v);
  // One job per head and block of query rows: the block's scores stay in the cache between the two
  // products and the softmax, and all threads work on all heads at once. The heads' outputs go to h,
  // which the products above no longer need.
  float* const att = h;
  const float scale = 1.0f / std::sqrt(static_cast<float>(d));
  constexpr int kQueryBlock = 64;
  const int blocks = (T + kQueryBlock - 1) / kQueryBlock;
  pool_.parallel_for(int64_t{heads} * blocks, 2, [&](int64_t j0, int64_t j1) {
    thread_local std::vector<float> scores;  // grown once per thread
    scores.resize(static_cast<size_t>(kQueryBlock) * T);
    for (int64_t job = j0; job < j1; ++job) {
      const int hd = static_cast<int>(job / blocks);
      const int r0 = static_cast<int>(job % blocks) * kQueryBlock;
      const int rows = std::min(kQueryBlock, T - r0);
      const size_t at = static_cast<size_t>(r0) * n + static_cast<size_t>(hd) * d;
      gemm(true, rows, T, d, scale, q + at, n, k + hd * d, n, scores.data(), T);
      for (int r = 0; r < rows; ++r) softmax_row(scores.data() + static_cast<size_t>(r) * T, T);
      gemm(false, rows, d, T, 1.0f, scores.data(), T, v + hd * d, n, att + at, n);
    }
  });
  linear(pool_, att, T, n, layer.attn.o_w, &layer.attn.o_b, n, q);
  add_inplace(pool_, x, q, static_cast<int64_t>(size));

  layer_norm(pool_, x, T, n, layer.mlp_ln, h);
  linear(pool_, h, T, n, layer.mlp.w0, &layer.mlp.b0, 4 * n, mid, true);
  linear(pool_, mid, T, 4 * n, layer.mlp.w2, &layer.mlp.b2, n, h);
  add_inplace(pool_, x, h, static_cast<int64_t>(size));
}

void CpuNetwork::store_in_cache(int layer, std::span<const DecodeEntry> entries, const float* k, const float* v) {
  const auto& hp = model_->hp;
  const int n = hp.n_text_state;
  if (!flash_attn_) {
    for (size_t i = 0; i < entries.size(); ++i) {
      const auto& e = entries[i];
      std::memcpy(cache_k(e.slot, layer) + static_cast<size_t>(e.pos) * n, k + i * n, sizeof(float) * n);
      std::memcpy(cache_v(e.slot, layer) + static_cast<size_t>(e.pos) * n, v + i * n, sizeof(float) * n);
    }
    return;
  }
  const int ctx = hp.n_text_ctx;
  const int d = n / hp.n_text_head;
  const CpuPath path = best_cpu_path();
  auto& key = key_halves_;
  key.resize(static_cast<size_t>(n));
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    uint16_t* kt = cache_kh(e.slot, layer) + e.pos;
    to_halves(path, k + i * n, key.data(), n);
    for (int c = 0; c < n; ++c) kt[static_cast<size_t>(c) * ctx] = key[static_cast<size_t>(c)];
    uint16_t* vh = cache_vh(e.slot, layer) + static_cast<size_t>(e.pos) * d;
    for (int hd = 0; hd < hp.n_text_head; ++hd) {
      to_halves(path, v + i * n + static_cast<size_t>(hd) * d, vh + static_cast<size_t>(hd) * ctx * d, d);
    }
  }
}

void CpuNetwork::self_attention(int layer, std::span<const DecodeEntry> entries, const float* q, float* out) {
  const auto& hp = model_->hp;
  const int n = hp.n_text_state;
  const int heads = hp.n_text_head;
  const int d = n / heads;
  const int ctx = hp.n_text_ctx;
  const float scale = 1.0f / std::sqrt(static_cast<float>(d));
  const int rows = static_cast<int>(entries.size());
  const int64_t work = int64_t{rows} * heads * (entries.back().pos + 1) * d;
  const CpuPath path = best_cpu_path();
  pool_.parallel_for(int64_t{rows} * heads, work >= (1 << 14) ? 2 : int64_t{rows} * heads + 1,
                     [&](int64_t j0, int64_t j1) {
                       thread_local std::vector<float> scratch, w;  // grown once per thread
                       for (int64_t job = j0; job < j1; ++job) {
                         const int i = static_cast<int>(job / heads);
                         const int hd = static_cast<int>(job % heads);
                         const auto& e = entries[static_cast<size_t>(i)];
                         const float* qi = q + static_cast<size_t>(i) * n + hd * d;
                         float* oi = out + static_cast<size_t>(i) * n + hd * d;
                         if (flash_attn_) {
                           scratch.resize(2 * static_cast<size_t>(ctx) + d);
                           const size_t head = static_cast<size_t>(hd) * d * ctx;
                           attend_halves(path, qi, cache_kh(e.slot, layer) + head, ctx, cache_vh(e.slot, layer) + head,
                                         e.pos + 1, d, scale, scratch.data(), oi);
                           continue;
                         }
                         const float* K = kv_k_.data() + cache_offset(e.slot, layer) + hd * d;
                         const float* V = kv_v_.data() + cache_offset(e.slot, layer) + hd * d;
                         w.resize(static_cast<size_t>(e.pos) + 1);
                         for (int p = 0; p <= e.pos; ++p) {
                           float s = 0.0f;
                           for (int j = 0; j < d; ++j) s += qi[j] * K[static_cast<size_t>(p) * n + j];
                           w[static_cast<size_t>(p)] = s * scale;
                         }
                         softmax_row(w.data(), e.pos + 1);
                         std::fill(oi, oi + d, 0.0f);
                         for (int p = 0; p <= e.pos; ++p) {
                           const float a = w[static_cast<size_t>(p)];
                           for (int j = 0; j < d; ++j) oi[j] += a * V[static_cast<size_t>(p) * n + j];
                         }
                       }
                     });
}

void CpuNetwork::cross_attention(int layer, int rows, const float* q, float* out) {
  const auto& hp = model_->hp;
  const int n = hp.n_text_state;
  const int heads = hp.n_text_head;
  const int d = n / heads;
  const int T = hp.n_audio_ctx;
  const float scale = 1.0f / std::sqrt(static_cast<float>(d));
  if (flash_attn_) {
    const uint16_t* K = cross_kh_[static_cast<size_t>(layer)].data();
    const uint16_t* V = cross_vh_[static_cast<size_t>(layer)].data();
    const CpuPath path = best_cpu_path();
    // Jobs of one head follow each other, so that a thread's next row finds the head's keys and values
    // in its cache.
    pool_.parallel_for(int64_t{heads} * rows, 2, [&](int64_t j0, int64_t j1) {
      thread_local std::vector<float> scratch;  // grown once per thread
      scratch.resize(2 * static_cast<size_t>(T) + d);
      for (int64_t job = j0; job < j1; ++job) {
        const int64_t hd = job / rows;
        const int64_t r = job % rows;
        attend_halves(path, q + r * n + hd * d, K + hd * d * T, T, V + hd * T * d, T, d, scale, scratch.data(),
                      out + r * n + hd * d);
      }
    });
    return;
  }
  const auto& K = cross_k_[static_cast<size_t>(layer)];
  const auto& V = cross_v_[static_cast<size_t>(layer)];
  scores_.resize(static_cast<size_t>(rows) * T);
  for (int hd = 0; hd < heads; ++hd) {
    gemm(false, rows, T, d, scale, q + hd * d, n, K.data() + static_cast<size_t>(hd) * d * T, T, scores_.data(), T);
    softmax_rows(pool_, scores_.data(), rows, T, T);
    gemm(false, rows, d, T, 1.0f, scores_.data(), T, V.data() + hd * d, n, out + hd * d, n);
  }
}

void CpuNetwork::decode(std::span<const DecodeEntry> entries, std::vector<float>& logits) {
  const auto& hp = model_->hp;
  const auto& m = *model_;
  const int n = hp.n_text_state;
  const int rows = static_cast<int>(entries.size());
  const size_t size = static_cast<size_t>(rows) * n;
  // Scratch kept between calls: once grown, a decoding step allocates nothing.
  auto& [x, h, q, k, v, att, mid, picked, normed] = dec_scratch_;
  for (auto* buf : {&x, &h, &q, &k, &v, &att}) buf->resize(size);
  mid.resize(size * 4);

  for (int i = 0; i < rows; ++i) {
    const auto& e = entries[static_cast<size_t>(i)];
    float* xi = x.data() + static_cast<size_t>(i) * n;
    matrix_rows_to_f32(best_cpu_path(), m.token_embedding, e.token, 1, xi);
    const float* pe = m.dec_pos.data() + static_cast<size_t>(e.pos) * n;
    for (int j = 0; j < n; ++j) xi[j] += pe[j];
  }

  for (int l = 0; l < hp.n_text_layer; ++l) {
    const auto& layer = m.dec[static_cast<size_t>(l)];
    layer_norm(pool_, x.data(), rows, n, layer.attn_ln, h.data());
    const LinearOut qkv[] = {{&layer.attn.q_w, &layer.attn.q_b, n, q.data()},
                             {&layer.attn.k_w, nullptr, n, k.data()},
                             {&layer.attn.v_w, &layer.attn.v_b, n, v.data()}};
    linears(pool_, h.data(), rows, n, qkv);
    if (flash_attn_) {
      round_half_inplace(q.data(), size);
      round_half_inplace(k.data(), size);
      round_half_inplace(v.data(), size);
    }
    store_in_cache(l, entries, k.data(), v.data());
    self_attention(l, entries, q.data(), att.data());
    linear(pool_, att.data(), rows, n, layer.attn.o_w, &layer.attn.o_b, n, h.data());
    add_inplace(pool_, x.data(), h.data(), static_cast<int64_t>(size));

    layer_norm(pool_, x.data(), rows, n, layer.cross_ln, h.data());
    linear(pool_, h.data(), rows, n, layer.cross.q_w, &layer.cross.q_b, n, q.data());
    if (flash_attn_) round_half_inplace(q.data(), size);
    cross_attention(l, rows, q.data(), att.data());
    linear(pool_, att.data(), rows, n, layer.cross.o_w, &layer.cross.o_b, n, h.data());
    add_inplace(pool_, x.data(), h.data(), static_cast<int64_t>(size));

    layer_norm(pool_, x.data(), rows, n, layer.mlp_ln, h.data());
    linear(pool_, h.data(), rows, n, layer.mlp.w0, &layer.mlp.b0, 4 * n, mid.data());
    gelu_inplace(pool_, mid.data(), static_cast<int64_t>(rows) * 4 * n);
    linear(pool_, mid.data(), rows, 4 * n, layer.mlp.w2, &layer.mlp.b2, n, h.data());
    add_inplace(pool_, x.data(), h.data(), static_cast<int64_t>(size));
  }

  // Logits only for the rows that ask for them.
  picked.clear();
  for (int i = 0; i < rows; ++i) {
    if (entries[static_cast<size_t>(i)].logits) {
      picked.insert(picked.end(), x.begin() + static_cast<ptrdiff_t>(i) * n,
                    x.begin() + static_cast<ptrdiff_t>(i + 1) * n);
    }
  }
  const int out_rows = static_cast<int>(picked.size()) / n;
  normed.resize(picked.size());
  layer_norm(pool_, picked.data(), out_rows, n, m.dec_ln, normed.data());
  logits.resize(static_cast<size_t>(out_rows) * hp.n_vocab);
  if (out_rows > 0) linear(pool_, normed.data(), out_rows, n, m.token_embedding, nullptr, hp.n_vocab, logits.data());
}

void CpuNetwork::run_each(int n, EachFn fn) {
  pool_.parallel_for(n, 2, [&](int64_t i0, int64_t i1) {
    for (int64_t i = i0; i < i1; ++i) fn.call(fn.object, static_cast<int>(i));
  });
}

void CpuNetwork::copy_slot(int src, int dst, int n) {
  if (src == dst || n <= 0) return;
  const auto& hp = model_->hp;
  const size_t count = static_cast<size_t>(n) * hp.n_text_state;
  // Layer by layer on the pool: a beam step copies several slots, each a few thousand short rows.
  pool_.parallel_for(hp.n_text_layer, 2, [&](int64_t l0, int64_t l1) {
    for (int l = static_cast<int>(l0); l < l1; ++l) {
      if (!flash_attn_) {
        std::memcpy(cache_k(dst, l), cache_k(src, l), count * sizeof(float));
        std::memcpy(cache_v(dst, l), cache_v(src, l), count * sizeof(float));
        continue;
      }
      // Keys: the first n positions of every row; values: the first n rows of every head.
      const size_t ctx = static_cast<size_t>(hp.n_text_ctx);
      const size_t d = static_cast<size_t>(hp.n_text_state / hp.n_text_head);
      for (int c = 0; c < hp.n_text_state; ++c) {
        std::memcpy(cache_kh(dst, l) + c * ctx, cache_kh(src, l) + c * ctx, static_cast<size_t>(n) * sizeof(uint16_t));
      }
      for (int hd = 0; hd < hp.n_text_head; ++hd) {
        std::memcpy(cache_vh(dst, l) + hd * ctx * d, cache_vh(src, l) + hd * ctx * d, n * d * sizeof(uint16_t));
      }
    }
  });
}

}  // namespace sonolith::whisper
