/*
 * Turns a recording into timed text segments by moving a seek position through it, one encoded
 * window at a time. decode_audio settles the language and the fixed prompt, then for each window
 * encodes, lets WindowDecoder try rising temperatures until a result is acceptable, cuts the
 * winner into segments and advances by the distance that winner covered. Each hypothesis is a
 * Decoder paired with a cache slot in the shared Network, so a window must be encoded before it is
 * run and the slots must follow the hypotheses when beams are reordered. A run overwrites the
 * decoders of the one before, so its result is read before the next run starts, while the call and
 * token counters add up over all windows.
 */
#include "speech/whisper/decoding.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "speech/whisper/logit_rules.h"

namespace sonolith::whisper {

namespace {

constexpr int kChunkFrames = 3000;  // 30 s in 10 ms units
constexpr int kMinFrames = 10;      // 100 ms

// One possible extension of a beam: a copy of the parent's state with a token added. The copy lets
// decoders be overwritten one after another while others still have to take over the same parent.
// `decoder` is the parent's index, which later tells whose cache to take and settles ties.
struct Candidate {
  int decoder = 0;
  int seek_delta = 0;
  bool has_ts = false;
  Sequence sequence;
};

// Compares ids only, so two paths with the same tokens but different probabilities count as equal.
bool same_tokens(const Sequence& a, const Sequence& b) {
  if (a.tokens.size() != b.tokens.size()) return false;
  for (size_t i = 0; i < a.tokens.size(); ++i) {
    if (a.tokens[i].id != b.tokens[i].id) return false;
  }
  return true;
}

// The caller's progress in percent of the audio's frames, reported only when it grows; 100 is left for
// the end.
class ProgressReport {
 public:
  // Keeps a reference to the callbacks, which must outlive the object. seek_end is a divisor and
  // must not be 0 when reached() is called; decode_audio returns early for such short audio.
  ProgressReport(const DecodeCallbacks& callbacks, int seek_end) : callbacks_(callbacks), seek_end_(seek_end) {}
  void reached(int64_t frame) {
    if (!callbacks_.on_progress) return;
    // Frame 3000 of 4500 gives 66; a timestamp past the end is first cut to seek_end and the
    // result then held at 99.
    const int percent = static_cast<int>(std::min<int64_t>(99, 100 * std::min<int64_t>(frame, seek_end_) / seek_end_));
    if (percent <= last_) return;
    last_ = percent;
    callbacks_.on_progress(percent);
  }
  void finished() {
    if (callbacks_.on_progress) callbacks_.on_progress(100);
  }

 private:
  const DecodeCallbacks& callbacks_;
  int seek_end_;
  // Starts below 0 so that 0 percent is itself reported.
  int last_ = -1;
};

bool aborted(const DecodeCallbacks& callbacks) { return callbacks.should_abort && callbacks.should_abort(); }

std::vector<float> temperature_ladder(const DecodeParams& p) {
  std::vector<float> temps;
  if (p.temperature_inc > 0.0f) {
    // From 0 in steps of 0.2 this gives six temperatures, 0 to 1. The small margin keeps the last
    // one when the repeated additions land slightly above 1.
    for (float t = p.temperature; t < 1.0f + 1e-6f; t += p.temperature_inc) temps.push_back(t);
  } else {
    temps.push_back(p.temperature);
  }
  return temps;
}

class WindowDecoder {
 public:
  WindowDecoder(Network& net, const Vocabulary& vocab, const DecodeParams& params, const DecodeCallbacks& callbacks,
                ProgressReport& progress)
      : net_(net),
        vocab_(vocab),
        p_(params),
        callbacks_(callbacks),
        progress_(progress),
        decoders_(static_cast<size_t>(std::max(params.beam_size, params.best_of))) {
    rules_.suppress_blank = p_.suppress_blank;
    rules_.suppress_nst = p_.suppress_nst;
    rules_.no_timestamps = p_.no_timestamps;
    rules_.max_initial_ts = p_.max_initial_ts;
    rules_.n_audio_ctx = p_.n_audio_ctx;
    if (p_.suppress_nst) rules_.non_speech = non_speech_ids(vocab_);
    // Fixed seeds keep runs repeatable, and a different one per decoder keeps the samplers apart.
    // run() does not seed again, so the generators carry on from window to window.
    for (size_t j = 0; j < decoders_.size(); ++j) decoders_[j].rng.seed(static_cast<unsigned>(j));
  }

