/*
 * Turns a ggml Whisper file into a Model whose matrices mostly point straight into the file's
 * bytes, while vectors are widened to f32. read_model goes through the bytes once, in file order:
 * header, mel filters, vocabulary, then tensor records up to the end. The checked header yields a
 * map from tensor name to destination and dimensions; each record must match an entry not yet
 * filled, and none may be left unfilled at the end. Because matrices borrow the bytes, the Model
 * takes ownership of them. read_hparams runs the same header checks on the first 48 bytes alone.
 */
#include "speech/whisper/model.h"

#include <fmt/format.h>

#include <sys/mman.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>

#include "speech/whisper/quant.h"

namespace sonolith::whisper {

namespace {

constexpr uint32_t kMagic = 0x67676d6c;

// unique_ptr does not call its deleter on null, so a failed fopen never reaches fclose.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// The file mapped read-only: its pages are shared with the page cache and count once.
class MappedBytes final : public ModelBytes {
 public:
  // Takes over the mapping; n must be the mapped length, since the destructor unmaps exactly that
  // much.
  MappedBytes(void* p, size_t n) : p_(p), n_(n) {}
  ~MappedBytes() override {
    if (n_ > 0) ::munmap(p_, n_);
  }
  const uint8_t* data() const override { return static_cast<const uint8_t*>(p_); }
  size_t size() const override { return n_; }

 private:
  void* p_;
  size_t n_;
};

// A file that cannot be mapped (a pipe, an empty file) read into memory.
class OwnedBytes final : public ModelBytes {
 public:
  explicit OwnedBytes(std::vector<uint8_t> b) : b_(std::move(b)) {}
  const uint8_t* data() const override { return b_.data(); }
  size_t size() const override { return b_.size(); }

