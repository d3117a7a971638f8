// The engine interface's provided operations and the WAV reader.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <filesystem>

#include "speech/speech_model.h"
#include "speech/wav_input.h"

namespace fs = std::filesystem;
using namespace sonolith;

namespace {

// Returns the samples it got and one segment per call: 0.3 s to 1.2 s.
class RecordingModel : public SpeechModel {
 public:
  explicit RecordingModel(bool with_segments) : with_segments_(with_segments) {}
  ModelCapabilities capabilities() const override { return {"Fake", "fake", {"ru"}, 16000}; }
  Result<TranscriptionResult> transcribe(std::span<const float> samples, const TranscribeOptions&) override {
    // A copy, because a padded buffer may not outlive the call; the pointer below is kept only to
    // compare addresses.
    seen.assign(samples.begin(), samples.end());
    seen_data = samples.data();
    TranscriptionResult r;
    r.text = "text";
    if (with_segments_) r.segments = std::vector<TranscriptionSegment>{{" a", 0.3f, 1.2f}};
    return r;
  }
  std::vector<float> seen;
  // Stays null until transcribe runs, which lets a test prove that the engine was not reached.
  const float* seen_data = nullptr;

 private:
  bool with_segments_;
};

TEST(TranscribePadded, SilencesAndSegmentShift) {
  const std::vector<float> audio(100, 0.5f);
  struct Case {
    std::optional<uint32_t> lead, trail;
    size_t zeros_before, zeros_after;
    float start, end;
  };
  // Silence counts 16 samples per millisecond, so 500 ms gives 8000 zeros. Leading silence is
  // taken off the segment times again: 0.3 s - 0.5 s would be negative and is held at 0, while the
  // end becomes 0.7 s. Trailing silence leaves the times alone, and a length of 0 acts like none
  // given.
  const Case cases[] = {
      {std::nullopt, std::nullopt, 0, 0, 0.3f, 1.2f},  {0, 0, 0, 0, 0.3f, 1.2f},
      {500, std::nullopt, 8000, 0, 0.0f, 1.2f - 0.5f}, {std::nullopt, 250, 0, 4000, 0.3f, 1.2f},
      {100, 10, 1600, 160, 0.3f - 0.1f, 1.2f - 0.1f},
  };
  for (const auto& c : cases) {
    RecordingModel model(true);
    TranscribeOptions o;
    o.leading_silence_ms = c.lead;
    o.trailing_silence_ms = c.trail;
    auto r = model.transcribe_padded(audio, o);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(model.seen.size(), c.zeros_before + audio.size() + c.zeros_after);
    for (size_t i = 0; i < c.zeros_before; ++i) ASSERT_EQ(model.seen[i], 0.0f);
    EXPECT_EQ(model.seen[c.zeros_before], 0.5f);
    for (size_t i = 0; i < c.zeros_after; ++i) ASSERT_EQ(model.seen[model.seen.size() - 1 - i], 0.0f);
    // Without padding the engine must receive the caller's own buffer, not a copy of it.
    if (c.zeros_before == 0 && c.zeros_after == 0) {
      EXPECT_EQ(model.seen_data, audio.data());
    }
    EXPECT_FLOAT_EQ((*r.value().segments)[0].start, c.start);
    EXPECT_FLOAT_EQ((*r.value().segments)[0].end, c.end);
  }
  // An engine that returns no segments gives the time shift nothing to work on; the result must
  // keep them absent rather than turn them into an empty list.
  RecordingModel plain(false);
  TranscribeOptions o;
  o.leading_silence_ms = 500;
  auto r = plain.transcribe_padded(audio, o);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r.value().segments.has_value());
  // RecordingModel overrides neither flag, so these are the interface's defaults.
  EXPECT_FALSE(plain.capability_flag_1());
  EXPECT_FALSE(plain.capability_flag_2());
}

// 3 ms make 48 zeros, so index 47 is the last zero and the two samples follow, 50 in all.
TEST(PadLeadingSilence, PutsSixteenZerosPerMillisecond) {
  const auto out = pad_leading_silence(std::vector<float>{1.0f, 2.0f}, 3);
  ASSERT_EQ(out.size(), 50u);
  EXPECT_EQ(out[47], 0.0f);
  EXPECT_EQ(out[48], 1.0f);
}

// The process id in the directory name keeps test processes running at the same time apart. The
// directory is made and removed around each test, so no file carries over from one test to the
// next.
class WavFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("sonolith-wav-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // libsndfile converts the shorts to the requested format. It counts items over all channels, so
  // the number of samples must be a multiple of the channel count: 8 samples in stereo are 4
  // frames.
  fs::path write(const std::string& name, int channels, int rate, int format, const std::vector<short>& samples,
                 int container = SF_FORMAT_WAV) {
    const fs::path path = dir_ / name;
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = rate;
    info.format = container | format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    // An ASSERT macro returns void and would not compile in a function that returns a path.
    EXPECT_NE(f, nullptr);
    if (!samples.empty()) sf_write_short(f, samples.data(), static_cast<sf_count_t>(samples.size()));
    // Closing completes the header and flushes the data, so it must come before the reader opens
    // the path.
    sf_close(f);
    return path;
  }
  fs::path dir_;
};

