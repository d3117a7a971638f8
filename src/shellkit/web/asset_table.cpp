/*
 * Looks up embedded page files by key and decodes their brotli streams, and lists the script
 * hashes that apply to a page. Nothing decoded is kept: get finds the entry and runs
 * brotli_decompress on it at each call.
 */
#include "shellkit/web/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

namespace shellkit::web {

AssetTable::AssetTable(PageAssetSet set) : set_(std::move(set)) {}

std::optional<std::string> AssetTable::get(std::string_view key) const {
  // A linear search in table order, so the first of two equal keys would win.
  auto it = std::find_if(set_.assets.begin(), set_.assets.end(), [&](const PageAsset& a) { return a.key == key; });
  if (it == set_.assets.end()) return std::nullopt;
  return brotli_decompress(it->stored);
}

std::vector<std::string> AssetTable::script_hashes(std::string_view page_key) const {
  std::vector<std::string> out(set_.global_script_hashes.begin(), set_.global_script_hashes.end());
  // A page without an entry of its own gets the global hashes alone.
  if (auto it = set_.page_script_hashes.find(page_key); it != set_.page_script_hashes.end()) {
    out.insert(out.end(), it->second.begin(), it->second.end());
  }
  return out;
}

std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> stream) {
  // The deleter frees the decoder on every return path, including the error returns inside the
  // loop.
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::string out;
  out.reserve(stream.size());
  constexpr std::size_t kChunk = 4096;
  std::array<std::uint8_t, kChunk> buffer{};
  std::size_t offset = 0;
  for (;;) {
    // Input in 4,096-byte pieces, output through a 4,096-byte buffer.
    std::size_t in_len = std::min(kChunk, stream.size() - offset);
    const std::uint8_t* in = stream.data() + offset;
    const std::size_t in_start = in_len;
    // Starting from NEEDS_MORE_OUTPUT makes the inner loop call the decoder at least once, even
    // with no input. It then repeats while output is pending or this piece has unread input.
    BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT ||
           (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && in_len > 0)) {
      // The whole buffer is offered again at each call; the decoder lowers out_len by what it
      // wrote, so buffer.size() - out_len bytes are new.
      std::size_t out_len = buffer.size();
      std::uint8_t* next_out = buffer.data();
      r = BrotliDecoderDecompressStream(state.get(), &in_len, &in, &out_len, &next_out, nullptr);
      out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - out_len);
      if (r == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
      if (r == BROTLI_DECODER_RESULT_SUCCESS) {
        // Bytes after the end of the stream mean a damaged entry.
        if (in_len != 0 || offset + in_start < stream.size()) return std::nullopt;
        return out;
      }
    }
    // The decoder has used up this piece and wants more. For 5,000 bytes the offset goes to 4,096
    // and then to 5,000, where nothing is left to feed. An empty stream also ends here.
    offset += in_start;
    if (offset >= stream.size()) return std::nullopt;  // stream ended early
  }
}

}  // namespace shellkit::web
