/*
 * Turns the decoder's raw scores for one step into masked logits, log-probabilities and
 * probabilities, picks tokens from them, and rates finished sequences. process_logits must run
 * first in each step: it fills the decoder's logits, logprobs and probs from the tokens chosen so
 * far, and the sample functions read those arrays. A forbidden token is marked by minus infinity
 * in the logits, which carries through to a probability of zero. score_sequence works apart from
 * this, on the log-probabilities stored with the chosen tokens.
 */
#include "speech/whisper/logit_rules.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>

#include "speech/whisper/vec8.h"

namespace sonolith::whisper {

namespace {

constexpr float kNegInf = -INFINITY;
constexpr float kChunkSeconds = 30.0f;

// Ids outside the vocabulary, negative ones included, are ignored, so callers can pass lookup
// results unchecked.
void suppress(std::vector<float>& logits, int id) {
  if (id >= 0 && id < static_cast<int>(logits.size())) logits[static_cast<size_t>(id)] = kNegInf;
}

// The range is half-open and clamped to the vocabulary; from >= to masks nothing.
void suppress_range(std::vector<float>& logits, int from, int to) {
  from = std::max(from, 0);
  to = std::min(to, static_cast<int>(logits.size()));
  for (int i = from; i < to; ++i) logits[static_cast<size_t>(i)] = kNegInf;
}

// The most likely timestamp, its share of the timestamp probability and that probability's sum.
void timestamp_stats(const Vocabulary& vocab, const std::vector<float>& probs, TokenData& t) {
  double sum = 0.0;
  double best = 0.0;
  // Stays at the first timestamp, with pt 0, when every timestamp has probability zero; the small
  // term in the division below then avoids 0/0.
  t.tid = vocab.beg();
  for (int i = vocab.beg(); i < static_cast<int>(probs.size()); ++i) {
    const double p = probs[static_cast<size_t>(i)];
    sum += p;
    if (best < p) {
      best = p;
      t.tid = i;
    }
  }
  t.pt = static_cast<float>(best / (sum + 1e-10));
  t.ptsum = static_cast<float>(sum);
}

// Call after timestamp_stats: for a timestamp id this replaces tid and pt with the token's own id
// and probability, while ptsum is kept.
void fill_token(const Vocabulary& vocab, const Decoder& d, int id, TokenData& t) {
  t.id = id;
  t.p = d.probs[static_cast<size_t>(id)];
  t.plog = d.logprobs[static_cast<size_t>(id)];
  if (id >= vocab.beg()) {
    t.tid = id;
    t.pt = t.p;
  }
}

}  // namespace

const std::vector<std::string>& non_speech_tokens() {
  static const std::vector<std::string> tokens = {
      "\"",  "#",  "(",  ")",   "*",   "+",  "/",  ":",  ";",  "<",  "=",   ">",   "@",   "[",  "\\",  "]",  "^",  "_",
      "`",   "{",  "|",  "}",   "~",   "「", "」", "『", "』", "<<", ">>",  "<<<", ">>>", "--", "---", "-(", "-[", "('",
      "(\"", "((", "))", "(((", ")))", "[[", "]]", "{{", "}}", "♪♪", "♪♪♪", "♩",   "♪",   "♫",  "♬",   "♭",  "♮",  "♯"};
  return tokens;
}

std::vector<int> non_speech_ids(const Vocabulary& vocab) {
  std::vector<int> ids;
  for (const auto& t : non_speech_tokens()) {
    ids.push_back(vocab.find(t));
    ids.push_back(vocab.find(" " + t));
  }
  // Hyphens and apostrophes stay allowed inside words, not at their start.
  ids.push_back(vocab.find(" -"));
  ids.push_back(vocab.find(" '"));
  return ids;
}

// Both run over the whole vocabulary for every hypothesis at every step: eight exponentials at a time.
SONOLITH_VECTOR_CLONES
void compute_logprobs(const std::vector<float>& logits, std::vector<float>& logprobs) {
  const size_t n = logits.size();
  logprobs.resize(n);
  // Subtracting the maximum keeps every exponential at or below 1, so none overflows. The logits
  // must not be empty.
  const float mx = *std::max_element(logits.begin(), logits.end());
  const float* in = logits.data();
  v8f acc{};
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const v8f v = load8(in + i);
    // The select drops masked lanes whatever exp8 returns for them, even when all logits are
    // masked and v - mx is NaN.
    acc += v > kNegInf ? exp8(v - mx) : v8f{};
  }
  float sum = hsum8(acc);
  for (; i < n; ++i) {
    if (in[i] > kNegInf) sum += std::exp(in[i] - mx);
  }
  // Two logits of 2 give mx 2 and sum 2, so lse is about 2.693 and each log-probability about
  // -0.693.
  const float lse = std::log(sum) + mx;
  for (i = 0; i < n; ++i) logprobs[i] = in[i] > kNegInf ? in[i] - lse : kNegInf;
}