  // Decodes the encoded window at one temperature; returns the index of the best decoder, or nothing
  // when the caller asked to stop.
  std::optional<int> run(const std::vector<int>& prompt, float t_cur, int seek, int seek_end);
  const Decoder& decoder(int j) const { return decoders_[static_cast<size_t>(j)]; }
  float no_speech_prob() const { return no_speech_prob_; }
  int decoder_calls() const { return decoder_calls_; }
  int decoded_tokens() const { return decoded_tokens_; }

 private:
  void reorder_slots(const std::vector<int>& source, int n_cur, int n_cached);

  Network& net_;
  const Vocabulary& vocab_;
  const DecodeParams& p_;
  const DecodeCallbacks& callbacks_;
  ProgressReport& progress_;
  LogitRules rules_;
  std::vector<Decoder> decoders_;
  float no_speech_prob_ = 0.0f;
  int decoder_calls_ = 0;
  int decoded_tokens_ = 0;
  std::vector<float> logits_;
};

// source[j] is the decoder whose hypothesis j took over, or -1 if j is finished; n_cached is how
// many cache positions a copy must cover. With slots 0, 1, 2 and sources 1, 1, 0, decoder 0 takes
// slot 1, decoder 2 takes slot 0, and decoder 1 gets a copy of slot 1 in the free slot 2.
void WindowDecoder::reorder_slots(const std::vector<int>& source, int n_cur, int n_cached) {
  // Each decoder takes over its source's cache slot; a slot wanted twice is copied into one that no
  // decoder takes, which is never a source: one slot per decoder is enough.
  const int n_phys = static_cast<int>(decoders_.size());
  // The loop below changes the slots while later decoders still need to look up where their source
  // was.
  std::vector<int> old_slot(decoders_.size());
  for (size_t j = 0; j < decoders_.size(); ++j) old_slot[j] = decoders_[j].slot;
  std::vector<bool> claimed(static_cast<size_t>(n_phys), false);
  std::vector<int> pending;
  for (int j = 0; j < n_cur; ++j) {
    // A finished decoder claims nothing, so its slot may be overwritten; it is not fed to the
    // network again in this run.
    if (source[static_cast<size_t>(j)] < 0) continue;
    const int s = old_slot[static_cast<size_t>(source[static_cast<size_t>(j)])];
    if (!claimed[static_cast<size_t>(s)]) {
      claimed[static_cast<size_t>(s)] = true;
      decoders_[static_cast<size_t>(j)].slot = s;
    } else {
      pending.push_back(j);
    }
  }
  // Copies wait until all claims are made. By then every source slot is claimed, so no copy can
  // overwrite a cache that another decoder still needs.
  int free_slot = 0;
  for (int j : pending) {
    while (claimed[static_cast<size_t>(free_slot)]) ++free_slot;
    claimed[static_cast<size_t>(free_slot)] = true;
    net_.copy_slot(old_slot[static_cast<size_t>(source[static_cast<size_t>(j)])], free_slot, n_cached);
    decoders_[static_cast<size_t>(j)].slot = free_slot;
  }
}

std::optional<int> WindowDecoder::run(const std::vector<int>& prompt, float t_cur, int seek, int seek_end) {
  // Temperature 0 means beam search with beam_size decoders; above it, best_of independent
  // samplers run. Only the first n_cur decoders take part.
  const bool beam = t_cur <= 0.0f;
  const int n_cur = std::max(1, beam ? p_.beam_size : p_.best_of);
  for (int j = 0; j < n_cur; ++j) {
    auto& d = decoders_[static_cast<size_t>(j)];
    d.sequence = Sequence{};
    d.sequence.sum_logprobs = d.sequence.avg_logprobs = d.sequence.score = -INFINITY;
    // Until a timestamp says otherwise, a hypothesis is taken to cover the whole window.
    d.seek_delta = kChunkFrames;
    d.failed = d.completed = d.has_ts = false;
    d.slot = j;
  }

  std::vector<DecodeEntry> entries;
  // The prompt is run once, in slot 0. Only its last token is flagged, as the first prediction
  // needs just that one row of logits.
  for (size_t i = 0; i < prompt.size(); ++i) {
    entries.push_back({prompt[i], static_cast<int>(i), 0, i + 1 == prompt.size()});
  }
  if (aborted(callbacks_)) return std::nullopt;
  net_.decode(entries, logits_);
  ++decoder_calls_;
  decoded_tokens_ += static_cast<int>(entries.size());
  {
    // The no-speech probability comes from the raw logits, before any filtering.
    std::vector<float> raw(logits_.begin(), logits_.end()), lp, pr;
    compute_logprobs(raw, lp);
    compute_probs(raw, lp, pr);
    no_speech_prob_ = pr[static_cast<size_t>(vocab_.nosp())];
  }
  process_logits(vocab_, rules_, logits_.data(), t_cur, decoders_[0]);
  // All hypotheses start from the same prompt, so the others copy the cache and the filtered
  // predictions instead of running it again.
  for (int j = 1; j < n_cur; ++j) {
    auto& d = decoders_[static_cast<size_t>(j)];
    net_.copy_slot(0, j, static_cast<int>(prompt.size()));
    d.logits = decoders_[0].logits;
    d.logprobs = decoders_[0].logprobs;
    d.probs = decoders_[0].probs;
  }

  const int n_ctx = net_.n_text_ctx();
  // Bounds the new tokens so that prompt and output fit the text context. With a context of 448
  // and the longest prompt decode_audio builds (marker, 223 past tokens, four fixed ones: 228),
  // both terms give 220.
  const int n_max = std::min(n_ctx / 2 - 4, n_ctx - static_cast<int>(prompt.size()));
  std::vector<Candidate> candidates;
  for (int i = 0; i < n_max; ++i) {
    if (beam) {
      candidates.clear();
      for (int j = 0; j < n_cur; ++j) {
        auto& d = decoders_[static_cast<size_t>(j)];
        if (d.completed || d.failed) continue;
        for (const auto& t : sample_top_k(vocab_, d, p_.beam_size)) {
          candidates.push_back({j, d.seek_delta, d.has_ts, d.sequence});
          candidates.back().sequence.tokens.push_back(t);
          candidates.back().sequence.sum_logprobs_all += t.plog;
        }
      }
      // Ranks by the summed log probability of all tokens so far; equal sums go to the lower
      // decoder index, which keeps the order well defined.
      std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.sequence.sum_logprobs_all != b.sequence.sum_logprobs_all) {
          return a.sequence.sum_logprobs_all > b.sequence.sum_logprobs_all;
        }
        return a.decoder < b.decoder;
      });
      std::vector<int> source(static_cast<size_t>(n_cur), -1);
      size_t cur_c = 0;
      for (int j = 0; j < n_cur; ++j) {
        auto& d = decoders_[static_cast<size_t>(j)];
        if (d.completed || d.failed) continue;
        // Skipping repeats can use up the list before every live decoder has a candidate; the rest
        // then start again from the best one.
        if (cur_c >= candidates.size()) cur_c = 0;
        const Candidate& cur = candidates[cur_c++];
        // Hypotheses that repeat the one just taken are skipped.
        while (i > 0 && cur_c < candidates.size() && same_tokens(candidates[cur_c].sequence, cur.sequence)) {
          // In the first step the decoders still share one state, so equal candidates are let
          // through; from the second step on, skipping them makes the beams part.
          ++cur_c;
        }
        d.seek_delta = cur.seek_delta;
        d.has_ts = cur.has_ts;
        d.sequence = cur.sequence;
        source[static_cast<size_t>(j)] = cur.decoder;
      }
      // The token just chosen has not been through the network yet, so the cache holds the prompt
      // and the i tokens before it.
      reorder_slots(source, n_cur, static_cast<int>(prompt.size()) + i);
    } else {
      for (int j = 0; j < n_cur; ++j) {
        auto& d = decoders_[static_cast<size_t>(j)];
        if (d.completed || d.failed) continue;
        d.sequence.tokens.push_back(sample_random(vocab_, d));
        d.sequence.sum_logprobs_all += d.sequence.tokens.back().plog;
      }
    }

