#pragma once
// FrameResampler: turns a mono stream of 32-bit floats at one rate into frames of a fixed length at
// another rate (the recorder: device rate -> 16 kHz frames of 30 ms, 480 samples). Equal rates only cut
// frames. Input goes to the inner stage in chunks of 1024 samples; flush() ends the stream: it converts
// the last partial chunk, drains the stage's delay and pads the last partial frame with zeros, so every
// input sample reaches a frame. Single-threaded: one instance belongs to one worker thread.
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "audio_toolkit/chunk_resampler.h"
#include "audio_toolkit/frame_sink.h"
#include "base/result.h"

namespace velmar::audio_toolkit {

class FrameResampler {
 public:
  static constexpr size_t kChunkIn = 1024;

  // Errors: "frame duration too short" when the frame holds no sample at out_hz, "Failed to create
  // resampler" when the inner stage cannot be made.
  static base::Result<FrameResampler> create(uint32_t in_hz, uint32_t out_hz, std::chrono::nanoseconds frame_dur);

  // With an inner stage of the caller's (null: rates are equal, no conversion).
  static base::Result<FrameResampler> with_stage(std::unique_ptr<ChunkResampler> stage, uint32_t out_hz,
                                                 std::chrono::nanoseconds frame_dur);

  // Frame length in output samples: frame_dur x out_hz rounded half away from zero (30 ms at 16 kHz: 480).
  static size_t frame_length(std::chrono::nanoseconds frame_dur, uint32_t out_hz);

  size_t frame_samples() const { return frame_samples_; }

  // Calls emit with every frame that completes, in order.
  void push(std::span<const float> samples, FrameSink emit);

  // Emits everything still held: the converted rest of the input, then the last partial frame filled
  // up with zeros. Afterwards nothing is held; the next push starts a new stream.
  void flush(FrameSink emit);

 private:
  FrameResampler(std::unique_ptr<ChunkResampler> stage, size_t frame_samples);
  void run_stage(std::span<const float> chunk, FrameSink emit);
  void drain_stage(FrameSink emit);
  void assemble(std::span<const float> samples, FrameSink emit);

  std::vector<float> in_buf_;
  std::vector<float> frame_buf_;
  std::vector<float> out_buf_;
  std::unique_ptr<ChunkResampler> resampler_;
  size_t frame_samples_;
};

}  // namespace velmar::audio_toolkit
