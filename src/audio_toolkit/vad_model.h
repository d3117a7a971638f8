#pragma once
// VadModel: the Silero voice-activity model (v4, ONNX) in its own session with its recurrent state.
// compute() scores one run of samples and carries the state on to the next call.
#include <array>
#include <cstdint>
#include <filesystem>
#include <span>

#include "ortkit/session.h"
#include "base/result.h"

namespace velmar::audio_toolkit {

class VadModel {
 public:
  static constexpr size_t kStateSize = 2 * 1 * 64;

  // Rates other than 8000 and 16000 fail with "Unsupported sample rate, use 8000 or 16000!" before the
  // file is touched; a file the runtime cannot load fails with the runtime's text.
  static base::Result<VadModel> create(const std::filesystem::path& model_path, uint32_t sample_rate);

  // The speech probability of `samples`. A failed step leaves the state as it was.
  base::Result<float> compute(std::span<const float> samples);

  // Zeroes the recurrent state.
  void reset_state();

 private:
  VadModel(ortkit::Session session, ortkit::Tensor sample_rate);

  ortkit::Session session_;
  ortkit::Tensor sample_rate_;
  ortkit::Tensor h_;
  ortkit::Tensor c_;
};

}  // namespace velmar::audio_toolkit