    for (int j = 0; j < n_cur; ++j) {
      auto& d = decoders_[static_cast<size_t>(j)];
      if (d.completed || d.failed) continue;
      auto& result_len = d.sequence.result_len;
      const auto& token = d.sequence.tokens.back();
      if (token.id > vocab_.beg()) {
        // Timestamp tokens count in steps of 20 ms, two frames each: beg + 150 is 300 frames, or 3
        // s into the window.
        const int seek_delta_new = 2 * (token.id - vocab_.beg());
        // result_len equals i when the previous token was itself a timestamp, so an earlier time
        // fails the hypothesis only if other tokens came in between.
        if (d.has_ts && d.seek_delta > seek_delta_new && result_len < i) {
          d.failed = true;  // went back in time
          continue;
        }
        d.seek_delta = seek_delta_new;
        // Marks the tokens up to and including this timestamp as the ones to keep. What follows is
        // cut after the loop unless a later timestamp or the end of the hypothesis extends the
        // mark.
        result_len = i + 1;
        d.has_ts = true;
      }
      // A timestamp within 100 ms of the end of the audio also completes the hypothesis. With seek
      // 3000 and seek_end 4500, a delta of 1490 is enough, and decode_audio's loop then stops at
      // 4490 as well.
      if (token.id == vocab_.eot() || (d.has_ts && seek + d.seek_delta + kMinFrames >= seek_end)) {
        // The text ended without any usable timestamp. That is accepted, with all tokens kept,
        // only if the window reaches the end of the audio; elsewhere there is no telling how far
        // the text goes, so the hypothesis fails.
        if (result_len == 0 && !p_.no_timestamps) {
          if (seek + d.seek_delta + kMinFrames >= seek_end) {
            result_len = i + 1;
          } else {
            d.failed = true;
            continue;
          }
        }
        if (p_.no_timestamps) {
          result_len = i + 1;
          d.seek_delta = kChunkFrames;
        }
        d.completed = true;
        continue;
      }
      // A hypothesis that filled the context without moving on is stuck in a loop.
      if (i == n_max - 1 && (result_len == 0 || d.seek_delta < kChunkFrames / 2)) {
        d.failed = true;
      }
    }
    // Progress follows the likeliest hypothesis so far.
    const Decoder* leading = nullptr;
    for (int j = 0; j < n_cur; ++j) {
      const auto& d = decoders_[static_cast<size_t>(j)];
      if (!d.failed && (leading == nullptr || d.sequence.sum_logprobs_all > leading->sequence.sum_logprobs_all)) {
        leading = &d;
      }
    }
    if (leading != nullptr && leading->has_ts) progress_.reached(seek + leading->seek_delta);