// Masking is read from the logits, not from logprobs, so a token masked late must be masked there
// too.
SONOLITH_VECTOR_CLONES
void compute_probs(const std::vector<float>& logits, const std::vector<float>& logprobs, std::vector<float>& probs) {
  const size_t n = logits.size();
  probs.resize(n);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const v8f p = exp8(load8(logprobs.data() + i));
    store8(probs.data() + i, load8(logits.data() + i) == kNegInf ? v8f{} : p);
  }
  for (; i < n; ++i) probs[i] = logits[i] == kNegInf ? 0.0f : std::exp(logprobs[i]);
}

void process_logits(const Vocabulary& vocab, const LogitRules& rules, const float* raw, float temperature,
                    Decoder& decoder) {
  const auto& tokens = decoder.sequence.tokens;
  const bool is_initial = tokens.empty();
  const int n = vocab.n_vocab();
  auto& logits = decoder.logits;
  // Works on a copy, so raw keeps its values.
  logits.assign(raw, raw + n);
  if (temperature > 0.0f) {
    for (float& v : logits) v /= temperature;
  }

  if (rules.suppress_blank && is_initial) {
    suppress(logits, vocab.eot());
    suppress(logits, vocab.find(" "));
  }
  suppress(logits, vocab.no_timestamps());
  if (rules.no_timestamps) suppress_range(logits, vocab.beg(), n);
  suppress(logits, vocab.sot());
  suppress(logits, vocab.nosp());
  suppress(logits, vocab.solm());
  suppress(logits, vocab.translate());
  suppress(logits, vocab.transcribe());
  suppress(logits, vocab.prev());
  suppress_range(logits, vocab.lang_token(0), vocab.lang_token(vocab.num_languages()));

  if (rules.suppress_nst) {
    // With no prepared list the ids are looked up again on each call, two searches per symbol;
    // filling rules.non_speech avoids that.
    const std::vector<int> looked_up = rules.non_speech.empty() ? non_speech_ids(vocab) : std::vector<int>{};
    for (int id : rules.non_speech.empty() ? looked_up : rules.non_speech) suppress(logits, id);
  }

  // Timestamps come in pairs, except directly before the end of text.
  const bool last_ts = !tokens.empty() && tokens.back().id >= vocab.beg();
  // A sequence of one token counts as having a timestamp before it, so an opening timestamp is
  // followed by text.
  const bool penultimate_ts = tokens.size() < 2 || tokens[tokens.size() - 2].id >= vocab.beg();
  // After two timestamps further ones are barred; after text and one timestamp, ids below eot are
  // barred, leaving the end or a second timestamp.
  if (last_ts) {
    if (penultimate_ts)
      suppress_range(logits, vocab.beg(), n);
    else
      suppress_range(logits, 0, vocab.eot());
  }

  // With max_initial_ts 1.0 and n_audio_ctx 1500, a step is 0.02 s and tid0 is 50: offset 50 stays
  // allowed, 51 and up are masked.
  if (is_initial && rules.max_initial_ts > 0.0f) {
    const float precision = kChunkSeconds / static_cast<float>(rules.n_audio_ctx);
    const int tid0 = static_cast<int>(std::round(rules.max_initial_ts / precision));
    suppress_range(logits, vocab.beg() + tid0 + 1, n);
  }

  // Timestamps never go back in time.
  if (decoder.has_ts) suppress_range(logits, vocab.beg(), vocab.beg() + decoder.seek_delta / 2);

  // Must follow the masks above, so that the comparison below sees only tokens still allowed.
  compute_logprobs(logits, decoder.logprobs);
  auto& logprobs = decoder.logprobs;

  // When the timestamps together are more likely than any single text token, a timestamp must follow.
  const float ts_max = *std::max_element(logprobs.begin() + vocab.beg(), logprobs.end());
  float ts_sum = 0.0f;
  for (int i = vocab.beg(); i < n; ++i) {
    if (logprobs[static_cast<size_t>(i)] > kNegInf) ts_sum += std::exp(logprobs[static_cast<size_t>(i)] - ts_max);
  }
  const float ts_logprob = ts_sum > 0.0f ? std::log(ts_sum) + ts_max : kNegInf;
  const float text_max = *std::max_element(logprobs.begin(), logprobs.begin() + vocab.beg());
  // Four timestamps at 0.1 each outweigh a best text token at 0.3, so everything below beg is
  // masked. The rest is not renormalized: probs then sum to 0.4, not 1.
  if (ts_logprob > text_max) {
    for (int i = 0; i < vocab.beg(); ++i) {
      logits[static_cast<size_t>(i)] = kNegInf;
      logprobs[static_cast<size_t>(i)] = kNegInf;
    }
  }

  compute_probs(logits, logprobs, decoder.probs);
}