 private:
  std::vector<uint8_t> b_;
};

std::unique_ptr<ModelBytes> read_bytes(std::FILE* f) {
  struct stat st {};
  // Only a regular file reports a usable size, and mmap refuses a length of 0, so everything else
  // goes to the read loop.
  if (::fstat(::fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    const auto n = static_cast<size_t>(st.st_size);
    // Populated at once: the page tables are filled here rather than by faults in the first window.
    void* p = ::mmap(nullptr, n, PROT_READ, MAP_PRIVATE | MAP_POPULATE, ::fileno(f), 0);
    // A failed mapping is not an error: the file is then read into memory below.
    if (p != MAP_FAILED) return std::make_unique<MappedBytes>(p, n);
  }
  std::vector<uint8_t> all;
  uint8_t buf[1 << 16];
  // fread returns 0 at the end and on a read error alike, so a partly read file is left for the
  // parser's size and completeness checks to reject.
  for (size_t got; (got = std::fread(buf, 1, sizeof buf, f)) > 0;) all.insert(all.end(), buf, buf + got);
  return std::make_unique<OwnedBytes>(std::move(all));
}

// Reads the bytes front to back and knows how many are left, so that sizes the file declares can be
// checked before anything is allocated for them.
class Reader {
 public:
  explicit Reader(const ModelBytes& b) : p_(b.data()), size_(b.size()) {}
  // All or nothing: when fewer than n bytes are left, dst is untouched and the position jumps to
  // the end, so later reads of one or more bytes fail too.
  bool bytes(void* dst, size_t n) {
    if (!has(n)) {
      pos_ = size_;
      return false;
    }
    if (n > 0) std::memcpy(dst, p_ + pos_, n);
    pos_ += n;
    return true;
  }
  // The next n bytes in place.
  const uint8_t* take(size_t n) {
    // Does not check the size: the caller must have tested has(n). The pointer is valid as long as
    // the ModelBytes behind the reader.
    const uint8_t* at = p_ + pos_;
    pos_ += n;
    return at;
  }
  // Copied in the machine's own byte order, and through memcpy because the position need not be a
  // multiple of 4.
  bool i32(int32_t& v) { return bytes(&v, 4); }
  bool at_end() const { return pos_ >= size_; }
  uint64_t remaining() const { return size_ - pos_; }
  // Compared with what is left rather than as pos_ + n against the size, so a huge n cannot wrap
  // around. The subtraction in remaining() holds because pos_ stays at or below size_.
  bool has(uint64_t n) const { return n <= remaining(); }

 private:
  const uint8_t* p_;
  uint64_t size_;
  uint64_t pos_ = 0;
};

// Where a tensor goes: a matrix used in place, or a vector widened to f32.
struct Expected {
  // Exactly one of dest and matrix is set; read_model tells the two cases apart by matrix. Both
  // point into the Model being filled.
  Weights* dest = nullptr;
  Matrix* matrix = nullptr;
  std::vector<int64_t> ne;  // innermost first, as in the file
  bool loaded = false;
};

base::Error bad(const std::string& what) { return EngineError::inference("invalid model file: " + what); }

void add_ln(std::map<std::string, Expected>& t, const std::string& p, LayerNorm& ln, int64_t n) {
  t[p + ".weight"] = {&ln.w, nullptr, {n}};
  t[p + ".bias"] = {&ln.b, nullptr, {n}};
}

// n_kv is the width of what keys and values are computed from: the decoder's own state, or the
// encoder's in cross-attention. Sizes are innermost first, so {n_kv, n} becomes n rows of n_kv
// columns. The key has no bias entry, so a file that carries one is refused as having an unknown
// tensor.
void add_attn(std::map<std::string, Expected>& t, const std::string& p, Attention& a, int64_t n, int64_t n_kv) {
  t[p + ".query.weight"] = {nullptr, &a.q_w, {n, n}};
  t[p + ".query.bias"] = {&a.q_b, nullptr, {n}};
  t[p + ".key.weight"] = {nullptr, &a.k_w, {n_kv, n}};
  t[p + ".value.weight"] = {nullptr, &a.v_w, {n_kv, n}};
  t[p + ".value.bias"] = {&a.v_b, nullptr, {n}};
  t[p + ".out.weight"] = {nullptr, &a.o_w, {n, n}};
  t[p + ".out.bias"] = {&a.o_b, nullptr, {n}};
}

void add_mlp(std::map<std::string, Expected>& t, const std::string& p, Mlp& m, int64_t n) {
  // With n = 512, w0 has 2048 rows of 512 columns and w2 has 512 rows of 2048.
  t[p + ".0.weight"] = {nullptr, &m.w0, {n, 4 * n}};
  t[p + ".0.bias"] = {&m.b0, nullptr, {4 * n}};
  t[p + ".2.weight"] = {nullptr, &m.w2, {4 * n, n}};
  t[p + ".2.bias"] = {&m.b2, nullptr, {n}};
}

// Needs checked dimensions in m.hp, since they size the layer vectors and every entry. The map
// holds addresses inside m, so m must outlive it and stay in place.
std::map<std::string, Expected> expected_tensors(Model& m) {
  const auto& hp = m.hp;
  const int64_t na = hp.n_audio_state;
  const int64_t nt = hp.n_text_state;
  std::map<std::string, Expected> t;
  t["encoder.positional_embedding"] = {&m.enc_pos, nullptr, {na, hp.n_audio_ctx}};
  // The innermost size is 3, not a multiple of 32, so read_model accepts the convolution weights
  // only as f32 or f16.
  t["encoder.conv1.weight"] = {nullptr, &m.conv1_w, {3, hp.n_mels, na}};
  // Sizes are compared exactly, dimension count included: a bias stored as plain [n] would be
  // refused.
  t["encoder.conv1.bias"] = {&m.conv1_b, nullptr, {1, na}};
  t["encoder.conv2.weight"] = {nullptr, &m.conv2_w, {3, na, na}};
  t["encoder.conv2.bias"] = {&m.conv2_b, nullptr, {1, na}};
  // Resized before any layer's address is taken; growing the vector later would leave the map's
  // pointers dangling.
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
  t["decoder.positional_embedding"] = {&m.dec_pos, nullptr, {nt, hp.n_text_ctx}};
  t["decoder.token_embedding.weight"] = {nullptr, &m.token_embedding, {nt, hp.n_vocab}};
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
  // For {512, 1500}, n = 768000 and 768000 / 32 * 18 = 432000 bytes; for {1, 512} it is 512 * 2 =
  // 1024. The limits in check_hparams keep the product far from overflow.
  int64_t n = 1;
  for (int64_t d : ne) n *= d;
  const int64_t block_bytes = ggml_block_bytes(GgmlType::Q4_0);
  return static_cast<uint64_t>(ne[0] % 32 == 0 ? n / 32 * block_bytes : n * 2);
}

// The fewest bytes the tensors of a model with these dimensions take, record headers included.
uint64_t least_tensor_bytes(const std::map<std::string, Expected>& expected) {
  uint64_t total = 0;
  // A record starts with three 4-byte integers, then 4 bytes per dimension and the name.
  // "decoder.ln.bias" of 512 values takes at least 12 + 4 + 15 + 288 = 319 bytes.
  for (const auto& [name, e] : expected) total += 12 + 4 * e.ne.size() + name.size() + least_data_bytes(e.ne);
  return total;
}

std::optional<base::Error> check_hparams(const Hparams& hp) {
  if (hp.n_vocab != 51864 && hp.n_vocab != 51865 && hp.n_vocab != 51866) {
    return bad(fmt::format("unsupported vocabulary size {}", hp.n_vocab));
  }
  if (hp.n_mels != 80 && hp.n_mels != 128) return bad(fmt::format("unsupported mel bin count {}", hp.n_mels));
  // The order matters: head counts are tested above 0 before they divide in the remainders. The
  // upper limits bound the layer vectors and keep the later size products small. A state of 512
  // with 8 heads passes, with 7 it does not.
  const bool sizes_ok = hp.n_audio_ctx > 0 && hp.n_audio_ctx <= 1500 && hp.n_text_ctx > 8 && hp.n_text_ctx <= 4096 &&
                        hp.n_audio_state > 0 && hp.n_audio_state <= 8192 && hp.n_text_state > 0 &&
                        hp.n_text_state <= 8192 && hp.n_audio_head > 0 && hp.n_text_head > 0 && hp.n_audio_layer > 0 &&
                        hp.n_audio_layer <= 256 && hp.n_text_layer > 0 && hp.n_text_layer <= 256 &&
                        hp.n_audio_state % hp.n_audio_head == 0 && hp.n_text_state % hp.n_text_head == 0 &&
                        hp.n_audio_state == hp.n_text_state;
  if (!sizes_ok) return bad("inconsistent model dimensions");
  return std::nullopt;
}

// The magic and the dimensions, checked.
Result<Hparams> read_header(Reader& in) {
  uint32_t magic = 0;
  if (!in.bytes(&magic, 4)) return bad("truncated header");
  if (magic != kMagic) return bad(fmt::format("bad magic {:#010x}", magic));
  Hparams hp;
  // This is the order of the integers in the file; swapping two entries would load values into the
  // wrong fields.
  int32_t* fields[] = {&hp.n_vocab,       &hp.n_audio_ctx, &hp.n_audio_state, &hp.n_audio_head,
                       &hp.n_audio_layer, &hp.n_text_ctx,  &hp.n_text_state,  &hp.n_text_head,
                       &hp.n_text_layer,  &hp.n_mels,      &hp.ftype};
  for (int32_t* f : fields) {
    if (!in.i32(*f)) return bad("truncated header");
  }
  // Keeps the last three decimal digits, so 2007 becomes 7. The value does not steer loading: each
  // tensor record names its own type.
  hp.ftype %= 1000;
  if (auto err = check_hparams(hp)) return *err;
  return hp;
}

Result<std::shared_ptr<const Model>> read_model(std::unique_ptr<ModelBytes> bytes, ThreadPool& pool) {
  auto model = std::make_shared<Model>();
  // Built before the move, while bytes is still set. It keeps the data pointer, not the
  // unique_ptr, so handing the bytes to the model leaves it valid.
  Reader in(*bytes);
  model->bytes = std::move(bytes);
  auto header = read_header(in);
  if (!header.ok()) return header.failure();
  auto& hp = model->hp;
  hp = header.value();

  auto& mel = model->filters;
  if (!in.i32(mel.n_mel) || !in.i32(mel.n_fft)) return bad("truncated mel filters");
  // The spectrogram code steps through the filters 400 / 2 + 1 = 201 values per mel row, so
  // another width would be read out of step.
  if (mel.n_mel != hp.n_mels || mel.n_fft != 201) {
    return bad(fmt::format("mel filters {}x{} do not fit {} mel bins", mel.n_mel, mel.n_fft, hp.n_mels));
  }
  const size_t mel_values = static_cast<size_t>(mel.n_mel) * static_cast<size_t>(mel.n_fft);
  // Tested before the resize, so a short file costs no allocation. 128 bins need 128 * 201 * 4 =
  // 102912 bytes.
  if (!in.has(mel_values * 4)) return bad("truncated mel filters");
  mel.data.resize(mel_values);
  if (!in.bytes(mel.data.data(), mel.data.size() * 4)) return bad("truncated mel filters");

  int32_t n_tokens = 0;
  if (!in.i32(n_tokens)) return bad("truncated vocabulary");
  // A file may list fewer tokens than n_vocab; Vocabulary is given both.
  if (n_tokens < 0 || n_tokens > hp.n_vocab) return bad(fmt::format("vocabulary of {} tokens", n_tokens));
  // Each token takes at least its 4-byte length, which bounds the count before that many strings
  // are created.
  if (!in.has(uint64_t{4} * static_cast<uint64_t>(n_tokens))) return bad("truncated vocabulary");
  std::vector<std::string> tokens(static_cast<size_t>(n_tokens));
  for (auto& token : tokens) {
    uint32_t len = 0;
    // The length is checked against the limit and the bytes left before it sizes the string. A
    // length of 0 gives an empty token.
    if (!in.bytes(&len, 4) || len > 4096 || !in.has(len)) return bad("truncated vocabulary");
    token.resize(len);
    if (!in.bytes(token.data(), len)) return bad("truncated vocabulary");
  }
  model->vocab = std::make_unique<Vocabulary>(std::move(tokens), hp.n_vocab);

  auto expected = expected_tensors(*model);
  // An early refusal from the smallest possible sizes, before tensor storage is allocated; the
  // exact size of each record is still checked in the loop.
  if (const uint64_t least = least_tensor_bytes(expected); !in.has(least)) {
    return bad(fmt::format("the header declares tensors of at least {} bytes, but only {} bytes follow", least,
                           in.remaining()));
  }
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
    // Also validates the sizes themselves: a negative or huge dimension cannot equal the expected
    // one, so the product below uses only known values.
    if (ne != e.ne) {
      return bad(fmt::format("tensor '{}' has the wrong size [{}], expected [{}]", name, fmt::join(ne, ", "),
                             fmt::join(e.ne, ", ")));
    }
    int64_t n = 1;
    for (int64_t d : ne) n *= d;
    // Blocks run along the innermost dimension and may not span two rows.
    if (ne[0] % ggml_block_values(*type) != 0) return bad(fmt::format("tensor '{}' is not whole blocks", name));
    const uint64_t data_bytes = static_cast<uint64_t>(n / ggml_block_values(*type) * ggml_block_bytes(*type));
    if (!in.has(data_bytes)) {
      return bad(
          fmt::format("truncated data of tensor '{}': {} bytes declared, {} left", name, data_bytes, in.remaining()));
    }
    const uint8_t* raw = in.take(static_cast<size_t>(data_bytes));
    if (e.matrix != nullptr) {
      auto& mat = *e.matrix;
      mat.type = *type;
      // The last dimension is the output and the others fold into the columns: {3, 80, 512}
      // becomes 512 rows of 240.
      mat.rows = static_cast<int>(ne.back());
      mat.cols = static_cast<int>(n / ne.back());
      mat.data = raw;
      // f32 matrices go to BLAS as floats, which must be aligned as floats.
      if (*type == GgmlType::F32 && reinterpret_cast<uintptr_t>(raw) % alignof(float) != 0) {
        // Growing realigned moves the vectors but not their heap buffers, so matrices already
        // pointing into earlier copies stay valid.
        auto& copy = model->realigned.emplace_back(static_cast<size_t>(n));
        std::memcpy(copy.data(), raw, static_cast<size_t>(data_bytes));
        mat.data = reinterpret_cast<const uint8_t*>(copy.data());
      }
    } else {
      e.dest->resize(static_cast<size_t>(n));
      dequantize(pool, *type, raw, e.dest->data(), n);
    }
    e.loaded = true;
  }
  // Records may come in any order, so a missing tensor shows only after the last one.
  for (const auto& [name, e] : expected) {
    if (!e.loaded) return bad("missing tensor '" + name + "'");
  }
  return std::shared_ptr<const Model>(std::move(model));
}

}  // namespace

Result<std::shared_ptr<const Model>> load_model(const std::filesystem::path& path, ThreadPool& pool) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return EngineError::inference(fmt::format("failed to open model file {}", path.string()));
  // The file is closed on return; a mapping stays valid after its descriptor is closed.
  return read_model(read_bytes(file.get()), pool);
}

Result<Hparams> read_hparams(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return EngineError::inference(fmt::format("failed to open model file {}", path.string()));
  // The magic plus eleven 4-byte dimensions: 48 bytes.
  std::vector<uint8_t> head(4 + 11 * 4);
  // Cut to what was actually read, so a shorter file is reported as a truncated header instead of
  // being parsed with zeros at its end.
  head.resize(std::fread(head.data(), 1, head.size(), file.get()));
  const OwnedBytes bytes(std::move(head));
  Reader in(bytes);
  return read_header(in);
}

}  // namespace sonolith::whisper
