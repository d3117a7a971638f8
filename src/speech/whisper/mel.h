#pragma once
// Log-mel spectrogram of 16 kHz audio as the Whisper encoder takes it.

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

}  // namespace sonolith::whisper
