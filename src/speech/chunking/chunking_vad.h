#pragma once
// The voice-activity detector of the chunked transcriber: one fixed-size frame at a time, speech or not.
// The caller supplies it (the library itself holds no detector model).

#include <cstddef>
#include <span>
#include <vector>

#include "speech/engine_error.h"

namespace sonolith {

class ChunkingVad {
 public:
  virtual ~ChunkingVad() = default;

  // Samples per frame; at least 1.
  virtual size_t frame_size() const = 0;
  // Whether exactly one frame counts as speech.
  virtual Result<bool> push_frame(std::span<const float> frame) = 0;
  // Samples to put before the current frame when speech has just started (possibly none).
  virtual std::vector<float> take_prefill() = 0;
  // Back to the state of a new detector.
  virtual void reset() = 0;
};

}  // namespace sonolith
