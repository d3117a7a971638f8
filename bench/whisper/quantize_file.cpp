/*
 * Builds a quantized copy of a model file in memory and writes it out at the end. Cursor walks the
 * input bytes; the header and vocabulary are copied with one field changed, then each tensor is
 * either re-encoded in blocks or copied as it is. The parsing errors return before the output is
 * opened, so they leave no partial file behind.
 */
#include "quantize_file.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

using namespace sonolith::whisper;

namespace {

// A read past the end returns 0, leaves pos alone and clears ok, which is never set again. Callers
// can therefore make several reads and check ok once.
struct Cursor {
  const std::vector<char>& b;
  size_t pos = 0;
  bool ok = true;
  int32_t i32() {
    int32_t v = 0;
    if (pos + 4 > b.size()) {
      ok = false;
      return 0;
    }
    std::memcpy(&v, b.data() + pos, 4);
    pos += 4;
    return v;
  }
};

void put_i32(std::vector<char>& out, int32_t v) {
  const char* p = reinterpret_cast<const char*>(&v);
  out.insert(out.end(), p, p + 4);
}

}  // namespace

std::string quantize_model_file(const std::filesystem::path& in, const std::filesystem::path& out, GgmlType type) {
  std::ifstream f(in, std::ios::binary);
  const std::vector<char> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  Cursor c{b};
  std::vector<char> o;
  o.reserve(b.size());
  c.i32();  // magic
  int32_t hp[11];
  for (int32_t& v : hp) v = c.i32();
  const int32_t n_mel = c.i32(), n_fft = c.i32();
  const size_t header_end = c.pos + static_cast<size_t>(n_mel) * n_fft * 4;
  c.pos = header_end;
  const int32_t n_tokens = c.i32();
  // The right side is evaluated first, so pos is already past the 4-byte length when the length
  // itself is added.
  for (int32_t i = 0; i < n_tokens && c.ok; ++i) c.pos += static_cast<size_t>(c.i32());
  if (!c.ok) return "truncated header";
  o.insert(o.end(), b.begin(), b.begin() + static_cast<ptrdiff_t>(c.pos));
  const int32_t ftype = 1000 * 2 + static_cast<int32_t>(type);  // quantization version 2
  // Skips the 4-byte magic and ten header values, so the eleventh, at bytes 44 to 47, is replaced.
  std::memcpy(o.data() + 4 + 10 * 4, &ftype, 4);

  std::vector<float> values;
  while (c.pos < b.size()) {
    const int32_t n_dims = c.i32(), name_len = c.i32(), t = c.i32();
    if (!c.ok || n_dims < 1 || n_dims > 4 || name_len < 1) return "corrupt tensor header";
    std::vector<int32_t> ne(static_cast<size_t>(n_dims));
    int64_t n = 1;
    for (auto& d : ne) {
      d = c.i32();
      n *= d;
    }
    const std::string name(b.data() + c.pos, static_cast<size_t>(name_len));
    c.pos += static_cast<size_t>(name_len);
    const auto src_type = ggml_type_from_int(t);
    if (!src_type || (*src_type != GgmlType::F32 && *src_type != GgmlType::F16)) return "source is not f32/f16";
    const size_t bytes = static_cast<size_t>(n) * (*src_type == GgmlType::F32 ? 4 : 2);
    if (c.pos + bytes > b.size()) return "truncated tensor " + name;
    // ne[0] is the row length, and rows must divide into whole blocks of 32 values. Tensors with
    // one, three or four dimensions keep their source type.
    const bool quantize = n_dims == 2 && ne[0] % 32 == 0 && name.find("positional") == std::string::npos;
    const GgmlType dst = quantize ? type : *src_type;
    put_i32(o, n_dims);
    put_i32(o, name_len);
    put_i32(o, static_cast<int32_t>(dst));
    for (int32_t d : ne) put_i32(o, d);
    o.insert(o.end(), name.begin(), name.end());
    const auto* src = reinterpret_cast<const uint8_t*>(b.data() + c.pos);
    if (quantize) {
      values.resize(static_cast<size_t>(n));
      dequantize_row(*src_type, src, values.data(), n);
      // A 512 x 512 matrix has 262,144 values, hence 8,192 blocks. The output grows before its
      // address is taken, since resizing may move the buffer.
      const size_t out_bytes = static_cast<size_t>(n / 32 * ggml_block_bytes(type));
      const size_t at = o.size();
      o.resize(at + out_bytes);
      quantize_row(type, values.data(), reinterpret_cast<uint8_t*>(o.data() + at), n);
    } else {
      o.insert(o.end(), b.data() + c.pos, b.data() + c.pos + bytes);
    }
    c.pos += bytes;
  }
  std::ofstream w(out, std::ios::binary);
  w.write(o.data(), static_cast<std::streamsize>(o.size()));
  return w ? "" : "cannot write " + out.string();
}
