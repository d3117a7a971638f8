// Decoding rules of the Whisper engine on synthetic logits.

#include <gtest/gtest.h>

#include <cmath>

#include "speech/whisper/decoding.h"
#include "speech/whisper/logit_rules.h"
#include "speech/whisper/segments.h"
#include "unit/speech/fake_network.h"
#include "unit/speech/ggml_test_model.h"

using namespace sonolith;
using namespace sonolith::whisper;
using sonolith::testing::FakeNetwork;

namespace {

const Vocabulary& vocab() {
  static const Vocabulary v(sonolith::testing::synthetic_vocabulary(), 51865);
  return v;
}

const int kHello = vocab().find(" hello");
const int kWorld = vocab().find(" world");
const int kThere = vocab().find(" there");
int ts(int i) { return vocab().beg() + i; }

// ---- per-step rules --------------------------------------------------------------------------

struct RuleCase {
  const char* name;
  std::vector<int> history;
  LogitRules rules;
  bool has_ts;
  int seek_delta;
  bool flat;  // all logits equal, else timestamps far below text
  std::vector<int> suppressed;
  std::vector<int> allowed;
};

std::vector<RuleCase> rule_cases() {
  const auto& v = vocab();
  LogitRules plain;
  LogitRules no_blank = plain;
  no_blank.suppress_blank = false;
  LogitRules nst = plain;
  nst.suppress_nst = true;
  LogitRules no_ts = plain;
  no_ts.no_timestamps = true;
  return {
      {"blank_at_start", {}, plain, false, 0, false, {v.eot(), v.find(" ")}, {kHello}},
      {"blank_later", {ts(0), kHello}, plain, false, 0, false, {}, {v.eot(), v.find(" ")}},
      {"blank_off", {}, no_blank, false, 0, false, {}, {v.find(" "), v.eot()}},
      {"specials_always",
       {ts(0), kHello},
       plain,
       false,
       0,
       false,
       {v.sot(), v.no_timestamps(), v.nosp(), v.solm(), v.translate(), v.transcribe(), v.prev(), v.lang_token(0),
        v.lang_token(v.num_languages() - 1)},
       {kHello}},
      {"non_speech",
       {ts(0), kHello},
       nst,
       false,
       0,
       false,
       {v.find("<<"), v.find(" <<"), v.find(" -"), v.find(" '"), v.find("\""), v.find("#"), v.find("--")},
       {kHello, v.find("-"), v.find("'")}},
      {"non_speech_off", {ts(0), kHello}, plain, false, 0, false, {}, {v.find("<<"), v.find(" -")}},
      {"timestamp_after_text_pairs", {ts(0), kHello, ts(10)}, plain, true, 20, false, {kHello, 0}, {ts(20), v.eot()}},
      {"two_timestamps_then_text", {ts(0), kHello, ts(10), ts(10)}, plain, true, 20, false, {ts(10), ts(30)}, {kHello}},
      {"first_timestamp_within_1s", {}, plain, false, 0, true, {ts(51), ts(1000)}, {ts(0), ts(50)}},
      {"timestamps_never_go_back", {ts(0), kHello}, plain, true, 40, true, {ts(0), ts(19)}, {ts(20), ts(500)}},
      {"timestamp_mass_beats_text", {ts(0), kHello}, plain, false, 0, true, {kHello, kWorld}, {ts(30)}},
      {"no_timestamps", {}, no_ts, false, 0, true, {ts(0), ts(5)}, {kHello}},
  };
}

class LogitRulesTest : public ::testing::TestWithParam<RuleCase> {};

TEST_P(LogitRulesTest, SuppressesExactlyWhatTheRuleSays) {
  const auto& c = GetParam();
  const auto& v = vocab();
  std::vector<float> raw(static_cast<size_t>(v.n_vocab()), 0.0f);
  if (!c.flat) {
    for (int i = v.beg(); i < v.n_vocab(); ++i) raw[static_cast<size_t>(i)] = -20.0f;
  }
  Decoder d;
  for (int id : c.history) d.sequence.tokens.push_back({id});
  d.has_ts = c.has_ts;
  d.seek_delta = c.seek_delta;
  process_logits(v, c.rules, raw.data(), 0.0f, d);
  for (int id : c.suppressed) {
    EXPECT_EQ(d.logits[static_cast<size_t>(id)], -INFINITY) << "token " << id << " should be suppressed";
    EXPECT_EQ(d.probs[static_cast<size_t>(id)], 0.0f);
  }
  for (int id : c.allowed) EXPECT_GT(d.probs[static_cast<size_t>(id)], 0.0f) << "token " << id << " should stay";
}

INSTANTIATE_TEST_SUITE_P(Rules, LogitRulesTest, ::testing::ValuesIn(rule_cases()),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(LogitRules, TemperatureFlattensAndTopKIsOrdered) {
  const auto& v = vocab();
  std::vector<float> raw(static_cast<size_t>(v.n_vocab()), -30.0f);
  raw[static_cast<size_t>(kHello)] = 3.0f;
  raw[static_cast<size_t>(kWorld)] = 2.0f;
  raw[static_cast<size_t>(kThere)] = 1.0f;
  Decoder cold, warm;
  cold.sequence.tokens.push_back({ts(0)});
  warm.sequence.tokens.push_back({ts(0)});
  process_logits(v, LogitRules{}, raw.data(), 0.0f, cold);
  process_logits(v, LogitRules{}, raw.data(), 1.0f, warm);
  EXPECT_NEAR(cold.probs[static_cast<size_t>(kHello)], warm.probs[static_cast<size_t>(kHello)], 1e-6);
  Decoder hot;
  hot.sequence.tokens.push_back({ts(0)});
  process_logits(v, LogitRules{}, raw.data(), 2.0f, hot);
  EXPECT_LT(hot.probs[static_cast<size_t>(kHello)], cold.probs[static_cast<size_t>(kHello)]);

  const auto top = sample_top_k(v, cold, 3);
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(top[0].id, kHello);
  EXPECT_EQ(top[1].id, kWorld);
  EXPECT_EQ(top[2].id, kThere);
  EXPECT_NEAR(top[0].plog, std::log(top[0].p), 1e-5);
  EXPECT_EQ(sample_best(v, cold).id, kHello);
}

TEST(SequenceScore, AverageLogProbabilityAndEntropy) {
  Sequence repetitive;
  for (int i = 0; i < 40; ++i) repetitive.tokens.push_back({kHello, 0, 0.5f, -0.5f});
  repetitive.result_len = 40;
  score_sequence(repetitive, -1.0f);
  EXPECT_NEAR(repetitive.avg_logprobs, -0.5, 1e-9);
  EXPECT_NEAR(repetitive.score, -0.5, 1e-9);
  EXPECT_NEAR(repetitive.entropy, 0.0, 1e-12);

  Sequence varied;
  for (int i = 0; i < 32; ++i) varied.tokens.push_back({i, 0, 0.5f, -1.0f});
  varied.result_len = 32;
  score_sequence(varied, -1.0f);
  EXPECT_NEAR(varied.entropy, std::log(32.0), 1e-9);
}

// ---- the window loop on a scripted network ----------------------------------------------------

// The tokens generated after the task token (the prompt's end).
std::vector<int> generated(const std::vector<int>& history) {
  const auto& v = vocab();
  for (size_t i = history.size(); i-- > 0;) {
    if (history[i] == v.transcribe() || history[i] == v.translate())
      return {history.begin() + static_cast<long>(i) + 1, history.end()};
  }
  return {};
}

using Steps = std::vector<std::pair<std::vector<int>, std::vector<std::pair<int, float>>>>;

// Logits by the generated prefix; unknown prefixes end the text.
FakeNetwork::Script scripted(Steps steps) {
  return [steps = std::move(steps)](const std::vector<int>& history, std::vector<float>& logits) {
    const auto gen = generated(history);
    for (const auto& [prefix, set] : steps) {
      if (prefix == gen) {
        for (const auto& [id, value] : set) logits[static_cast<size_t>(id)] = value;
        return;
      }
    }
    logits[static_cast<size_t>(vocab().eot())] = 10.0f;
  };
}

DecodeParams english() {
  DecodeParams p;
  p.lang_id = 0;
  return p;
}

std::vector<RawSegment> run(FakeNetwork& net, const DecodeParams& params) {
  auto out = decode_audio(net, vocab(), params);
  EXPECT_TRUE(out.ok());
  return out.ok() ? out.value().segments : std::vector<RawSegment>{};
}

// " hello" then either " world" (likelier now, weak afterwards) or " there" (sure afterwards).
Steps fork_steps() {
  return {
      {{}, {{ts(0), 10.0f}}},
      {{ts(0)}, {{kHello, 5.0f}}},
      {{ts(0), kHello}, {{kWorld, 2.0f}, {kThere, 1.8f}}},
      {{ts(0), kHello, kWorld}, {{ts(100), 0.3f}, {ts(101), 0.2f}, {ts(102), 0.1f}, {ts(103), 0.0f}}},
      {{ts(0), kHello, kThere}, {{ts(100), 8.0f}}},
  };
}

TEST(WindowLoop, BeamSearchKeepsTheLikelierWholeSequence) {
  FakeNetwork beam(vocab().n_vocab(), 250, scripted(fork_steps()));
  EXPECT_EQ(run(beam, english()), (std::vector<RawSegment>{{0, 200, " hello there"}}));

  DecodeParams one = english();
  one.beam_size = 1;
  FakeNetwork greedy(vocab().n_vocab(), 250, scripted(fork_steps()));
  EXPECT_EQ(run(greedy, one), (std::vector<RawSegment>{{0, 200, " hello world"}}));
}

// The network holds one cache slot per decoder (each slot is the self-attention cache of a whole
// context): hypotheses that share a parent are copied into slots no decoder keeps, so the beams
// reorder within as many slots as there are beams.
TEST(WindowLoop, BeamsReorderWithinOneCacheSlotEach) {
  for (const int beams : {2, 3, 5}) {
    DecodeParams p = english();
    p.beam_size = beams;
    EXPECT_EQ(decoder_slots(p), beams);
    FakeNetwork net(vocab().n_vocab(), 250, scripted(fork_steps()));
    EXPECT_EQ(run(net, p), (std::vector<RawSegment>{{0, 200, " hello there"}})) << beams << " beams";
    EXPECT_LT(net.highest_slot, decoder_slots(p)) << beams << " beams";
  }
}

TEST(WindowLoop, TimestampPairsSplitSegmentsAndSeekFollowsTheLastOne) {
  const Steps steps = {
      {{}, {{ts(0), 10.0f}}},
      {{ts(0)}, {{kHello, 5.0f}}},
      {{ts(0), kHello}, {{ts(50), 8.0f}}},
      {{ts(0), kHello, ts(50)}, {{ts(50), 8.0f}}},
      {{ts(0), kHello, ts(50), ts(50)}, {{kWorld, 5.0f}}},
      {{ts(0), kHello, ts(50), ts(50), kWorld}, {{ts(100), 8.0f}}},
      {{ts(0), kHello, ts(50), ts(50), kWorld, ts(100)}, {{ts(100), 8.0f}}},
  };
  FakeNetwork net(vocab().n_vocab(), 1000, scripted(steps));
  const auto segs = run(net, english());
  ASSERT_GE(segs.size(), 2u);
  EXPECT_EQ(segs[0], (RawSegment{0, 100, " hello"}));
  EXPECT_EQ(segs[1], (RawSegment{100, 200, " world"}));
  // Every later window starts where the previous one's last timestamp pointed.
  ASSERT_GE(net.encoded.size(), 2u);
  EXPECT_EQ(net.encoded[0], 0);
  EXPECT_EQ(net.encoded[1], 200);
  for (size_t i = 1; i < segs.size(); ++i) EXPECT_GE(segs[i].t0, segs[i - 1].t1);
}

// A confident first timestamp, then one of 1000 equally likely words: a low average log-probability.
Steps uncertain_steps(float nosp_logit) {
  Steps steps = {{{}, {{ts(0), 10.0f}, {vocab().nosp(), nosp_logit}}}};
  std::vector<std::pair<int, float>> words;
  for (int id = 1000; id < 2000; ++id) words.emplace_back(id, 0.0f);
  steps.push_back({{ts(0)}, words});
  for (int id = 1000; id < 2000; ++id) steps.push_back({{ts(0), id}, {{ts(100), 10.0f}}});
  return steps;
}

struct FallbackCase {
  const char* name;
  float nosp_logit;
  float no_speech_thold;
  int prompts;  // temperatures tried
  bool has_segments;
};

class FallbackTest : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(FallbackTest, TemperatureFallbackAndNoSpeech) {
  const auto& c = GetParam();
  DecodeParams p = english();
  p.no_speech_thold = c.no_speech_thold;
  FakeNetwork net(vocab().n_vocab(), 250, scripted(uncertain_steps(c.nosp_logit)));
  const auto segs = run(net, p);
  EXPECT_EQ(net.prompts, c.prompts);
  EXPECT_EQ(!segs.empty(), c.has_segments);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FallbackTest,
    ::testing::Values(
        // Speech with a poor average: every temperature 0, 0.2, ... 1.0 is tried; the last result is kept.
        FallbackCase{"low_logprob_falls_back", -10.0f, 0.6f, 6, true},
        // Likely silence and a poor average: no fallback, and the window gives no text.
        FallbackCase{"no_speech_skips_window", 12.0f, 0.6f, 1, false},
        // The caller's threshold decides what counts as silence.
        FallbackCase{"threshold_above_probability", 12.0f, 0.95f, 6, true}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(WindowLoop, RepetitiveTextFallsBackToSampling) {
  FakeNetwork* self = nullptr;
  auto script = [&self](const std::vector<int>& history, std::vector<float>& logits) {
    const auto gen = generated(history);
    if (gen.empty()) {
      logits[static_cast<size_t>(ts(0))] = 10.0f;
    } else if (gen.size() < 40) {
      // The first run repeats one word; later runs get varied words.
      const int word = self->prompts == 1 ? kHello : 300 + static_cast<int>(gen.size());
      logits[static_cast<size_t>(word)] = 15.0f;
    } else if (gen.back() < vocab().beg()) {
      logits[static_cast<size_t>(ts(200))] = 15.0f;
    } else {
      logits[static_cast<size_t>(vocab().eot())] = 15.0f;
    }
  };
  FakeNetwork net(vocab().n_vocab(), 350, script);
  self = &net;
  const auto out = decode_audio(net, vocab(), english());
  ASSERT_TRUE(out.ok());
  const auto& segs = out.value().segments;
  EXPECT_EQ(net.prompts, 2);
  // The cost the tool reports: one window, every network call, one retry at a higher temperature.
  EXPECT_EQ(out.value().windows, 1);
  EXPECT_EQ(out.value().decoder_calls, net.decodes);
  EXPECT_EQ(out.value().fallbacks, 1);
  ASSERT_EQ(segs.size(), 1u);
  EXPECT_EQ(segs[0].t1, 400);
  EXPECT_EQ(segs[0].text.find(" hello hello"), std::string::npos);
}

// A network that repeats whatever it was just given, as models with random weights do: no hypothesis ever
// reaches a timestamp or the end of text, so each temperature spends the whole step budget of the window
// (the prompt, then half the context less five steps) and fails, and every fallback runs. A 48-token
// context keeps it short: 20 calls per temperature where a real model's 448 give 220.
TEST(WindowLoop, HypothesesStuckInALoopSpendTheBudgetAtEveryTemperature) {
  struct Case {
    int beam_size;
    int tokens;  // prompt tokens and one per live hypothesis and step, over the six temperatures
  };
  for (const auto& c : {Case{3, 6 * 3 + 19 * 3 + 5 * 19}, Case{1, 6 * 3 + 6 * 19}}) {
    auto script = [](const std::vector<int>& history, std::vector<float>& logits) {
      const bool prompt_end = history.back() == vocab().transcribe();
      logits[static_cast<size_t>(prompt_end ? kHello : history.back())] = 30.0f;
    };
    FakeNetwork net(vocab().n_vocab(), 250, script, 48);
    DecodeParams p = english();
    p.beam_size = c.beam_size;
    const auto out = decode_audio(net, vocab(), p);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out.value().windows, 1);
    EXPECT_EQ(out.value().fallbacks, 5);
    EXPECT_EQ(out.value().decoder_calls, 6 * 20);
    EXPECT_EQ(out.value().decoder_calls, net.decodes);
    EXPECT_EQ(out.value().decoded_tokens, c.tokens) << "beam size " << c.beam_size;
    EXPECT_EQ(out.value().decoded_tokens, net.tokens);
  }
}

TEST(WindowLoop, DetectsTheLanguageWhenNoneIsGiven) {
  const auto& v = vocab();
  auto script = [&v](const std::vector<int>& history, std::vector<float>& logits) {
    if (history.size() == 1) {  // [sot]: language detection
      logits[static_cast<size_t>(v.lang_token(4))] = 5.0f;
      return;
    }
    logits[static_cast<size_t>(v.eot())] = 10.0f;
  };
  FakeNetwork net(v.n_vocab(), 250, script);
  auto out = decode_audio(net, v, DecodeParams{});
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(language_code(out.value().lang_id), "ru");
}

TEST(WindowLoop, TooShortAudioGivesNothing) {
  FakeNetwork net(vocab().n_vocab(), 9, scripted(fork_steps()));
  EXPECT_TRUE(run(net, english()).empty());
  EXPECT_TRUE(net.encoded.empty());
}

// Every stretch of more than 100 ms is decoded: a short recording, and the tail after a full window.
TEST(WindowLoop, DecodesEveryStretchLongerThan100Ms) {
  // Each window's text closes with the window's last timestamp, so the next window starts 30 s later.
  const Steps steps = {
      {{}, {{ts(0), 10.0f}}},
      {{ts(0)}, {{kHello, 5.0f}}},
      {{ts(0), kHello}, {{ts(1500), 10.0f}}},
  };
  struct Case {
    int frames;
    std::vector<int> seeks;  // windows encoded
  };
  const Case cases[] = {
      {10, {}},           // exactly 100 ms
      {11, {0}},          // just over
      {50, {0}},          // half a second
      {3010, {0}},        // a window, then exactly 100 ms
      {3011, {0, 3000}},  // a window, then just over
      {3050, {0, 3000}},  // a window, then half a second
  };
  for (const auto& c : cases) {
    FakeNetwork net(vocab().n_vocab(), c.frames, scripted(steps));
    const auto segs = run(net, english());
    EXPECT_EQ(net.encoded, c.seeks) << c.frames << " frames";
    ASSERT_EQ(segs.size(), c.seeks.size()) << c.frames << " frames";
    for (size_t i = 0; i < segs.size(); ++i) {
      EXPECT_EQ(segs[i].t0, c.seeks[i]);
      EXPECT_EQ(segs[i].text, " hello");
    }
  }
}

// Above temperature 0 one sampler decodes the window; at 0 the beams run side by side.
TEST(WindowLoop, SamplesOnceAboveTemperatureZero) {
  struct Case {
    float temperature;
    int decoders;
  };
  for (const auto& c : {Case{0.0f, 3}, Case{0.4f, 1}, Case{1.0f, 1}}) {
    DecodeParams p = english();
    p.temperature = c.temperature;
    p.temperature_inc = 0.0f;  // this temperature only
    FakeNetwork net(vocab().n_vocab(), 250, scripted(fork_steps()));
    EXPECT_FALSE(run(net, p).empty());
    EXPECT_EQ(net.most_rows, c.decoders) << "temperature " << c.temperature;
  }
}

// The carried-over text (here the initial prompt) keeps its newest tokens, at most 223 of them, so that
// with its marker it takes at most half the 448-token context.
TEST(WindowLoop, CarriedTextKeepsAtMost223Tokens) {
  struct Case {
    int given, kept;
  };
  for (const auto& c : {Case{5, 5}, Case{223, 223}, Case{224, 223}, Case{300, 223}}) {
    std::vector<int> past;
    for (int i = 0; i < c.given; ++i) past.push_back(1000 + i);
    DecodeParams p = english();
    p.prompt_tokens = past;
    std::vector<int> first_prompt;
    const auto script = scripted(fork_steps());
    FakeNetwork net(vocab().n_vocab(), 250, [&](const std::vector<int>& history, std::vector<float>& logits) {
      if (first_prompt.empty()) first_prompt = history;
      script(history, logits);
    });
    run(net, p);
    std::vector<int> want{vocab().prev()};
    want.insert(want.end(), past.end() - c.kept, past.end());
    want.insert(want.end(), {vocab().sot(), vocab().lang_token(0), vocab().transcribe()});
    EXPECT_EQ(first_prompt, want) << c.given << " tokens given";
  }
}

// Each window says " hello" and closes at its end, so 70 s of audio take windows at 0, 30 and 60 s.
Steps whole_window_steps() {
  return {
      {{}, {{ts(0), 10.0f}}},
      {{ts(0)}, {{kHello, 5.0f}}},
      {{ts(0), kHello}, {{ts(1500), 10.0f}}},
  };
}

// Progress follows the window starts and the best hypothesis's timestamps, never goes back, stops short
// of 100 until the text is complete and then reports it once.
TEST(WindowLoop, ProgressRisesWithTheAudioDecodedAndEndsAt100) {
  struct Case {
    int frames;
    std::vector<int> seen;
  };
  const Case cases[] = {
      {7000, {0, 42, 85, 99, 100}},  // three windows, each reaching its end
      {250, {0, 99, 100}},           // one short window whose timestamp passes the audio's end
      {9, {100}},                    // too short to decode
  };
  for (const auto& c : cases) {
    FakeNetwork net(vocab().n_vocab(), c.frames, scripted(whole_window_steps()));
    std::vector<int> seen;
    DecodeCallbacks callbacks;
    callbacks.on_progress = [&](int percent) { seen.push_back(percent); };
    ASSERT_TRUE(decode_audio(net, vocab(), english(), callbacks).ok());
    EXPECT_EQ(seen, c.seen) << c.frames << " frames";
  }
}

// A stop asked for is seen before the next window and before the next decoder step: nothing more is
// encoded or decoded, and the call ends as Cancelled.
TEST(WindowLoop, AbortStopsBeforeTheNextWindowOrStep) {
  FakeNetwork whole(vocab().n_vocab(), 7000, scripted(whole_window_steps()));
  int per_window = 0;  // decoder calls of the first window
  DecodeCallbacks count;
  count.should_abort = [&] {
    if (whole.encoded.size() == 1) per_window = whole.decodes;
    return false;
  };
  ASSERT_TRUE(decode_audio(whole, vocab(), english(), count).ok());
  ASSERT_EQ(whole.encoded, (std::vector<int>{0, 3000, 6000}));
  ASSERT_GT(per_window, 2);

  struct Case {
    const char* when;
    int after_decodes;  // the stop is asked for once this many decoder calls have run
    std::vector<int> encoded;
  };
  const Case cases[] = {
      {"before anything", 0, {}},
      {"inside the first window", 2, {0}},
      {"between the first two windows", per_window, {0}},
      {"inside the second window", per_window + 1, {0, 3000}},
  };
  for (const auto& c : cases) {
    FakeNetwork net(vocab().n_vocab(), 7000, scripted(whole_window_steps()));
    DecodeCallbacks callbacks;
    callbacks.should_abort = [&] { return net.decodes >= c.after_decodes; };
    auto out = decode_audio(net, vocab(), english(), callbacks);
    ASSERT_FALSE(out.ok()) << c.when;
    EXPECT_EQ(error_kind(out.failure()), ErrorKind::Cancelled) << c.when;
    EXPECT_EQ(out.error(), "Cancelled");
    EXPECT_EQ(net.encoded, c.encoded) << c.when;
    EXPECT_EQ(net.decodes, c.after_decodes) << c.when << ": no decoder call after the stop";
  }
}

// ---- segments into results --------------------------------------------------------------------

TEST(Segments, TimesInSecondsAndTrimmedText) {
  auto r = segments_to_result({{0, 150, " Hello"}, {150, 307, " world."}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().text, "Hello world.");
  ASSERT_TRUE(r.value().segments.has_value());
  const auto& s = *r.value().segments;
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].start, 0.0f);
  EXPECT_EQ(s[0].end, 1.5f);
  EXPECT_EQ(s[1].end, 3.07f);
  EXPECT_EQ(s[0].text, " Hello");

  auto empty = segments_to_result({});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty.value().segments.has_value());
  EXPECT_TRUE(empty.value().segments->empty());
}

// The whole text loses the Unicode white space at its ends; inner white space and the segments stay.
TEST(Segments, TextIsTrimmedOfUnicodeWhiteSpace) {
  struct Case {
    std::string text, trimmed;
  };
  const Case cases[] = {
      {"\u3000Hello\u00a0", "Hello"},                            // ideographic and no-break space
      {"\u2028 Hi there\u2029\u202f\u205f\u0085", "Hi there"},   // separators, narrow spaces, NEL
      {"\t\u1680\u2000\u200a\r\n", ""},                          // white space only
      {"\u00a0\u65e5\u3000\u672c\u3000", "\u65e5\u3000\u672c"},  // inner white space stays
      {" \u200bok\u00e9", "\u200bok\u00e9"},                     // zero-width space is not white space
  };
  for (const auto& c : cases) {
    auto r = segments_to_result({{0, 100, c.text}});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value().text, c.trimmed) << c.text;
    EXPECT_EQ((*r.value().segments)[0].text, c.text);
  }
}

TEST(Segments, InvalidUtf8IsAnError) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {" ok \xff", "inference error: Invalid UTF-8 detected in a string from Whisper. Index: 4, Length: 1"},
      {"\xe2\x82"
       "A",
       "inference error: Invalid UTF-8 detected in a string from Whisper. Index: 0, Length: 2"},
      {"ab\xd0", "inference error: Invalid UTF-8 detected in a string from Whisper. Index: 2"},
  };
  for (const auto& c : cases) {
    auto r = segments_to_result({{0, 100, " fine"}, {100, 200, c.text}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.message);
  }
  EXPECT_TRUE(segments_to_result({{0, 1, " Привет 日本"}}).ok());
}

}  // namespace
