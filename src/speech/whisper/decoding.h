#pragma once
// The full transcription loop over 30 s windows: language detection, prompt, beam search or sampling
// with temperature fallback, no-speech check, timestamps and seeking.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "speech/engine_error.h"
#include "speech/whisper/network.h"
#include "speech/whisper/vocab.h"

namespace sonolith::whisper {

struct DecodeParams {
  int lang_id = -1;  // -1: detect
  bool translate = false;
  bool no_timestamps = false;
  bool suppress_blank = true;
  bool suppress_nst = false;
  bool print_special = false;
  float no_speech_thold = 0.6f;
  std::vector<int> prompt_tokens;  // the initial prompt, already tokenized
  int beam_size = 3;
  int best_of = 1;  // samplers per window at temperatures above 0: one, as beam search's defaults have it
  float temperature = 0.0f;
  float temperature_inc = 0.2f;
  float entropy_thold = 2.4f;
  float logprob_thold = -1.0f;
  float max_initial_ts = 1.0f;
  float length_penalty = -1.0f;
  int n_audio_ctx = 1500;
  int max_text_ctx = 16384;
};

// A segment in 10 ms units of the audio given, with its raw bytes.
struct RawSegment {
  int64_t t0 = 0;
  int64_t t1 = 0;
  std::string text;
  bool operator==(const RawSegment&) const = default;
};

struct DecodeOutcome {
  std::vector<RawSegment> segments;
  int lang_id = -1;
  // What the work cost: windows encoded, decoder runs (one per network call, all beams together), the
  // tokens those runs took in (prompt tokens, then one per live hypothesis and step: the count of tools
  // that report each decoded token as a run) and windows decoded again at a higher temperature.
  int windows = 0;
  int decoder_calls = 0;
  int decoded_tokens = 0;
  int fallbacks = 0;
};

// Probability per language id (softmax over the language tokens after [sot]) for the window at `seek`;
// nothing when should_stop ended the encoding.
std::optional<std::vector<float>> language_probabilities(Network& net, const Vocabulary& vocab, int seek,
                                                         const std::function<bool()>& should_stop = {});

// Called with each finished segment (for console printing) and with the progress in percent: the share of
// the audio before the current window's start or its likeliest hypothesis's last timestamp, whichever is later,
// never lower than before, and 100 at the end. should_abort is polled before each window, between the
// encoder's layers and before each decoder step; true ends decode_audio with EngineError::cancelled().
struct DecodeCallbacks {
  std::function<void(const RawSegment&)> on_segment;
  std::function<void(int)> on_progress;
  std::function<bool()> should_abort;
};

Result<DecodeOutcome> decode_audio(Network& net, const Vocabulary& vocab, const DecodeParams& params,
                                   const DecodeCallbacks& callbacks = {});

// Slots a network needs for these parameters: one per decoder.
int decoder_slots(const DecodeParams& params);

}  // namespace sonolith::whisper
