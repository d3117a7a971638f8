#pragma once
// The inner stage of the frame resampler: converts a mono stream of 32-bit floats chunk by chunk from
// one rate to another. Its output is aligned with its input (the stage compensates its own filter
// delay) and drain() hands back what it still holds, so no audio is lost at either end.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/result.h"

namespace velmar::audio_toolkit {

class ChunkResampler {
 public:
  virtual ~ChunkResampler() = default;

  // Converts one chunk of input and appends whatever output is ready to `out`.
  virtual base::Status process(std::span<const float> chunk, std::vector<float>& out) = 0;

  // Ends the stream: appends the output still held back and makes the stage ready for a new stream.
  virtual base::Status drain(std::vector<float>& out) = 0;
};

// The libsoxr stage (high quality, linear phase).
base::Result<std::unique_ptr<ChunkResampler>> make_soxr_resampler(uint32_t in_hz, uint32_t out_hz);

}  // namespace velmar::audio_toolkit
