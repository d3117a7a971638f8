#pragma once
// Log-mel spectrogram of 16 kHz audio as the Whisper encoder takes it.

#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "speech/whisper/model.h"

namespace sonolith::whisper {

struct Mel {
  int n_mel = 0;
  int n_len = 0;            // frames, including the appended 30 s of silence
  int n_len_org = 0;        // frames that hold the audio itself
  std::vector<float> data;  // [n_mel][n_len]
};

// 400-sample Hann window, hop 160, power spectrum through the file's filters, log10 clamped to
// (max - 8), then (x + 4) / 4. The audio gets 30 s of zeros appended.
Mel log_mel_spectrogram(std::span<const float> samples, const MelFilters& filters);
// The same, polling should_stop before each block of frames (a long file's spectrogram takes a while):
// nothing at the first true.
std::optional<Mel> log_mel_spectrogram(std::span<const float> samples, const MelFilters& filters,
                                       const std::function<bool()>& should_stop);

}  // namespace sonolith::whisper
