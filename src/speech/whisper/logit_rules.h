#pragma once
// Per-step rules of Whisper decoding: logit filtering, log-probabilities, token choice, sequence score.

#include <cstdint>
#include <random>
#include <vector>

#include "speech/whisper/vocab.h"

namespace sonolith::whisper {

struct TokenData {
  int id = 0;
  int tid = 0;  // the most likely timestamp token at this step (the token itself for timestamps)
  float p = 0.0f;
  float plog = 0.0f;
  float pt = 0.0f;  // probability of tid among the timestamps
  float ptsum = 0.0f;
};

struct Sequence {
  std::vector<TokenData> tokens;
  int result_len = 0;  // tokens that make up the result (up to the last timestamp)
  double sum_logprobs_all = 0.0;
  double sum_logprobs = 0.0;
  double avg_logprobs = 0.0;
  double entropy = 0.0;
  double score = 0.0;
};

// One hypothesis being decoded.
struct Decoder {
  Sequence sequence;
  int seek_delta = 0;  // frames the window would advance by, from the last timestamp
  bool has_ts = false;
  bool failed = false;
  bool completed = false;
  std::vector<float> logits, logprobs, probs;
  std::mt19937 rng;
  int slot = 0;  // the network cache slot holding this hypothesis
};

struct LogitRules {
  bool suppress_blank = true;
  bool suppress_nst = false;
  bool no_timestamps = false;
  float max_initial_ts = 1.0f;  // seconds
  int n_audio_ctx = 1500;       // timestamp precision is 30 s / n_audio_ctx
  // The ids suppress_nst removes, looked up once per window (non_speech_ids); empty: looked up per call.
  std::vector<int> non_speech;
};

// log-softmax over the finite logits; -inf stays -inf.
void compute_logprobs(const std::vector<float>& logits, std::vector<float>& logprobs);
void compute_probs(const std::vector<float>& logits, const std::vector<float>& logprobs, std::vector<float>& probs);

// Filters raw logits (divided by the temperature when above 0) into the decoder's logits, logprobs, probs.
void process_logits(const Vocabulary& vocab, const LogitRules& rules, const float* raw, float temperature,
                    Decoder& decoder);

TokenData sample_best(const Vocabulary& vocab, const Decoder& decoder);
TokenData sample_random(const Vocabulary& vocab, Decoder& decoder);
// The k tokens of largest logit, best first.
std::vector<TokenData> sample_top_k(const Vocabulary& vocab, const Decoder& decoder, int k);

// Sum and average log-probability of the result tokens, score and entropy of the last 32 tokens.
void score_sequence(Sequence& sequence, float length_penalty);

// The strings that non-speech suppression removes (alone and with a leading space).
const std::vector<std::string>& non_speech_tokens();
// Their ids in a vocabulary, with " -" and " '" (allowed inside words, not at their start).
std::vector<int> non_speech_ids(const Vocabulary& vocab);

}  // namespace sonolith::whisper
