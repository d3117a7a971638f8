#include "speech/whisper/model.h"

#include <fmt/format.h>

#include <sys/stat.h>

#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <string>

#include "speech/whisper/quant.h"

namespace sonolith::whisper {

namespace {

constexpr uint32_t kMagic = 0x67676d6c;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Reads the file front to back and knows how many bytes are left, so that sizes the file declares
// can be checked before anything is allocated for them.
class Reader {
 public:
  explicit Reader(std::FILE* f) : f_(f) {
    struct stat st {};
    if (::fstat(::fileno(f), &st) == 0 && S_ISREG(st.st_mode)) size_ = static_cast<uint64_t>(st.st_size);
  }
  bool bytes(void* dst, size_t n) {
    const size_t got = n == 0 ? 0 : std::fread(dst, 1, n, f_);
    pos_ += got;
    return got == n;
  }
  bool i32(int32_t& v) { return bytes(&v, 4); }
  bool at_end() {
    const int c = std::fgetc(f_);
    if (c == EOF) return true;
    std::ungetc(c, f_);
    return false;
  }
  // Bytes after the read position (unbounded when the size is unknown).
  uint64_t remaining() const { return size_ > pos_ ? size_ - pos_ : 0; }
  bool has(uint64_t n) const { return n <= remaining(); }