    entries.clear();
    const int n_past = static_cast<int>(prompt.size()) + i;
    std::vector<int> order;
    for (int j = 0; j < n_cur; ++j) {
      const auto& d = decoders_[static_cast<size_t>(j)];
      if (d.completed || d.failed) continue;
      entries.push_back({d.sequence.tokens.back().id, n_past, d.slot, true});
      // Finished decoders leave gaps, so this maps rows of logits back to decoders: with only 0
      // and 2 live, row 1 belongs to decoder 2.
      order.push_back(j);
    }
    // After the last step nothing would read another set of logits, so the network is not run
    // again.
    if (entries.empty() || i == n_max - 1) break;
    if (aborted(callbacks_)) return std::nullopt;
    net_.decode(entries, logits_);
    ++decoder_calls_;
    decoded_tokens_ += static_cast<int>(entries.size());
    // Each call gets its own row and its own decoder.
    net_.for_each(static_cast<int>(order.size()), [&](int e) {
      process_logits(vocab_, rules_, logits_.data() + static_cast<size_t>(e) * vocab_.n_vocab(), t_cur,
                     decoders_[static_cast<size_t>(order[static_cast<size_t>(e)])]);
    });
  }

  int best = 0;
  double best_score = -INFINITY;
  for (int j = 0; j < n_cur; ++j) {
    auto& d = decoders_[static_cast<size_t>(j)];
    if (d.failed) continue;
    // Drops what came after the last kept token before scoring, so an unfinished tail does not
    // affect the score. result_len never exceeds the number of tokens, so this only shortens.
    d.sequence.tokens.resize(static_cast<size_t>(d.sequence.result_len));
    score_sequence(d.sequence, p_.length_penalty);
    if (d.sequence.result_len > 32 && d.sequence.entropy < p_.entropy_thold) {
      d.failed = true;  // too repetitive
      continue;
    }
    if (best_score < d.sequence.score) {
      best_score = d.sequence.score;
      best = j;
    }
  }
  // If every hypothesis failed this is 0, and the caller has to look at that decoder's failed
  // flag.
  return best;
}

