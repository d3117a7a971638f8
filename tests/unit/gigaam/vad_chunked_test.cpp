// The chunked transcriber's cut points on synthetic speech and silence, with a scripted detector and an
// engine that records what it was given.
#include <gtest/gtest.h>

#include <deque>

#include "speech/chunking/debounced_vad.h"
#include "speech/chunking/vad_chunked_transcriber.h"
#include "test_support/log_capture.h"

namespace {

using sonolith::ChunkingVad;
using sonolith::Result;
using sonolith::TranscribeOptions;
using sonolith::TranscriptionResult;
using sonolith::VadChunkedConfig;
using sonolith::VadChunkedTranscriber;

constexpr size_t kFrame = 400;  // 40 frames per second at 16 kHz
constexpr size_t kSecond = 16000;

// Speech is any frame whose first sample is not 0; optionally fails at one frame.
class FakeVad : public ChunkingVad {
 public:
  explicit FakeVad(size_t frame_size = kFrame) : frame_size_(frame_size) {}
  size_t frame_size() const override { return frame_size_; }
  Result<bool> push_frame(std::span<const float> frame) override {
    if (frame.size() != frame_size_) return sonolith::EngineError::audio("wrong frame");
    if (fail_at && pushed == *fail_at) return sonolith::EngineError::inference("detector broke");
    ++pushed;
    return frame[0] != 0.0f;
  }
  std::vector<float> take_prefill() override { return {}; }
  void reset() override { ++resets; }

  size_t frame_size_;
  size_t pushed = 0;
  size_t resets = 0;
  std::optional<size_t> fail_at;
};

// Answers each chunk with the next text, a segment from 0.1 s to 0.2 s, and keeps what it heard.
class FakeEngine : public sonolith::SpeechModel {
 public:
  sonolith::ModelCapabilities capabilities() const override { return {"fake", "fake", {}, 16000}; }
  Result<TranscriptionResult> transcribe(std::span<const float> samples, const TranscribeOptions& options) override {
    heard.emplace_back(samples.begin(), samples.end());
    options_seen.push_back(options);
    if (fail) return sonolith::EngineError::inference("engine broke");
    TranscriptionResult r;
    r.text = texts.empty() ? "chunk" + std::to_string(heard.size() - 1) : texts.front();
    if (!texts.empty()) texts.pop_front();
    if (with_segments) r.segments = std::vector<sonolith::TranscriptionSegment>{{r.text, 0.1f, 0.2f}};
    return r;
  }

