/*
 * Builds a small Whisper model in memory, with tensor values drawn from a seeded random generator.
 * make_test_model writes the header bytes, then drives a Builder that encodes each tensor as f32,
 * f16 or q8_0 and appends it to the file's records. Nothing is joined until bytes() puts the
 * records behind the header, so a test can alter a record first and then pass the result to
 * write_file.
 */
#include "unit/speech/ggml_test_model.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>

#include "speech/whisper/quant.h"

namespace sonolith::testing {

namespace {

// Appends the value's bytes in the host's order. The argument's type sets the field width, which
// is why callers cast sizes to 32 bits first.
template <class T>
void put(std::vector<uint8_t>& out, T v) {
  const auto* p = reinterpret_cast<const uint8_t*>(&v);
  out.insert(out.end(), p, p + sizeof(T));
}

// Keeps references, so the spec and the file must outlive it. One generator runs through all
// tensors: adding or reordering a call changes the values of every later tensor, even with the
// same seed.
class Builder {
 public:
  Builder(const TestModelSpec& spec, TestModelFile& file) : spec_(spec), file_(file), rng_(spec.seed) {}

  // values given outermost first like the network's shapes: {out, in} or {n}
  void tensor(const std::string& name, std::vector<int32_t> shape, float scale, bool big = true, float base = 0.0f) {
    int64_t n = 1;
    for (int32_t d : shape) n *= d;
    std::normal_distribution<float> dist(0.0f, scale);
    std::vector<float> v(static_cast<size_t>(n));
    for (float& x : v) x = base + dist(rng_);
    TensorRecord t;
    t.name = name;
    // The values are already laid out with the innermost dimension contiguous, so only the shape
    // is reversed: {32, 8} is stored as ne {8, 32}.
    t.ne.assign(shape.rbegin(), shape.rend());
    const bool packed = big && shape.size() >= 2;
    t.type = packed ? spec_.tensor_type : 0;
    // With n_state 8 only mlp.2.weight has rows of 32 and stays q8_0. The other weights have rows
    // of 8, or of 3 for the convolutions, and become f16.
    if (t.type == 8 && t.ne[0] % 32 != 0) t.type = 1;  // q8_0 needs whole blocks per row
    if (t.type == 0) {
      t.data.resize(v.size() * 4);
      std::memcpy(t.data.data(), v.data(), t.data.size());
    } else if (t.type == 1) {
      for (float x : v) put(t.data, whisper::f32_to_f16(x));
    } else {  // q8_0
      // Each block of 32 values becomes 34 bytes: an f16 scale, then 32 signed bytes. The largest
      // magnitude maps to 127, so with a peak of 0.635 the scale is 0.005 and 0.1 is stored as 20.
      for (size_t b = 0; b < v.size(); b += 32) {
        float amax = 0.0f;
        for (size_t j = 0; j < 32; ++j) amax = std::max(amax, std::abs(v[b + j]));
        const float d = amax / 127.0f;
        put(t.data, whisper::f32_to_f16(d));
        for (size_t j = 0; j < 32; ++j) {
          // An all-zero block has scale 0, and the test avoids dividing by it.
          put(t.data, static_cast<int8_t>(d > 0 ? std::lround(v[b + j] / d) : 0));
        }
      }
    }
    file_.tensors.push_back(std::move(t));
  }
  void ln(const std::string& p, int32_t n) {
    tensor(p + ".weight", {n}, 0.05f, false, 1.0f);
    tensor(p + ".bias", {n}, 0.02f, false);
  }
  void attn(const std::string& p, int32_t n) {
    tensor(p + ".query.weight", {n, n}, 0.3f);
    tensor(p + ".query.bias", {n}, 0.02f, false);
    tensor(p + ".key.weight", {n, n}, 0.3f);
    tensor(p + ".value.weight", {n, n}, 0.3f);
    tensor(p + ".value.bias", {n}, 0.02f, false);
    tensor(p + ".out.weight", {n, n}, 0.3f);
    tensor(p + ".out.bias", {n}, 0.02f, false);
  }
  void block(const std::string& p, int32_t n, bool cross) {
    ln(p + ".attn_ln", n);
    attn(p + ".attn", n);
    if (cross) {
      ln(p + ".cross_attn_ln", n);
      attn(p + ".cross_attn", n);
    }
    ln(p + ".mlp_ln", n);
    tensor(p + ".mlp.0.weight", {4 * n, n}, 0.3f);
    tensor(p + ".mlp.0.bias", {4 * n}, 0.02f, false);
    tensor(p + ".mlp.2.weight", {n, 4 * n}, 0.3f);
    tensor(p + ".mlp.2.bias", {n}, 0.02f, false);
  }

