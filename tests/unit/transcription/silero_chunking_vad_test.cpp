// The Silero detector of the chunked transcriber, on the shipped model and spoken English.
#include "managers/transcription/silero_chunking_vad.h"

#include <gtest/gtest.h>

#include <fstream>

#include "speech/chunking/vad_chunked_transcriber.h"
#include "speech/wav_input.h"
#include "test_support/temp_dir.h"
#include "unit/audio_toolkit/speech_fixture.h"

namespace velmar::transcription {
namespace {

// Keeps the chunks it is given and answers each with its length.
class ChunkRecorder : public sonolith::SpeechModel {
 public:
  sonolith::ModelCapabilities capabilities() const override { return {"recorder", "recorder", {}, 16000}; }
  sonolith::Result<sonolith::TranscriptionResult> transcribe(std::span<const float> samples,
                                                             const sonolith::TranscribeOptions&) override {
    lengths.push_back(samples.size());
    // The text is the same word for each chunk and the length goes into the list. The joined
    // result then shows how many chunks were transcribed, and the list shows how long they were.
    return sonolith::TranscriptionResult{"chunk", std::nullopt};
  }
  std::vector<size_t> lengths;
};

// The two failures differ in form: a missing file is named with its path, while a file that is no
// network gives an Inference error with the library's text after a fixed prefix.
TEST(SileroChunkingVad, UnloadableModels) {
  test_support::TempDir dir;
  auto missing = create_chunking_vad(dir.path() / "none.onnx");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "model not found: " + (dir.path() / "none.onnx").string());

  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // detector opens the file.
  std::ofstream(dir.path() / "broken.onnx") << "no network";
  auto broken = create_chunking_vad(dir.path() / "broken.onnx");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(sonolith::error_kind(broken.failure()), sonolith::ErrorKind::Inference);
  EXPECT_TRUE(broken.error().starts_with("inference error: failed to load Silero VAD: ")) << broken.error();
}

class SileroChunkingModelTest : public testing::Test {
 protected:
  // A skip in SetUp keeps the test body from running, so the tests can dereference path_ without
  // checking it.
  void SetUp() override {
    path_ = velmar::test::vad_model_path();
    if (!path_) GTEST_SKIP() << "voice-activity model missing: run scripts/bootstrap";
  }
  std::optional<std::filesystem::path> path_;
};

TEST_F(SileroChunkingModelTest, FramesMustBe480Samples) {
  auto vad = create_chunking_vad(*path_);
  ASSERT_TRUE(vad.ok()) << vad.error();
  EXPECT_EQ(vad.value()->frame_size(), 480u);
  // Well below the frame size, one sample below it, and above it. A frame of 480 samples is 30 ms
  // at 16 kHz, and other sizes are refused, not padded or cut.
  for (size_t n : {100u, 479u, 512u}) {
    auto pushed = vad.value()->push_frame(std::vector<float>(n, 0.0f));
    ASSERT_FALSE(pushed.ok());
    EXPECT_EQ(pushed.error(), "audio error: expected 480 samples, got " + std::to_string(n));
  }
}

TEST_F(SileroChunkingModelTest, TwoUtterancesBecomeTwoChunks) {
  velmar::test::ScratchDir dir;
  const auto first = dir.path() / "first.wav", second = dir.path() / "second.wav";
  // make_speech_wav returns a reason when it fails and nothing when it succeeds. If the first file
  // cannot be made the test is skipped; once that has worked, a failure for the second is a real
  // one, hence the ASSERT_FALSE.
  if (auto why = velmar::test::make_speech_wav(first, "the quick brown fox jumps over the lazy dog", 16000, 1.0)) {
    GTEST_SKIP() << *why;
  }
  ASSERT_FALSE(velmar::test::make_speech_wav(second, "pack my box with five dozen liquor jugs", 16000, 1.0));
  auto a = sonolith::read_wav_samples(first);
  auto b = sonolith::read_wav_samples(second);
  ASSERT_TRUE(a.ok() && b.ok());
  std::vector<float> recording = a.value();
  recording.insert(recording.end(), b.value().begin(), b.value().end());

  auto vad = create_chunking_vad(*path_);
  ASSERT_TRUE(vad.ok()) << vad.error();
  sonolith::VadChunkedConfig config;
  config.smart_split_window_secs = 3.0f;
  config.max_chunk_secs = 45.0f;
  // The transcriber takes over the detector, so vad must not be used after this line.
  sonolith::VadChunkedTranscriber transcriber(std::move(vad).value(), config, {});
  ChunkRecorder engine;
  // Blocks of 80,000 samples, as the transcription manager feeds them.
  for (size_t at = 0; at < recording.size(); at += 80000) {
    // The last block is shorter when the length is no multiple of 80,000. A full block is 166
    // frames of 480 samples and 320 samples more, so block borders do not fall on frame borders.
    const size_t n = std::min<size_t>(80000, recording.size() - at);
    ASSERT_TRUE(transcriber.feed(engine, std::span(recording).subspan(at, n)).ok());
  }
  // Hands over what is still buffered. Without it, speech or silence after the last cut would not
  // reach the engine.
  auto result = transcriber.finish(engine);
  ASSERT_TRUE(result.ok()) << result.error();
  // Each utterance is one chunk (with the lead-in and hangover), well short of its padded file; the digital
  // silence left after the last whole frame is finished as a chunk of its own.
  ASSERT_GE(engine.lengths.size(), 2u);
  EXPECT_LE(engine.lengths.size(), 3u);
  for (size_t i = 0; i < 2; ++i) {
    const size_t file = (i == 0 ? a : b).value().size();
    // 16,000 samples are one second, so a chunk must last longer than a second and be more than a
    // second shorter than its file.
    EXPECT_GT(engine.lengths[i], 16000u) << i;
    EXPECT_LT(engine.lengths[i], file - 16000) << i;
  }
  // Tests the beginning only, because a third chunk may add another word.
  EXPECT_TRUE(result.value().text.starts_with("chunk chunk")) << result.value().text;
}

}  // namespace
}  // namespace velmar::transcription