 private:
  std::FILE* f_;
  uint64_t size_ = std::numeric_limits<uint64_t>::max();
  uint64_t pos_ = 0;
};

struct Expected {
  Weights* dest;
  std::vector<int64_t> ne;  // innermost first, as in the file
  bool loaded = false;
};

base::Error bad(const std::string& what) { return EngineError::inference("invalid model file: " + what); }

void add_ln(std::map<std::string, Expected>& t, const std::string& p, LayerNorm& ln, int64_t n) {
  t[p + ".weight"] = {&ln.w, {n}};
  t[p + ".bias"] = {&ln.b, {n}};
}

void add_attn(std::map<std::string, Expected>& t, const std::string& p, Attention& a, int64_t n, int64_t n_kv) {
  t[p + ".query.weight"] = {&a.q_w, {n, n}};
  t[p + ".query.bias"] = {&a.q_b, {n}};
  t[p + ".key.weight"] = {&a.k_w, {n_kv, n}};
  t[p + ".value.weight"] = {&a.v_w, {n_kv, n}};
  t[p + ".value.bias"] = {&a.v_b, {n}};
  t[p + ".out.weight"] = {&a.o_w, {n, n}};
  t[p + ".out.bias"] = {&a.o_b, {n}};
}

void add_mlp(std::map<std::string, Expected>& t, const std::string& p, Mlp& m, int64_t n) {
  t[p + ".0.weight"] = {&m.w0, {n, 4 * n}};
  t[p + ".0.bias"] = {&m.b0, {4 * n}};
  t[p + ".2.weight"] = {&m.w2, {4 * n, n}};
  t[p + ".2.bias"] = {&m.b2, {n}};
}

std::map<std::string, Expected> expected_tensors(Model& m) {
  const auto& hp = m.hp;
  const int64_t na = hp.n_audio_state;
  const int64_t nt = hp.n_text_state;
  std::map<std::string, Expected> t;
  t["encoder.positional_embedding"] = {&m.enc_pos, {na, hp.n_audio_ctx}};
  t["encoder.conv1.weight"] = {&m.conv1_w, {3, hp.n_mels, na}};
  t["encoder.conv1.bias"] = {&m.conv1_b, {1, na}};
  t["encoder.conv2.weight"] = {&m.conv2_w, {3, na, na}};
  t["encoder.conv2.bias"] = {&m.conv2_b, {1, na}};
  m.enc.resize(static_cast<size_t>(hp.n_audio_layer));
  for (int i = 0; i < hp.n_audio_layer; ++i) {
    const std::string p = "encoder.blocks." + std::to_string(i);
    auto& l = m.enc[static_cast<size_t>(i)];
    add_ln(t, p + ".attn_ln", l.attn_ln, na);
    add_attn(t, p + ".attn", l.attn, na, na);
    add_ln(t, p + ".mlp_ln", l.mlp_ln, na);
    add_mlp(t, p + ".mlp", l.mlp, na);
  }
  add_ln(t, "encoder.ln_post", m.enc_ln_post, na);
  t["decoder.positional_embedding"] = {&m.dec_pos, {nt, hp.n_text_ctx}};
  t["decoder.token_embedding.weight"] = {&m.token_embedding, {nt, hp.n_vocab}};
  m.dec.resize(static_cast<size_t>(hp.n_text_layer));
  for (int i = 0; i < hp.n_text_layer; ++i) {
    const std::string p = "decoder.blocks." + std::to_string(i);
    auto& l = m.dec[static_cast<size_t>(i)];
    add_ln(t, p + ".attn_ln", l.attn_ln, nt);
    add_attn(t, p + ".attn", l.attn, nt, nt);
    add_ln(t, p + ".cross_attn_ln", l.cross_ln, nt);
    add_attn(t, p + ".cross_attn", l.cross, nt, na);
    add_ln(t, p + ".mlp_ln", l.mlp_ln, nt);
    add_mlp(t, p + ".mlp", l.mlp, nt);
  }
  add_ln(t, "decoder.ln", m.dec_ln, nt);
  return t;
}

// The fewest bytes a tensor's values can take in the file: 4-bit blocks of 32 values (18 bytes) for
// whole blocks, half floats otherwise.
uint64_t least_data_bytes(const std::vector<int64_t>& ne) {
  int64_t n = 1;
  for (int64_t d : ne) n *= d;
  const int64_t block_bytes = ggml_block_bytes(GgmlType::Q4_0);
  return static_cast<uint64_t>(ne[0] % 32 == 0 ? n / 32 * block_bytes : n * 2);
}

// The fewest bytes the tensors of a model with these dimensions take, record headers included.
uint64_t least_tensor_bytes(const std::map<std::string, Expected>& expected) {
  uint64_t total = 0;
  for (const auto& [name, e] : expected) total += 12 + 4 * e.ne.size() + name.size() + least_data_bytes(e.ne);
  return total;
}

std::optional<base::Error> check_hparams(const Hparams& hp) {
  if (hp.n_vocab != 51864 && hp.n_vocab != 51865 && hp.n_vocab != 51866) {
    return bad(fmt::format("unsupported vocabulary size {}", hp.n_vocab));
  }
  if (hp.n_mels != 80 && hp.n_mels != 128) return bad(fmt::format("unsupported mel bin count {}", hp.n_mels));
  const bool sizes_ok = hp.n_audio_ctx > 0 && hp.n_audio_ctx <= 1500 && hp.n_text_ctx > 8 && hp.n_text_ctx <= 4096 &&
                        hp.n_audio_state > 0 && hp.n_audio_state <= 8192 && hp.n_text_state > 0 &&
                        hp.n_text_state <= 8192 && hp.n_audio_head > 0 && hp.n_text_head > 0 && hp.n_audio_layer > 0 &&
                        hp.n_audio_layer <= 256 && hp.n_text_layer > 0 && hp.n_text_layer <= 256 &&
                        hp.n_audio_state % hp.n_audio_head == 0 && hp.n_text_state % hp.n_text_head == 0 &&
                        hp.n_audio_state == hp.n_text_state;
  if (!sizes_ok) return bad("inconsistent model dimensions");
  return std::nullopt;
}

Result<std::shared_ptr<const Model>> read_model(Reader& in, ThreadPool& pool) {
  auto model = std::make_shared<Model>();
  uint32_t magic = 0;
  if (!in.bytes(&magic, 4)) return bad("truncated header");
  if (magic != kMagic) return bad(fmt::format("bad magic {:#010x}", magic));
  auto& hp = model->hp;
  int32_t* fields[] = {&hp.n_vocab,       &hp.n_audio_ctx, &hp.n_audio_state, &hp.n_audio_head,
                       &hp.n_audio_layer, &hp.n_text_ctx,  &hp.n_text_state,  &hp.n_text_head,
                       &hp.n_text_layer,  &hp.n_mels,      &hp.ftype};
  for (int32_t* f : fields) {
    if (!in.i32(*f)) return bad("truncated header");
  }
  hp.ftype %= 1000;
  if (auto err = check_hparams(hp)) return *err;

  auto& mel = model->filters;
  if (!in.i32(mel.n_mel) || !in.i32(mel.n_fft)) return bad("truncated mel filters");
  if (mel.n_mel != hp.n_mels || mel.n_fft != 201) {
    return bad(fmt::format("mel filters {}x{} do not fit {} mel bins", mel.n_mel, mel.n_fft, hp.n_mels));
  }
  const size_t mel_values = static_cast<size_t>(mel.n_mel) * static_cast<size_t>(mel.n_fft);
  if (!in.has(mel_values * 4)) return bad("truncated mel filters");
  mel.data.resize(mel_values);
  if (!in.bytes(mel.data.data(), mel.data.size() * 4)) return bad("truncated mel filters");

  int32_t n_tokens = 0;
  if (!in.i32(n_tokens)) return bad("truncated vocabulary");
  if (n_tokens < 0 || n_tokens > hp.n_vocab) return bad(fmt::format("vocabulary of {} tokens", n_tokens));
  if (!in.has(uint64_t{4} * static_cast<uint64_t>(n_tokens))) return bad("truncated vocabulary");
  std::vector<std::string> tokens(static_cast<size_t>(n_tokens));
  for (auto& token : tokens) {
    uint32_t len = 0;
    if (!in.bytes(&len, 4) || len > 4096 || !in.has(len)) return bad("truncated vocabulary");
    token.resize(len);
    if (!in.bytes(token.data(), len)) return bad("truncated vocabulary");
  }
  model->vocab = std::make_unique<Vocabulary>(std::move(tokens), hp.n_vocab);

  auto expected = expected_tensors(*model);
  if (const uint64_t least = least_tensor_bytes(expected); !in.has(least)) {
    return bad(fmt::format("the header declares tensors of at least {} bytes, but only {} bytes follow", least,
                           in.remaining()));
  }
  std::vector<uint8_t> raw;
  while (!in.at_end()) {
    int32_t n_dims = 0, name_len = 0, type_id = 0;
    if (!in.i32(n_dims) || !in.i32(name_len) || !in.i32(type_id)) return bad("truncated tensor header");
    if (n_dims < 1 || n_dims > 4 || name_len < 1 || name_len > 256) return bad("corrupt tensor header");
    std::vector<int64_t> ne(static_cast<size_t>(n_dims));
    for (auto& d : ne) {
      int32_t v = 0;
      if (!in.i32(v)) return bad("truncated tensor header");
      d = v;
    }
    std::string name(static_cast<size_t>(name_len), '\0');
    if (!in.bytes(name.data(), name.size())) return bad("truncated tensor header");
    auto it = expected.find(name);
    if (it == expected.end()) return bad("unknown tensor '" + name + "'");
    auto type = ggml_type_from_int(type_id);
    if (!type) return bad(fmt::format("tensor '{}' has unknown type {}", name, type_id));
    Expected& e = it->second;
    if (e.loaded) return bad("duplicate tensor '" + name + "'");
    if (ne != e.ne) {
      return bad(fmt::format("tensor '{}' has the wrong size [{}], expected [{}]", name, fmt::join(ne, ", "),
                             fmt::join(e.ne, ", ")));
    }
    int64_t n = 1;
    for (int64_t d : ne) n *= d;
    if (ne[0] % ggml_block_values(*type) != 0) return bad(fmt::format("tensor '{}' is not whole blocks", name));
    const uint64_t data_bytes = static_cast<uint64_t>(n / ggml_block_values(*type) * ggml_block_bytes(*type));
    if (!in.has(data_bytes)) {
      return bad(
          fmt::format("truncated data of tensor '{}': {} bytes declared, {} left", name, data_bytes, in.remaining()));
    }
    raw.resize(static_cast<size_t>(data_bytes));
    if (!in.bytes(raw.data(), raw.size())) return bad(fmt::format("truncated data of tensor '{}'", name));
    e.dest->resize(static_cast<size_t>(n));
    dequantize(pool, *type, raw.data(), e.dest->data(), n);
    e.loaded = true;
  }
  for (const auto& [name, e] : expected) {
    if (!e.loaded) return bad("missing tensor '" + name + "'");
  }
  return std::shared_ptr<const Model>(std::move(model));
}

}  // namespace

Result<std::shared_ptr<const Model>> load_model(const std::filesystem::path& path, ThreadPool& pool) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return EngineError::inference(fmt::format("failed to open model file {}", path.string()));
  std::setvbuf(file.get(), nullptr, _IOFBF, 1 << 20);
  Reader reader(file.get());
  return read_model(reader, pool);
}

}  // namespace sonolith::whisper
