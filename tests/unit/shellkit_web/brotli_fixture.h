#pragma once
// Brotli streams for test tables, made the way the build step makes them.
#include <brotli/encode.h>

#include <cstdint>
#include <string>
#include <vector>

inline std::vector<std::uint8_t> brotli_stream(const std::string& text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 64);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, text.size(),
                             reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data())) {
    out.clear();
    return out;
  }
  out.resize(size);
  return out;
}
