/*
 * Turns a block of raw interleaved audio bytes into mono floats. The format check comes first,
 * then the block is cut into whole frames, and each sample is read and scaled on its own before
 * the channels are averaged. Nothing is carried over between blocks.
 */
#include "audio_toolkit/sample_convert.h"

#include <cstring>

namespace velmar::audio_toolkit {
namespace {

using platform::SampleFormat;

// Copies the bytes instead of casting the pointer, since a byte block need not be aligned for T.
template <typename T>
T read_sample(const std::byte* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

// Signed formats are divided by the size of their negative limit: for I16, -32768 becomes -1 and
// 16384 becomes 0.5.
float sample_at(const std::byte* p, SampleFormat format) {
  switch (format) {
    case SampleFormat::I8:
      return static_cast<float>(read_sample<int8_t>(p)) * 0x1p-7f;
    case SampleFormat::I16:
      return static_cast<float>(read_sample<int16_t>(p)) * 0x1p-15f;
    case SampleFormat::I32:
      return static_cast<float>(read_sample<int32_t>(p)) * 0x1p-31f;
    case SampleFormat::U8:
      // Unsigned samples are centred on 128, so 0 becomes -1, 128 becomes 0 and 255 becomes
      // 0.9921875.
      return static_cast<float>(static_cast<int>(read_sample<uint8_t>(p)) - 128) * 0x1p-7f;
    case SampleFormat::F32:
      return read_sample<float>(p);
    default:
      return 0.0f;
  }
}

}  // namespace

bool is_capture_format(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8:
    case SampleFormat::I16:
    case SampleFormat::I32:
    case SampleFormat::U8:
    case SampleFormat::F32:
      return true;
    default:
      return false;
  }
}

void convert_to_mono(std::span<const std::byte> block, SampleFormat format, std::uint16_t channels,
                     std::vector<float>& out) {
  out.clear();
  // `out` is already empty here, so a refused format yields no samples. Zero channels would make
  // frame_bytes zero and the division below invalid.
  if (!is_capture_format(format) || channels == 0) return;
  const std::size_t width = platform::sample_bytes(format);
  const std::size_t frame_bytes = width * channels;
  const std::size_t frames = block.size() / frame_bytes;
  out.reserve(frames);
  const std::byte* p = block.data();
  if (channels == 1) {
    for (std::size_t i = 0; i < frames; ++i, p += width) out.push_back(sample_at(p, format));
    return;
  }
  for (std::size_t i = 0; i < frames; ++i) {
    // Negative zero is the exact neutral element of float addition: starting from +0.0 would turn
    // a frame of -0.0 samples into +0.0.
    float sum = -0.0f;
    for (std::uint16_t c = 0; c < channels; ++c, p += width) sum += sample_at(p, format);
    out.push_back(sum / static_cast<float>(channels));
  }
}

}  // namespace velmar::audio_toolkit
