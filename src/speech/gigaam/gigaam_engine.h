#pragma once
// The GigaAM engine of sonolith: a Conformer CTC network in ONNX. Log-mel features, one network run,
// greedy CTC decoding and the vocabulary give the text; there are no segments or times.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

#include "ortkit/session.h"
#include "speech/engine_error.h"
#include "speech/gigaam/log_mel.h"
#include "speech/gigaam/onnx_session.h"
#include "speech/gigaam/vocabulary.h"
#include "speech/speech_model.h"

namespace sonolith {

// Where one transcription spent its time, for tools that weigh the network against the rest.
struct GigaAmStageTimes {
  double features_seconds = 0.0;  // log-mel features and the input tensors
  double network_seconds = 0.0;   // the session run
  double decoding_seconds = 0.0;  // CTC decoding and the text
};

class GigaAmEngine final : public SpeechModel {
 public:
  // Opens "model[.<precision>].onnx" and "vocab.txt" in the directory. A missing file is ModelNotFound; a
  // network whose inputs are not "features" (float, rank 3, 64 bands) and "feature_lengths" (int64, rank 1),
  // or whose first output is not a float tensor of rank 3, is refused as an Inference error. No thread count
  // lets the runtime choose.
  static Result<std::unique_ptr<GigaAmEngine>> load(const std::filesystem::path& directory, Quantization quantization,
                                                    std::optional<int> intra_op_threads = std::nullopt);

  ModelCapabilities capabilities() const override;
  // Ignores the options; fewer samples than one feature frame give "" without running the network.
  Result<TranscriptionResult> transcribe(std::span<const float> samples, const TranscribeOptions& options) override;
  Result<TranscriptionResult> transcribe_timed(std::span<const float> samples, GigaAmStageTimes& times);

  const Vocabulary& vocabulary() const { return vocab_; }
  int64_t blank_id() const { return blank_id_; }

 private:
  GigaAmEngine(ortkit::Session session, Vocabulary vocab, int64_t blank_id)
      : session_(std::move(session)), vocab_(std::move(vocab)), blank_id_(blank_id) {}

  ortkit::Session session_;
  Vocabulary vocab_;
  MelConfig mel_config_ = MelConfig::gigaam();
  int64_t blank_id_;
};

}  // namespace sonolith
