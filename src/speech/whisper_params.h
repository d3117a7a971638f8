#pragma once
// What a Whisper model is loaded with and what each transcription is run with.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace sonolith {

struct WhisperLoadParams {
  int32_t gpu_device = -1;  // -1: choose automatically
  bool use_gpu = false;
  bool flash_attn = true;
};

struct WhisperParams {
  std::optional<std::string> language;  // absent: detect
  std::optional<std::string> initial_prompt;
  float no_speech_thold = 0.6f;
  int32_t n_threads = 0;  // 0 or below: the default (up to 4); this engine's threads only
  bool translate = false;
  bool print_special = false;     // special tokens kept in the segment texts
  bool print_progress = false;    // progress as log lines
  bool print_realtime = false;    // each segment as a log line when it is found
  bool print_timestamps = false;  // with its times; nothing is written to the console
  bool suppress_blank = true;
  bool suppress_nst = false;
  // Called on the transcribing thread with the percent of the audio decoded so far: never lower than the
  // call before, 100 once the text is complete.
  std::function<void(int percent)> progress_callback;
  // Polled on the transcribing thread while the spectrogram is computed (every 10 s of audio), before each
  // 30 s window, between the encoder's layers and before each decoder step; true ends the call with a
  // Cancelled error.
  std::function<bool()> abort_callback;
};

}  // namespace sonolith