  std::vector<std::vector<float>> heard;
  std::vector<TranscribeOptions> options_seen;
  std::deque<std::string> texts;
  bool with_segments = false;
  bool fail = false;
};

// Audio from (seconds, speech?) pieces; speech samples are 0.5, silence 0.
std::vector<float> audio(std::initializer_list<std::pair<float, bool>> pieces) {
  std::vector<float> out;
  for (const auto& [secs, speech] : pieces) {
    out.resize(out.size() + static_cast<size_t>(secs * kSecond), speech ? 0.5f : 0.0f);
  }
  return out;
}

struct Run {
  std::unique_ptr<VadChunkedTranscriber> transcriber;
  FakeVad* vad;
  FakeEngine engine;
};

std::unique_ptr<Run> make_run(VadChunkedConfig config = {}, size_t frame_size = kFrame) {
  auto run = std::make_unique<Run>();
  auto vad = std::make_unique<FakeVad>(frame_size);
  run->vad = vad.get();
  TranscribeOptions options;
  options.language = "ru";
  options.translate = true;
  run->transcriber = std::make_unique<VadChunkedTranscriber>(std::move(vad), std::move(config), options);
  return run;
}

// Feeds in blocks of `block` samples, then finishes.
Result<TranscriptionResult> transcribe_all(Run& run, std::span<const float> samples, size_t block = 7777) {
  for (size_t at = 0; at < samples.size(); at += block) {
    auto fed = run.transcriber->feed(run.engine, samples.subspan(at, std::min(block, samples.size() - at)));
    if (!fed) return fed.failure();
  }
  return run.transcriber->finish(run.engine);
}

std::vector<size_t> chunk_lengths(const FakeEngine& engine) {
  std::vector<size_t> lengths;
  for (const auto& h : engine.heard) lengths.push_back(h.size());
  return lengths;
}

TEST(VadChunked, CutsAtPausesAndMovesSegmentsByTheChunkStart) {
  auto run = make_run();
  run->engine.with_segments = true;
  const auto samples = audio({{0.5f, false}, {2.0f, true}, {1.0f, false}, {1.5f, true}, {0.5f, false}});
  auto result = transcribe_all(*run, samples);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(chunk_lengths(run->engine), (std::vector<size_t>{2 * kSecond, 24000}));
  EXPECT_EQ(result.value().text, "chunk0 chunk1");
  ASSERT_TRUE(result.value().segments.has_value());
  ASSERT_EQ(result.value().segments->size(), 2u);
  EXPECT_FLOAT_EQ((*result.value().segments)[0].start, 0.6f);  // 0.5 s in
  EXPECT_FLOAT_EQ((*result.value().segments)[1].start, 3.6f);  // 3.5 s in
  EXPECT_FLOAT_EQ((*result.value().segments)[1].end, 3.7f);
  // The language and translate flag travel with every chunk; no padding was asked for.
  for (const auto& o : run->engine.options_seen) {
    EXPECT_EQ(o.language, "ru");
    EXPECT_TRUE(o.translate);
  }
}

TEST(VadChunked, BlockSizesDoNotMoveTheCuts) {
  const auto samples = audio({{0.3f, false}, {1.2f, true}, {0.4f, false}, {2.05f, true}, {0.33f, false}});
  std::vector<size_t> reference;
  for (size_t block : {size_t{1}, size_t{399}, size_t{400}, size_t{80000}, samples.size()}) {
    auto run = make_run();
    ASSERT_TRUE(transcribe_all(*run, samples, block).ok());
    if (reference.empty()) reference = chunk_lengths(run->engine);
    EXPECT_EQ(chunk_lengths(run->engine), reference) << "block " << block;
  }
  // The 80 samples after the last whole frame are finished as a chunk of their own, extended to 1 s.
  EXPECT_EQ(reference, (std::vector<size_t>{19200, 32800, kSecond}));
}

TEST(VadChunked, ShortStretchIsCarriedForwardWithoutThePause) {
  auto run = make_run();
  run->engine.with_segments = true;
  auto result = transcribe_all(*run, audio({{1.0f, false}, {0.5f, true}, {0.5f, false}, {1.0f, true}, {1.0f, false}}));
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(chunk_lengths(run->engine), (std::vector<size_t>{24000}));
  EXPECT_FLOAT_EQ((*result.value().segments)[0].start, 1.1f);  // the start of the first stretch
}

TEST(VadChunked, LeftoversAndSilenceAtFinish) {
  {
    // 1000 samples of silence: two frames and 200 pending samples, which become a chunk at 800.
    auto run = make_run();
    run->engine.with_segments = true;
    auto result = transcribe_all(*run, std::vector<float>(1000, 0.0f));
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(chunk_lengths(run->engine), (std::vector<size_t>{kSecond}));  // extended to the minimum
    EXPECT_FLOAT_EQ((*result.value().segments)[0].start, 0.15f);
  }
  {
    test_support::LogCapture log("sonolith::transcriber::vad_chunked");
    auto run = make_run();
    auto result = transcribe_all(*run, std::vector<float>(kSecond * 3, 0.0f));
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(run->engine.heard.empty());
    EXPECT_EQ(result.value().text, "");
    EXPECT_FALSE(result.value().segments.has_value());
    EXPECT_NE(log.text().find("info session complete: 0 chunks transcribed"), std::string::npos) << log.text();
  }
}

TEST(VadChunked, ForcedCutsAtTheMaximumLength) {
  VadChunkedConfig config;
  config.max_chunk_secs = 1.0f;
  auto run = make_run(config);
  run->engine.with_segments = true;
  auto result = transcribe_all(*run, audio({{2.5f, true}}));
  ASSERT_TRUE(result.ok());
  // Exactly the maximum is cut; the rest is finished as the last chunk.
  EXPECT_EQ(chunk_lengths(run->engine), (std::vector<size_t>{kSecond, kSecond, kSecond}));
  ASSERT_EQ(result.value().segments->size(), 3u);
  EXPECT_FLOAT_EQ((*result.value().segments)[1].start, 1.1f);
  EXPECT_FLOAT_EQ((*result.value().segments)[2].start, 2.1f);
  EXPECT_EQ(run->engine.heard[2][8000 - 1], 0.5f);
  EXPECT_EQ(run->engine.heard[2][8000], 0.0f);  // the last half second, extended with zeros
}

TEST(VadChunked, SmartSplitCutsAfterTheEarliestQuietestFrame) {
  VadChunkedConfig config;
  config.max_chunk_secs = 2.0f;
  config.smart_split_window_secs = 0.5f;
  auto run = make_run(config);
  run->engine.with_segments = true;
  // 2 s of speech with two equally quiet speech frames (first sample set, the rest near zero) at 1.6 s and
  // 1.8 s, and a quieter one at 1.4 s that lies before the window.
  std::vector<float> samples = audio({{0.25f, false}, {2.0f, true}, {1.0f, true}, {0.5f, false}});
  auto quiet = [&](float at_secs, float level) {
    const size_t start = 4000 + static_cast<size_t>(at_secs * kSecond);
    for (size_t i = 1; i < kFrame; ++i) samples[start + i] = level;
  };
  quiet(1.4f, 0.0f);
  quiet(1.6f, 0.01f);
  quiet(1.8f, 0.01f);
  auto result = transcribe_all(*run, samples);
  ASSERT_TRUE(result.ok());
  const size_t cut = static_cast<size_t>(1.6f * kSecond) + kFrame;
  EXPECT_EQ(chunk_lengths(run->engine), (std::vector<size_t>{cut, 3 * kSecond - cut}));
  // The rest starts at the old start plus the cut.
  EXPECT_FLOAT_EQ((*result.value().segments)[1].start, 0.25f + static_cast<float>(cut) / kSecond + 0.1f);
}

TEST(VadChunked, PaddingCountsTowardTheMinimumLength) {
  VadChunkedConfig config;
  config.padding_secs = 0.1f;
  auto run = make_run(config);
  ASSERT_TRUE(transcribe_all(*run, audio({{0.5f, true}})).ok());
  // 0.5 s extended to 1 s minus 2 x 100 ms, then 100 ms of silence on each side by the engine call.
  ASSERT_EQ(chunk_lengths(run->engine), (std::vector<size_t>{kSecond}));
  EXPECT_EQ(run->engine.options_seen[0].leading_silence_ms, 100u);
  EXPECT_EQ(run->engine.options_seen[0].trailing_silence_ms, 100u);
  EXPECT_EQ(run->engine.heard[0][1599], 0.0f);
  EXPECT_EQ(run->engine.heard[0][1600], 0.5f);
}

TEST(VadChunked, EmptyChunkTextsLeaveNoDoubledSeparators) {
  VadChunkedConfig config;
  config.separator = " | ";
  auto run = make_run(config);
  run->engine.texts = {"  one ", " ", "", "\ttwo\n"};
  auto result = transcribe_all(
      *run,
      audio({{1.0f, true}, {0.2f, false}, {1.0f, true}, {0.2f, false}, {1.0f, true}, {0.2f, false}, {1.0f, true}}));
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(run->engine.heard.size(), 4u);
  EXPECT_EQ(result.value().text, "one | two");
  EXPECT_FALSE(result.value().segments.has_value());
}

TEST(VadChunked, FailuresAndTheNextRecording) {
  auto run = make_run();
  run->vad->fail_at = 200;  // 5 s in
  const auto speech = audio({{1.5f, true}, {0.5f, false}, {5.0f, true}});
  auto fed = run->transcriber->feed(run->engine, speech);
  ASSERT_FALSE(fed.ok());
  EXPECT_EQ(fed.error(), "inference error: detector broke");
  // The chunk completed before the failure is still joined.
  run->vad->fail_at.reset();
  auto finished = run->transcriber->finish(run->engine);
  ASSERT_TRUE(finished.ok());
  EXPECT_EQ(finished.value().text, "chunk0 chunk1");
  EXPECT_EQ(run->vad->resets, 1u);

  // An engine failure in finish discards everything; the next recording starts from sample 0 and chunk 0.
  ASSERT_TRUE(run->transcriber->feed(run->engine, audio({{1.0f, true}})).ok());
  run->engine.fail = true;
  auto failed = run->transcriber->finish(run->engine);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "inference error: engine broke");
  EXPECT_EQ(run->vad->resets, 2u);
  run->engine.fail = false;
  run->engine.heard.clear();
  run->engine.with_segments = true;
  test_support::LogCapture log("sonolith::transcriber::vad_chunked");
  auto next = transcribe_all(*run, audio({{0.5f, false}, {1.0f, true}}));
  ASSERT_TRUE(next.ok());
  EXPECT_FLOAT_EQ((*next.value().segments)[0].start, 0.6f);
  EXPECT_NE(log.text().find("info chunk 0: start=0.50s duration=1.00s samples=16000 padding=0ms"), std::string::npos)
      << log.text();
}