TokenData sample_best(const Vocabulary& vocab, const Decoder& decoder) {
  TokenData t;
  timestamp_stats(vocab, decoder.probs, t);
  int best = 0;
  float best_p = 0.0f;
  for (size_t i = 0; i < decoder.probs.size(); ++i) {
    // The strict comparison gives ties to the lowest id.
    if (best_p < decoder.probs[i]) {
      best_p = decoder.probs[i];
      best = static_cast<int>(i);
    }
  }
  fill_token(vocab, decoder, best, t);
  return t;
}

TokenData sample_random(const Vocabulary& vocab, Decoder& decoder) {
  TokenData t;
  timestamp_stats(vocab, decoder.probs, t);
  // One draw from the probabilities as weights (a single pass, no table).
  double total = 0.0;
  // The sum can be well below 1 after process_logits masks the text, so the draw is scaled to it.
  for (float p : decoder.probs) total += p;
  const double u = std::uniform_real_distribution<double>(0.0, total)(decoder.rng);
  double acc = 0.0;
  int id = 0;
  int last_possible = 0;
  for (size_t i = 0; i < decoder.probs.size(); ++i) {
    if (decoder.probs[i] <= 0.0f) continue;
    last_possible = static_cast<int>(i);
    acc += decoder.probs[i];
    if (u < acc) {
      id = static_cast<int>(i);
      break;
    }
    // Fallback if rounding leaves u at the total: the last token with a positive probability,
    // never a masked one.
    id = last_possible;
  }
  fill_token(vocab, decoder, id, t);
  return t;
}

// Ranks by logits, where masked tokens come last; if k exceeds the number of allowed tokens,
// masked ones are returned too, with plog minus infinity.
std::vector<TokenData> sample_top_k(const Vocabulary& vocab, const Decoder& decoder, int k) {
  const auto& logits = decoder.logits;
  k = std::min<int>(k, static_cast<int>(logits.size()));
  std::vector<int> ids(logits.size());
  std::iota(ids.begin(), ids.end(), 0);
  std::partial_sort(ids.begin(), ids.begin() + k, ids.end(),
                    [&](int a, int b) { return logits[static_cast<size_t>(a)] > logits[static_cast<size_t>(b)]; });
  TokenData base;
  timestamp_stats(vocab, decoder.probs, base);
  std::vector<TokenData> out;
  for (int i = 0; i < k; ++i) {
    TokenData t = base;
    fill_token(vocab, decoder, ids[static_cast<size_t>(i)], t);
    out.push_back(t);
  }
  return out;
}

void score_sequence(Sequence& seq, float length_penalty) {
  // An empty result keeps its previous score fields.
  if (seq.result_len == 0) return;
  double sum = 0.0;
  for (int i = 0; i < seq.result_len; ++i) sum += seq.tokens[static_cast<size_t>(i)].plog;
  seq.sum_logprobs = sum;
  seq.avg_logprobs = sum / seq.result_len;
  double penalty = seq.result_len;
  // Seven tokens with length_penalty 1 divide the sum by 12 / 6 = 2; without a penalty the score
  // equals the average.
  if (length_penalty > 0.0f) penalty = std::pow((5.0 + penalty) / 6.0, length_penalty);
  seq.score = sum / penalty;

  constexpr int kWindow = 32;
  std::map<int, int> counts;
  int cnt = 0;
  // Only the last 32 tokens count, so a late loop shows even in a long text: one repeated token
  // gives entropy 0, two alternating ones about 0.693.
  for (int i = std::max(0, seq.result_len - kWindow); i < seq.result_len; ++i) {
    ++counts[seq.tokens[static_cast<size_t>(i)].id];
    ++cnt;
  }
  double entropy = 0.0;
  for (const auto& [id, c] : counts) {
    const double p = c / static_cast<double>(cnt);
    entropy -= p * std::log(p);
  }
  seq.entropy = entropy;
}

}  // namespace sonolith::whisper