// Cuts the best hypothesis into segments at its timestamp tokens.
// A trailing segment without a closing timestamp ends with the window, but never after the audio.
void emit_segments(const Vocabulary& vocab, const DecodeParams& p, const std::vector<TokenData>& tokens, int seek,
                   int seek_delta, int seek_end, const DecodeCallbacks& cb, std::vector<RawSegment>& out) {
  if (tokens.empty()) return;
  const int beg = vocab.beg();
  // Times in the window become times in the audio: with seek 3000, a first timestamp of beg + 50
  // starts the segment at 3100.
  int64_t t0 = tokens.front().tid >= beg ? seek + 2 * (tokens.front().tid - beg) : seek;
  std::string text;
  auto push = [&](int64_t a, int64_t b) {
    out.push_back({a, b, text});
    if (cb.on_segment) cb.on_segment(out.back());
  };
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (p.print_special || tokens[i].id < vocab.eot()) text += vocab.text(tokens[i].id);
    if (tokens[i].id > beg) {
      const int64_t t1 = seek + 2 * (tokens[i].tid - beg);
      if (!text.empty()) push(t0, t1);
      text.clear();
      while (i < tokens.size() && tokens[i].id > beg) ++i;
      // A run of timestamps makes a single cut. The step back offsets the outer loop's own
      // increment, which would otherwise skip the next text token.
      --i;
      t0 = t1;
    }
  }
  // With seek and seek_delta 3000, seek_end 4500 and t0 3200 the end is 4500. If t0 were 4600,
  // past the audio, the end would be 4600 too, so that it does not precede the start.
  if (!text.empty()) push(t0, std::min<int64_t>(seek + seek_delta, std::max<int64_t>(t0, seek_end)));
}

}  // namespace

// At least one, because the prompt and the language check both use slot 0.
int decoder_slots(const DecodeParams& params) { return std::max({1, params.beam_size, params.best_of}); }

std::optional<std::vector<float>> language_probabilities(Network& net, const Vocabulary& vocab, int seek,
                                                         const std::function<bool()>& should_stop) {
  // This replaces the network's encoded window and writes to slot 0, so it has to come before a
  // window's own encoding; decode_audio encodes the first window again for that reason.
  if (!net.encode(seek, should_stop)) return std::nullopt;
  std::vector<float> logits;
  const DecodeEntry sot{vocab.sot(), 0, 0, true};
  net.decode({&sot, 1}, logits);
  const int n = vocab.num_languages();
  std::vector<float> probs(static_cast<size_t>(n));
  float mx = -INFINITY;
  for (int i = 0; i < n; ++i) mx = std::max(mx, logits[static_cast<size_t>(vocab.lang_token(i))]);
  float sum = 0.0f;
  for (int i = 0; i < n; ++i) {
    // Subtracting the largest logit keeps each exponential at 1 or below, so none overflows, and
    // the largest term of 1 keeps the sum away from 0.
    probs[static_cast<size_t>(i)] = std::exp(logits[static_cast<size_t>(vocab.lang_token(i))] - mx);
    sum += probs[static_cast<size_t>(i)];
  }
  for (float& p : probs) p /= sum;
  return probs;
}