TEST(VadChunked, DetectorWithoutFramesIsRefused) {
  auto run = make_run({}, 0);
  auto fed = run->transcriber->feed(run->engine, audio({{1.0f, true}}));
  ASSERT_FALSE(fed.ok());
  EXPECT_EQ(sonolith::error_kind(fed.failure()), sonolith::ErrorKind::Config);
}

// A detector answering a fixed script of decisions.
class ScriptedVad : public ChunkingVad {
 public:
  explicit ScriptedVad(std::string script) : script_(std::move(script)) {}
  size_t frame_size() const override { return 2; }
  Result<bool> push_frame(std::span<const float>) override { return script_[at_++ % script_.size()] == 'S'; }
  std::vector<float> take_prefill() override { return {}; }
  void reset() override { at_ = 0; }

 private:
  std::string script_;
  size_t at_ = 0;
};

TEST(DebouncedVad, OnsetHangoverAndPrefill) {
  // Frame i holds {i, i}. Inner decisions: one lone speech frame, then speech from frame 5 to 7, then silence.
  const std::string inner = "__S__SSS" + std::string(20, '_');
  sonolith::DebouncedVad vad(std::make_unique<ScriptedVad>(inner), 2, 15, 3);
  std::string smoothed;
  std::vector<float> prefill;
  for (size_t i = 0; i < inner.size(); ++i) {
    const float frame[] = {static_cast<float>(i), static_cast<float>(i)};
    auto speech = vad.push_frame(frame);
    ASSERT_TRUE(speech.ok());
    smoothed += speech.value() ? 'S' : '_';
    if (i == 6) prefill = vad.take_prefill();
    if (i == 7) {
      EXPECT_TRUE(vad.take_prefill().empty()) << "once per start";
    }
  }
  // The lone frame never starts speech; the second speech frame does; 15 frames of hangover follow the last.
  EXPECT_EQ(smoothed, "______S" + std::string(1 + 15, 'S') + std::string(5, '_'));
  // Up to 3 frames before the current one, the first speech frame among them.
  EXPECT_EQ(prefill, (std::vector<float>{3, 3, 4, 4, 5, 5}));

  vad.reset();
  const float frame[] = {0, 0};
  EXPECT_FALSE(vad.push_frame(frame).value());
  EXPECT_TRUE(vad.take_prefill().empty());
}