TEST_F(WavFiles, ReadsMono16kInt16) {
  // Samples are divided by 32767, so the largest positive value is exactly 1.0 and -32768 falls
  // slightly below -1. A file with a header and no samples is a success with an empty result, not
  // an error.
  auto r = read_wav_samples(write("ok.wav", 1, 16000, SF_FORMAT_PCM_16, {0, 32767, -32768, 16384}));
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r.value().size(), 4u);
  EXPECT_EQ(r.value()[1], 1.0f);
  EXPECT_FLOAT_EQ(r.value()[2], -32768.0f / 32767.0f);
  auto empty = read_wav_samples(write("empty.wav", 1, 16000, SF_FORMAT_PCM_16, {}));
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty.value().empty());
}

TEST_F(WavFiles, RefusesOtherFormatsInOrder) {
  struct Case {
    int channels, rate, format;
    const char* message;
  };
  // The first row is wrong in channels, rate and bit depth, yet only the channels are reported,
  // which fixes that check as the first. Each later row breaks just one rule; float samples are
  // refused by their 32 bits.
  const Case cases[] = {
      {2, 44100, SF_FORMAT_PCM_24, "audio error: Expected 1 channels, found 2"},
      {1, 8000, SF_FORMAT_PCM_16, "audio error: Expected 16000 Hz sample rate, found 8000 Hz"},
      {1, 16000, SF_FORMAT_FLOAT, "audio error: Expected 16 bits per sample, found 32"},
      {1, 16000, SF_FORMAT_PCM_24, "audio error: Expected 16 bits per sample, found 24"},
  };
  for (const auto& c : cases) {
    auto r = read_wav_samples(write("bad.wav", c.channels, c.rate, c.format, std::vector<short>(8, 1)));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.message);
  }
}

// The second case holds FLAC data under a .wav name, so the container must be judged by the
// content and not by the extension.
TEST_F(WavFiles, RefusesOtherContainersEvenWithAWavName) {
  struct Case {
    const char* name;
    int container;
    const char* message;
  };
  const Case cases[] = {
      {"take.flac", SF_FORMAT_FLAC, "audio error: Expected a WAV file, found FLAC (Free Lossless Audio Codec)"},
      {"take.wav", SF_FORMAT_FLAC, "audio error: Expected a WAV file, found FLAC (Free Lossless Audio Codec)"},
      {"take.aiff", SF_FORMAT_AIFF, "audio error: Expected a WAV file, found AIFF (Apple/SGI)"},
  };
  for (const auto& c : cases) {
    // Otherwise exactly what the reader takes: 16 kHz mono 16-bit integers.
    auto r = read_wav_samples(write(c.name, 1, 16000, SF_FORMAT_PCM_16, std::vector<short>(8, 1), c.container));
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), c.message);
  }
  // The extensible WAV layout is still WAV.
  auto extensible = read_wav_samples(write("take-ex.wav", 1, 16000, SF_FORMAT_PCM_16, {1, 2}, SF_FORMAT_WAVEX));
  // libsndfile reports this layout under its own container code, so a comparison with
  // SF_FORMAT_WAV alone would refuse it.
  ASSERT_TRUE(extensible.ok()) << extensible.error();
  EXPECT_EQ(extensible.value().size(), 2u);
}

TEST_F(WavFiles, MissingFileAndEngineIsNotCalled) {
  const auto path = dir_ / "missing.wav";
  auto r = read_wav_samples(path);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(sonolith::error_kind(r.failure()), sonolith::ErrorKind::Audio);
  // rfind with position 0 matches only at the start, so this checks the prefix and leaves open the
  // reason after it, whose wording comes from outside this code.
  EXPECT_EQ(r.error().rfind("audio error: failed to open " + path.string() + ": ", 0), 0u);
  RecordingModel model(true);
  EXPECT_FALSE(model.transcribe_wav_file(path, {}).ok());
  EXPECT_EQ(model.seen_data, nullptr);
}

// Most kinds put a fixed prefix before the detail, and callers see that text, as the WAV tests
// above do with "audio error: ". The io and other kinds pass their message through without one.
TEST(EngineErrors, Texts) {
  EXPECT_EQ(EngineError::model_not_found("/m").message, "model not found: /m");
  EXPECT_EQ(EngineError::inference("x").message, "inference error: x");
  EXPECT_EQ(EngineError::audio("x").message, "audio error: x");
  EXPECT_EQ(EngineError::config("x").message, "config error: x");
  // Compared with the standard library's own text, since that wording differs between platforms.
  EXPECT_EQ(EngineError::io(std::make_error_code(std::errc::permission_denied)).message,
            std::make_error_code(std::errc::permission_denied).message());
  EXPECT_EQ(EngineError::other("plain").message, "plain");
}

}  // namespace