 private:
  const TestModelSpec& spec_;
  TestModelFile& file_;
  std::mt19937 rng_;
};

}  // namespace

// A token's id is its index here: ids 0 to 255 equal their byte value, and " hello" is 256. New
// words belong at the end, or later ids shift.
std::vector<std::string> synthetic_vocabulary() {
  std::vector<std::string> v;
  for (int i = 0; i < 256; ++i) v.emplace_back(1, static_cast<char>(i));
  for (const char* w : {" hello", " world", " there", " -", " '", "<<", " <<", "--", " Hel", "lo", "he", "ll"}) {
    v.emplace_back(w);
  }
  return v;
}

std::vector<uint8_t> TestModelFile::bytes() const {
  std::vector<uint8_t> out = header;
  for (const auto& t : tensors) {
    put(out, static_cast<int32_t>(t.ne.size()));
    put(out, static_cast<int32_t>(t.name.size()));
    put(out, t.type);
    for (int32_t d : t.ne) put(out, d);
    out.insert(out.end(), t.name.begin(), t.name.end());
    out.insert(out.end(), t.data.begin(), t.data.end());
  }
  return out;
}

TestModelFile make_test_model(const TestModelSpec& s) {
  TestModelFile file;
  auto& h = file.header;
  put(h, uint32_t{0x67676d6c});
  // The state and head sizes appear twice, once for the audio side and once for the text side. The
  // last value only tells f32 from the rest; q8_0 also gives 1, and the exact type stands in each
  // tensor record.
  for (int32_t v : {s.n_vocab, s.n_audio_ctx, s.n_state, s.n_head, s.n_audio_layer, s.n_text_ctx, s.n_state, s.n_head,
                    s.n_text_layer, s.n_mels, s.tensor_type == 0 ? 0 : 1}) {
    put(h, v);
  }
  put(h, s.n_mels);
  put(h, int32_t{201});
  for (int m = 0; m < s.n_mels; ++m) {  // simple triangles over the FFT bins
    for (int k = 0; k < 201; ++k) {
      // Neighbouring centres lie 2.4 bins apart and each triangle reaches 3 bins to either side,
      // so they overlap. With 80 bands the last centre is 191.6, still inside the 201 bins.
      const float centre = 2.0f + 2.4f * static_cast<float>(m);
      put(h, std::max(0.0f, 1.0f - std::abs(static_cast<float>(k) - centre) / 3.0f) * 0.01f);
    }
  }
  const auto vocab = synthetic_vocabulary();
  put(h, static_cast<int32_t>(vocab.size()));
  for (const auto& t : vocab) {
    put(h, static_cast<uint32_t>(t.size()));
    h.insert(h.end(), t.begin(), t.end());
  }

  Builder b(s, file);
  const int32_t n = s.n_state;
  b.tensor("encoder.positional_embedding", {s.n_audio_ctx, n}, 0.1f, false);
  b.tensor("encoder.conv1.weight", {n, s.n_mels, 3}, 0.2f);
  b.tensor("encoder.conv1.bias", {n, 1}, 0.02f, false);
  b.tensor("encoder.conv2.weight", {n, n, 3}, 0.2f);
  b.tensor("encoder.conv2.bias", {n, 1}, 0.02f, false);
  for (int i = 0; i < s.n_audio_layer; ++i) b.block("encoder.blocks." + std::to_string(i), n, false);
  b.ln("encoder.ln_post", n);
  b.tensor("decoder.positional_embedding", {s.n_text_ctx, n}, 0.05f, false);
  b.tensor("decoder.token_embedding.weight", {s.n_vocab, n}, 0.5f);
  for (int i = 0; i < s.n_text_layer; ++i) b.block("decoder.blocks." + std::to_string(i), n, true);
  b.ln("decoder.ln", n);
  return file;
}

void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace sonolith::testing