TEST(DebouncedVad, PrefillMovesTheChunkStartBackButNotBelowZero) {
  for (const auto& [lead_frames, expected_start] : {std::pair{size_t{1}, 0.0f}, {size_t{40}, 0.65f}}) {
    // Speech after `lead_frames` silent frames of 400 samples; prefill of up to 15 frames, onset 2.
    auto fake = std::make_unique<FakeVad>();
    auto vad = std::make_unique<sonolith::DebouncedVad>(std::move(fake), 2, 15, 15);
    VadChunkedTranscriber transcriber(std::move(vad), {}, {});
    FakeEngine engine;
    engine.with_segments = true;
    std::vector<float> samples(lead_frames * kFrame, 0.0f);
    samples.resize(samples.size() + 2 * kSecond, 0.5f);
    samples.resize(samples.size() + kSecond, 0.0f);
    ASSERT_TRUE(transcriber.feed(engine, samples).ok());
    auto result = transcriber.finish(engine);
    ASSERT_TRUE(result.ok());
    ASSERT_EQ(engine.heard.size(), 1u);
    // The chunk holds the prefill (silence) in front of the speech, and the hangover after it.
    const size_t prefill = std::min<size_t>(lead_frames + 1, 15) * kFrame;
    EXPECT_EQ(engine.heard[0].size(), prefill + 2 * kSecond - kFrame + 15 * kFrame) << lead_frames;
    EXPECT_NEAR((*result.value().segments)[0].start, expected_start + 0.1f, 1e-6) << lead_frames;
  }
}

}  // namespace