Result<DecodeOutcome> decode_audio(Network& net, const Vocabulary& vocab, const DecodeParams& params,
                                   const DecodeCallbacks& callbacks) {
  DecodeOutcome outcome;
  const int seek_end = net.n_audio_frames();
  ProgressReport progress(callbacks, seek_end);
  if (seek_end <= kMinFrames) {  // 100 ms or less: nothing to transcribe
    progress.finished();
    return outcome;
  }

  outcome.lang_id = params.lang_id;
  if (vocab.multilingual() && outcome.lang_id < 0) {
    if (aborted(callbacks)) return EngineError::cancelled();
    const auto probs = language_probabilities(net, vocab, 0, callbacks.should_abort);
    if (!probs) return EngineError::cancelled();
    outcome.decoder_calls = 1;
    outcome.decoded_tokens = 1;
    outcome.lang_id = static_cast<int>(std::max_element(probs->begin(), probs->end()) - probs->begin());
  }

  std::vector<int> prompt_init{vocab.sot()};
  if (vocab.multilingual()) {
    prompt_init.push_back(vocab.lang_token(std::max(outcome.lang_id, 0)));
    prompt_init.push_back(params.translate ? vocab.translate() : vocab.transcribe());
  }
  if (params.no_timestamps) prompt_init.push_back(vocab.no_timestamps());

  std::vector<int> prompt_past = params.prompt_tokens;
  const auto temps = temperature_ladder(params);
  WindowDecoder windows(net, vocab, params, callbacks, progress);
  int seek = 0;
  // Every stretch of more than 100 ms is decoded, a short recording and the tail after a window included.
  while (seek + kMinFrames < seek_end) {
    progress.reached(seek);
    if (aborted(callbacks)) return EngineError::cancelled();
    if (!net.encode(seek, callbacks.should_abort)) return EngineError::cancelled();
    ++outcome.windows;
    // A short tail is decoded without the past text, which tends to make it repeat itself.
    if (seek > 0 && seek + 500 >= seek_end) prompt_past.clear();

    int best = 0;
    std::vector<int> prompt;
    for (size_t it = 0; it < temps.size(); ++it) {
      const float t_cur = temps[it];
      prompt.clear();
      // Past text is left out from temperature 0.5 up: with the default steps, 0, 0.2 and 0.4 use
      // it and the later ones do not.
      if (!prompt_past.empty() && t_cur < 0.5f && params.max_text_ctx > 0) {
        // The past text and the marker before it take at most half the context.
        const int n_take =
            std::min({params.max_text_ctx, net.n_text_ctx() / 2 - 1, static_cast<int>(prompt_past.size())});
        prompt.push_back(vocab.prev());
        // Takes the most recent tokens. For a text context of 448 that is at most 223, which with
        // the marker makes 224.
        prompt.insert(prompt.end(), prompt_past.end() - n_take, prompt_past.end());
      }
      prompt.insert(prompt.end(), prompt_init.begin(), prompt_init.end());
      const auto decoded = windows.run(prompt, t_cur, seek, seek_end);
      if (!decoded) return EngineError::cancelled();
      best = *decoded;

      // The last temperature's result is used whatever its quality.
      if (it + 1 == temps.size()) break;
      const auto& d = windows.decoder(best);
      // A low average probability alone does not cause a retry when the window is probably silent;
      // the no-speech check below drops its text instead.
      const bool fallback = d.failed || (d.sequence.avg_logprobs < params.logprob_thold &&
                                         windows.no_speech_prob() < params.no_speech_thold);
      if (!fallback) break;
      ++outcome.fallbacks;
    }

    const auto& d = windows.decoder(best);
    const auto& tokens = d.sequence.tokens;
    int seek_delta = d.seek_delta;
    std::vector<int> next_past;
    if (!prompt.empty() && prompt.front() == vocab.prev()) {
      // Recovers the past text that was actually used by removing the marker in front and the
      // fixed tokens behind. If the accepted attempt ran without past text, nothing older is
      // carried on, and the next window sees only this one's tokens.
      next_past.assign(prompt.begin() + 1, prompt.end() - static_cast<ptrdiff_t>(prompt_init.size()));
    }
    const bool no_speech =
        windows.no_speech_prob() > params.no_speech_thold && d.sequence.avg_logprobs < params.logprob_thold;
    // A silent window adds no segments and no past text, but seek still moves on.
    if (!no_speech) {
      for (int i = 0; i < d.sequence.result_len && i < static_cast<int>(tokens.size()); ++i) {
        next_past.push_back(tokens[static_cast<size_t>(i)].id);
      }
      emit_segments(vocab, params, tokens, seek, seek_delta, seek_end, callbacks, outcome.segments);
    }
    prompt_past = std::move(next_past);

    // A window that ends on a lone timestamp is taken whole.
    if (tokens.size() > 1 && tokens[tokens.size() - 2].id < vocab.beg() && tokens.back().id > vocab.beg()) {
      seek_delta = std::min(seek_end - seek, kChunkFrames);
    }
    // The step is never 0, which is what ends the loop: it is a full window, at least two frames
    // from a timestamp above beg, or the rest of the audio, which is more than 10 frames here.
    seek += seek_delta;
  }
  progress.finished();
  // Added, not assigned, because language detection may have counted one call and one token
  // already.
  outcome.decoder_calls += windows.decoder_calls();
  outcome.decoded_tokens += windows.decoded_tokens();
  return outcome;
}

}  // namespace sonolith::whisper
