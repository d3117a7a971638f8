// Loading Whisper model files and running the whole engine on small synthetic models.

#include <gtest/gtest.h>

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "speech/accelerator.h"
#include "speech/gpu_devices.h"
#include "speech/whisper/decoding.h"
#include "speech/whisper/mel.h"
#include "speech/whisper/model.h"
#include "speech/whisper/network.h"
#include "speech/whisper_engine.h"
#include "test_support/log_capture.h"
#include "unit/speech/ggml_test_model.h"

namespace fs = std::filesystem;
using namespace sonolith;
using sonolith::testing::make_test_model;
using sonolith::testing::TestModelFile;
using sonolith::testing::write_file;

namespace {

class TempDir {
 public:
  TempDir() {
    path_ = fs::temp_directory_path() / ("sonolith-test-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

WhisperLoadParams cpu() {
  WhisperLoadParams p;
  p.use_gpu = false;
  return p;
}

TEST(WhisperLoad, MissingFileIsModelNotFound) {
  auto r = WhisperEngine::load_with_params("/nonexistent/ggml-model.bin", cpu());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(sonolith::error_kind(r.failure()), sonolith::ErrorKind::ModelNotFound);
  EXPECT_EQ(r.error(), "model not found: /nonexistent/ggml-model.bin");
}

// Byte offsets of header fields.
constexpr size_t kAudioStateOffset = 12;
constexpr size_t kTextStateOffset = 28;

void set_i32(std::vector<uint8_t>& bytes, size_t offset, int32_t value) {
  std::memcpy(bytes.data() + offset, &value, sizeof value);
}

struct Corruption {
  const char* name;
  std::function<std::vector<uint8_t>(TestModelFile)> make;
  const char* expected;  // part of the error text
};

std::vector<Corruption> corruptions() {
  return {
      {"bad_magic",
       [](TestModelFile f) {
         auto b = f.bytes();
         b[0] ^= 0xff;
         return b;
       },
       "bad magic"},
      {"empty", [](TestModelFile) { return std::vector<uint8_t>{}; }, "truncated header"},
      {"truncated_header",
       [](TestModelFile f) {
         auto b = f.bytes();
         b.resize(30);
         return b;
       },
       "truncated header"},
      {"truncated_vocabulary",
       [](TestModelFile f) {
         auto b = f.header;
         b.resize(b.size() - 3);
         return b;
       },
       "truncated vocabulary"},
      {"truncated_tensor_data",
       [](TestModelFile f) {
         auto b = f.bytes();
         b.resize(b.size() - 5);
         return b;
       },
       "truncated data of tensor 'decoder.ln.bias'"},
      {"unknown_tensor",
       [](TestModelFile f) {
         f.tensors[3].name = "encoder.mystery";
         return f.bytes();
       },
       "unknown tensor 'encoder.mystery'"},
      {"unknown_type",
       [](TestModelFile f) {
         f.tensors[5].type = 13;
         return f.bytes();
       },
       "unknown type 13"},
      {"wrong_size",
       [](TestModelFile f) {
         f.tensors.back().ne[0] = 7;
         f.tensors.back().data.resize(28);
         return f.bytes();
       },
       "tensor 'decoder.ln.bias' has the wrong size [7], expected [8]"},
      {"missing_tensor",
       [](TestModelFile f) {
         f.tensors.pop_back();
         return f.bytes();
       },
       "missing tensor 'decoder.ln.bias'"},
      {"bad_vocab_size",
       [](TestModelFile f) {
         f.header[4] = 7;
         return f.bytes();
       },
       "unsupported vocabulary size"},
      // A small file whose header declares state 8192: its token embedding alone would take 1.7 GB.
      {"header_larger_than_file",
       [](TestModelFile f) {
         set_i32(f.header, kAudioStateOffset, 8192);
         set_i32(f.header, kTextStateOffset, 8192);
         f.tensors = {{"decoder.token_embedding.weight", 0, {8192, 51865}, std::vector<uint8_t>(64 * 1024)}};
         return f.bytes();
       },
       "the header declares tensors of at least"},
      {"tensor_larger_than_file",
       [](TestModelFile f) {
         auto embedding = std::find_if(f.tensors.begin(), f.tensors.end(),
                                       [](const auto& t) { return t.name == "decoder.token_embedding.weight"; });
         embedding->data.resize(embedding->data.size() / 2);
         return f.bytes();
       },
       "truncated data of tensor 'decoder.token_embedding.weight': 1659680 bytes declared"},
  };
}

class WhisperLoadErrors : public ::testing::TestWithParam<Corruption> {};

TEST_P(WhisperLoadErrors, AreInferenceErrorsNamingTheFault) {
  TempDir dir;
  const auto path = dir.path() / "model.bin";
  write_file(path, GetParam().make(make_test_model()));
  auto r = WhisperEngine::load_with_params(path, cpu());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(sonolith::error_kind(r.failure()), sonolith::ErrorKind::Inference);
  const std::string msg = r.error();
  EXPECT_EQ(msg.rfind("inference error: Failed to create a new whisper context.", 0), 0u) << msg;
  EXPECT_NE(msg.find(GetParam().expected), std::string::npos) << msg;
}

INSTANTIATE_TEST_SUITE_P(Files, WhisperLoadErrors, ::testing::ValuesIn(corruptions()),
                         [](const auto& p) { return std::string(p.param.name); });

std::vector<float> tone(double seconds) {
  std::vector<float> s(static_cast<size_t>(seconds * 16000));
  for (size_t i = 0; i < s.size(); ++i) s[i] = 0.3f * static_cast<float>(std::sin(i * 0.07) * std::sin(i * 0.0011));
  return s;
}

struct EngineCase {
  const char* name;
  int32_t tensor_type;
  int32_t n_state;
  int32_t n_vocab;
};

class WhisperEngineRun : public ::testing::TestWithParam<EngineCase> {};

TEST_P(WhisperEngineRun, TranscribesIntoOrderedSegments) {
  const auto& c = GetParam();
  TempDir dir;
  const auto path = dir.path() / "model.bin";
  sonolith::testing::TestModelSpec spec;
  spec.tensor_type = c.tensor_type;
  spec.n_state = c.n_state;
  spec.n_vocab = c.n_vocab;
  write_file(path, make_test_model(spec).bytes());
  auto engine = WhisperEngine::load_with_params(path, cpu());
  ASSERT_TRUE(engine.ok()) << engine.error();
  EXPECT_EQ(engine.value().is_multilingual(), c.n_vocab >= 51865);

  WhisperParams params;
  params.language = "en";
  params.n_threads = 1;
  params.initial_prompt = " hello world";
  params.suppress_nst = true;
  auto r = engine.value().transcribe(tone(2.5), params);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(r.value().segments.has_value());
  std::string joined;
  float last_end = 0.0f;
  for (const auto& s : *r.value().segments) {
    EXPECT_LE(s.start, s.end);
    EXPECT_GE(s.start, last_end - 1e-6f);
    last_end = s.end;
    joined += s.text;
  }
  const auto first = joined.find_first_not_of(" \t\n");
  EXPECT_EQ(r.value().text,
            first == std::string::npos ? "" : joined.substr(first, joined.find_last_not_of(" \t\n") - first + 1));

  // The state is reused: a second call works the same way.
  auto again = engine.value().transcribe(tone(2.5), params);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value().text, r.value().text);
}

INSTANTIATE_TEST_SUITE_P(Models, WhisperEngineRun,
                         ::testing::Values(EngineCase{"f32_multilingual", 0, 8, 51865},
                                           EngineCase{"f16_large_v3_vocabulary", 1, 8, 51866},
                                           EngineCase{"q8_0_english_only", 8, 32, 51864}),
                         [](const auto& p) { return std::string(p.param.name); });

class WhisperEngineInput : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.path() / "model.bin";
    write_file(path_, make_test_model().bytes());
    auto r = WhisperEngine::load_with_params(path_, cpu());
    ASSERT_TRUE(r.ok()) << r.error();
    engine_ = std::make_unique<WhisperEngine>(std::move(r).value());
  }
  TempDir dir_;
  fs::path path_;
  std::unique_ptr<WhisperEngine> engine_;
};

TEST_F(WhisperEngineInput, EmptyInputIsAnError) {
  auto r = engine_->transcribe({}, WhisperParams{});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "inference error: Input sample buffer was empty.");
}

TEST_F(WhisperEngineInput, UnknownLanguageIsAnError) {
  WhisperParams p;
  p.language = "xx";
  auto r = engine_->transcribe(tone(1.5), p);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(sonolith::error_kind(r.failure()), sonolith::ErrorKind::Inference);
}

// Half a second is transcribed like any longer recording (the untrained test model hears words in it).
TEST_F(WhisperEngineInput, HalfASecondIsTranscribed) {
  WhisperParams p;
  p.n_threads = 1;
  auto r = engine_->transcribe(tone(0.5), p);
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r.value().segments.has_value());
  EXPECT_FALSE(r.value().segments->empty());
  EXPECT_FALSE(r.value().text.empty());
}

// Log lines reach only the capture while it lives (the tests' default logger writes to stdout).
class QuietDefaultLogger {
 public:
  QuietDefaultLogger() : saved_(spdlog::default_logger()) {
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("quiet"));
    base::log::refresh_targets();
  }
  ~QuietDefaultLogger() {
    spdlog::set_default_logger(saved_);
    base::log::refresh_targets();
  }

 private:
  std::shared_ptr<spdlog::logger> saved_;
};

// The console flags give log lines; the engine writes nothing to stdout.
TEST_F(WhisperEngineInput, PrintingFlagsLogInsteadOfWritingToStdout) {
  WhisperParams p;
  p.n_threads = 1;
  p.print_realtime = true;
  p.print_timestamps = true;
  p.print_progress = true;
  QuietDefaultLogger quiet;
  test_support::LogCapture log("sonolith::whisper_cpp");
  ::testing::internal::CaptureStdout();
  auto r = engine_->transcribe(tone(0.5), p);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ASSERT_TRUE(r.ok());
  ASSERT_FALSE(r.value().segments->empty());
  const std::string lines = log.text();
  EXPECT_NE(lines.find("info [00:00:"), std::string::npos) << lines;
  EXPECT_NE(lines.find("]  " + r.value().segments->front().text + "\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("info progress = 100%"), std::string::npos) << lines;
}

TEST_F(WhisperEngineInput, LoadUsesTheProcessWideAccelerator) {
  set_whisper_accelerator(WhisperAccelerator::Cpu);
  set_whisper_gpu_device(5);
  auto r = WhisperEngine::load(path_);
  EXPECT_TRUE(r.ok());
  set_whisper_accelerator(WhisperAccelerator::Gpu);
  auto g = WhisperEngine::load(path_);  // no GPU here: the CPU runs it
  EXPECT_TRUE(g.ok());
  set_whisper_accelerator(WhisperAccelerator::Auto);
  set_whisper_gpu_device(-1);
}

// ---- threads ----------------------------------------------------------------------------------

void expect_same(const TranscriptionResult& got, const TranscriptionResult& want) {
  EXPECT_EQ(got.text, want.text);
  ASSERT_EQ(got.segments->size(), want.segments->size());
  for (size_t i = 0; i < got.segments->size(); ++i) {
    EXPECT_EQ((*got.segments)[i].text, (*want.segments)[i].text);
    EXPECT_EQ((*got.segments)[i].start, (*want.segments)[i].start);
    EXPECT_EQ((*got.segments)[i].end, (*want.segments)[i].end);
  }
}

class WhisperThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    // State 32: the encoder's products are large enough to be split across threads.
    sonolith::testing::TestModelSpec spec;
    spec.n_state = 32;
    spec.tensor_type = 8;
    spec.n_vocab = 51864;
    path_ = dir_.path() / "model.bin";
    write_file(path_, make_test_model(spec).bytes());
  }
  WhisperEngine load() {
    auto r = WhisperEngine::load_with_params(path_, cpu());
    EXPECT_TRUE(r.ok()) << r.error();
    return std::move(r).value();
  }
  static WhisperParams threads(int n) {
    WhisperParams p;
    p.language = "en";
    p.n_threads = n;
    return p;
  }
  TempDir dir_;
  fs::path path_;
};

using Transcription = std::function<Result<TranscriptionResult>()>;

// Runs a and b alone, then three times side by side, and expects the same results every time.
void expect_side_by_side_as_alone(const Transcription& a, const Transcription& b) {
  const auto alone_a = a();
  const auto alone_b = b();
  ASSERT_TRUE(alone_a.ok() && alone_b.ok());
  for (int round = 0; round < 3; ++round) {
    std::optional<Result<TranscriptionResult>> got_a, got_b;
    std::thread first([&] { got_a = a(); });
    std::thread second([&] { got_b = b(); });
    first.join();
    second.join();
    ASSERT_TRUE(got_a->ok() && got_b->ok());
    expect_same(got_a->value(), alone_a.value());
    expect_same(got_b->value(), alone_b.value());
  }
}

// Two engines with different thread counts, working at the same time, give what each gives alone.
TEST_F(WhisperThreads, EnginesSideBySideGiveWhatTheyGiveAlone) {
  WhisperEngine one = load(), four = load();
  const auto audio = tone(2.5);
  expect_side_by_side_as_alone([&] { return one.transcribe(audio, threads(1)); },
                               [&] { return four.transcribe(audio, threads(4)); });
}

// States made from one loaded model share its weights only: two of them transcribing at the same time
// give what each gives alone.
TEST_F(WhisperThreads, StatesOfOneModelSideBySideGiveWhatTheyGiveAlone) {
  auto context = WhisperContext::load(path_, cpu());
  ASSERT_TRUE(context.ok()) << context.error();
  WhisperState first = context.value()->make_state(), second = context.value()->make_state();
  const auto short_audio = tone(2.5), long_audio = tone(4.0);
  expect_side_by_side_as_alone([&] { return first.transcribe(short_audio, threads(2)); },
                               [&] { return second.transcribe(long_audio, threads(1)); });
}

// The caller sees the percent done rise to 100, and a stop asked for ends the call at the next poll.
TEST_F(WhisperThreads, ProgressEndsAt100AndAbortEndsTheCall) {
  WhisperEngine engine = load();
  std::vector<int> seen;
  WhisperParams p = threads(1);
  p.progress_callback = [&](int percent) { seen.push_back(percent); };
  ASSERT_TRUE(engine.transcribe(tone(2.5), p).ok());
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << "each value once";
  EXPECT_EQ(seen.back(), 100);

  for (const int polls_before_stop : {0, 1, 3}) {
    int polls = 0;
    seen.clear();
    p.abort_callback = [&] { return polls++ >= polls_before_stop; };
    auto r = engine.transcribe(tone(2.5), p);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(error_kind(r.failure()), ErrorKind::Cancelled);
    EXPECT_EQ(r.error(), "Cancelled");
    EXPECT_EQ(polls, polls_before_stop + 1) << "not polled again after the stop";
    EXPECT_TRUE(std::find(seen.begin(), seen.end(), 100) == seen.end());
  }
  // The state works on after a cancelled call.
  p.abort_callback = nullptr;
  EXPECT_TRUE(engine.transcribe(tone(2.5), p).ok());
}

// A call's thread count stays the engine's own: OpenBLAS's process-wide setting, which other code in
// the process may have chosen, is left as it is.
TEST_F(WhisperThreads, TranscribingLeavesTheBlasThreadSettingAlone) {
  WhisperEngine engine = load();
  openblas_set_num_threads(3);
  EXPECT_TRUE(engine.transcribe(tone(1.5), threads(2)).ok());
  EXPECT_EQ(openblas_get_num_threads(), 3);
  openblas_set_num_threads(1);
}

// The encoder's activations live for one window: an engine kept loaded between recordings holds
// none. A second window's decoders start on fresh caches and compute what the first window's did.
TEST_F(WhisperThreads, EncoderScratchLivesForOneWindow) {
  whisper::ThreadPool loader(2);
  auto model = whisper::load_model(path_, loader);
  ASSERT_TRUE(model.ok());
  whisper::CpuNetwork net(model.value(), 3, true);
  net.set_threads(2);
  net.set_mel(whisper::log_mel_spectrogram(tone(1.5), model.value()->filters));
  const std::vector<whisper::DecodeEntry> prompt = {{50258, 0, 1, false}, {50259, 1, 1, false}, {50359, 2, 1, true}};
  std::vector<float> first, second;
  net.encode(0, {});
  EXPECT_EQ(net.encoder_scratch_bytes(), 0u);
  net.decode(prompt, first);
  net.encode(0, {});
  EXPECT_EQ(net.encoder_scratch_bytes(), 0u);
  net.decode(prompt, second);
  EXPECT_EQ(first, second);
}

// What the engine is said to take beside the audio covers what a network holds at its fullest: during a
// window's encoding, with the previous window's cross-attention still held, and after its decoding.
TEST_F(WhisperThreads, TheWindowFigureCoversWhatTheNetworkHolds) {
  whisper::ThreadPool loader(2);
  auto model = whisper::load_model(path_, loader);
  ASSERT_TRUE(model.ok());
  const int slots = whisper::decoder_slots(whisper::DecodeParams{});
  for (const bool flash : {false, true}) {
    SCOPED_TRACE(flash ? "flash attention" : "plain attention");
    whisper::CpuNetwork net(model.value(), slots, flash);
    net.set_mel(whisper::log_mel_spectrogram(tone(1.5), model.value()->filters));
    std::vector<whisper::DecodeEntry> prompt;
    for (int slot = 0; slot < slots; ++slot) {
      for (int pos = 0; pos < 3; ++pos) prompt.push_back({50258 + pos, pos, slot, pos == 2});
    }
    std::vector<float> logits;
    size_t most = 0;
    for (int window = 0; window < 2; ++window) {
      ASSERT_TRUE(net.encode(0, [&] {
        most = std::max(most, net.held_bytes());
        return false;
      }));
      net.decode(prompt, logits);
      most = std::max(most, net.held_bytes() + logits.capacity() * sizeof(float));
    }
    const size_t figure = whisper::CpuNetwork::window_bytes(model.value()->hp, slots, flash);
    EXPECT_LE(most, figure);
    EXPECT_GE(most, figure / 2) << "the figure is of the network's own size";
  }
  auto memory = WhisperContext::memory_needed(path_, cpu());
  ASSERT_TRUE(memory.ok()) << memory.error();
  EXPECT_EQ(memory.value().model, fs::file_size(path_));
  EXPECT_EQ(memory.value().window, whisper::CpuNetwork::window_bytes(model.value()->hp, slots, true));
}

// Every thread of a transcription maps a BLAS work buffer of its own beside the network's memory; an
// admission that leaves them out lets the threads fail to map them where OpenBLAS cannot report it.
TEST_F(WhisperThreads, TheFigureCountsABlasBufferForEveryThread) {
  auto single = WhisperContext::memory_needed(path_, cpu(), 1);
  ASSERT_TRUE(single.ok()) << single.error();
  for (const int threads : {1, 2, 4, 8}) {
    SCOPED_TRACE(threads);
    auto memory = WhisperContext::memory_needed(path_, cpu(), threads);
    ASSERT_TRUE(memory.ok()) << memory.error();
    EXPECT_EQ(memory.value().blas, static_cast<uint64_t>(threads) * (uint64_t{128} << 20));
    EXPECT_EQ(memory.value().window, single.value().window) << "the network's own memory needs no more threads";
  }
}

TEST(WhisperMemory, AFileThatIsNoModelHasNoFigure) {
  TempDir dir;
  const auto path = dir.path() / "model.bin";
  write_file(path, {'R', 'I', 'F', 'F', 0, 0, 0, 0});
  const std::pair<fs::path, const char*> cases[] = {
      {path, "invalid model file: bad magic"},
      {dir.path() / "missing.bin", "failed to open model file"},
  };
  for (const auto& [file, expected] : cases) {
    SCOPED_TRACE(file.string());
    auto memory = WhisperEngine::memory_needed(file);
    ASSERT_FALSE(memory.ok());
    EXPECT_NE(memory.error().find(expected), std::string::npos) << memory.error();
  }
}

// A stop asked for while the spectrogram is computed ends the call there: no window is started (the first
// window reports its progress before its own poll).
TEST_F(WhisperThreads, AStopWhileTheSpectrogramIsComputedEndsTheCallBeforeAnyWindow) {
  WhisperEngine engine = load();
  WhisperParams p = threads(1);
  std::vector<int> seen;
  p.progress_callback = [&](int percent) { seen.push_back(percent); };
  int polls = 0;
  p.abort_callback = [&] { return ++polls == 2; };  // the first poll is made before the spectrogram
  auto r = engine.transcribe(tone(35.0), p);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Cancelled");
  EXPECT_EQ(polls, 2);
  EXPECT_TRUE(seen.empty()) << "a window was started";
}

// The spectrogram polls its stop check every 10 s of audio (the 30 s of silence after it included) and
// gives nothing at the first true; unstopped, it is the spectrogram computed without a check.
TEST(WhisperSpectrogram, PollsTheStopCheckBetweenBlocksOfFrames) {
  whisper::MelFilters filters{80, 201, std::vector<float>(80 * 201, 0.01f)};
  const auto audio = tone(35.0);  // 6500 frames in all
  int polls = 0;
  const auto whole = whisper::log_mel_spectrogram(audio, filters, [&] { return ++polls < 0; });
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->n_len, 6500);
  EXPECT_EQ(polls, 6);
  EXPECT_EQ(whole->data, whisper::log_mel_spectrogram(audio, filters).data);

  polls = 0;
  EXPECT_FALSE(whisper::log_mel_spectrogram(audio, filters, [&] { return ++polls == 2; }).has_value());
  EXPECT_EQ(polls, 2) << "not polled again after the stop";
}

// A stop asked for while a window is encoded is seen before the encoder's next layer, in the encoding
// that detects the language as in a window's: the call ends as Cancelled, no later layer runs, and the
// network decodes as before afterwards. The stop check is inside the encoder while its arena is held.
TEST(WhisperCancel, AStopInsideTheEncoderEndsTheCallBeforeItsNextLayer) {
  TempDir dir;
  sonolith::testing::TestModelSpec spec;
  spec.n_audio_layer = 3;
  const auto path = dir.path() / "model.bin";
  write_file(path, make_test_model(spec).bytes());
  whisper::ThreadPool loader(1);
  auto model = whisper::load_model(path, loader);
  ASSERT_TRUE(model.ok()) << model.error();
  const auto& vocab = *model.value()->vocab;

  for (const int lang_id : {-1, 0}) {
    whisper::DecodeParams dp;
    dp.lang_id = lang_id;
    whisper::CpuNetwork net(model.value(), whisper::decoder_slots(dp), true);
    net.set_mel(whisper::log_mel_spectrogram(tone(1.5), model.value()->filters));
    int inside = 0;  // polls made inside the encoder
    whisper::DecodeCallbacks count;
    count.should_abort = [&] {
      if (net.encoder_scratch_bytes() > 0) ++inside;
      return false;
    };
    ASSERT_TRUE(whisper::decode_audio(net, vocab, dp, count).ok());
    const int encodings = lang_id < 0 ? 2 : 1;  // the language's, then the one window's
    EXPECT_EQ(inside, 3 * encodings) << "one poll before each layer";

    for (const int stop_at : {1, 3}) {
      const std::string what = "language " + std::to_string(lang_id) + ", stop at poll " + std::to_string(stop_at);
      int polls_inside = 0, polls_after = 0;
      bool stopped = false;
      whisper::DecodeCallbacks callbacks;
      callbacks.should_abort = [&] {
        if (stopped) {
          ++polls_after;
          return true;
        }
        if (net.encoder_scratch_bytes() == 0) return false;
        stopped = ++polls_inside == stop_at;
        return stopped;
      };
      auto out = whisper::decode_audio(net, vocab, dp, callbacks);
      ASSERT_FALSE(out.ok()) << what;
      EXPECT_EQ(out.error(), "Cancelled") << what;
      EXPECT_EQ(polls_inside, stop_at) << what;
      EXPECT_EQ(polls_after, 0) << what << ": nothing ran after the stop";
      EXPECT_EQ(net.encoder_scratch_bytes(), 0u) << what;
    }
    EXPECT_TRUE(whisper::decode_audio(net, vocab, dp).ok());
  }
}

// ---- accelerators and GPUs --------------------------------------------------------------------

TEST(Accelerators, NamesAndDefaults) {
  EXPECT_EQ(to_string(WhisperAccelerator::Auto), "auto");
  EXPECT_EQ(to_string(WhisperAccelerator::Gpu), "gpu");
  EXPECT_EQ(to_string(OnnxAccelerator::Xnnpack), "xnnpack");
  EXPECT_EQ(to_string(OnnxAccelerator::DirectMl), "directml");
  // DirectML does not exist here: a request for it runs on the CPU, so it is not offered.
  EXPECT_EQ(available_onnx_accelerators(), (std::vector<OnnxAccelerator>{OnnxAccelerator::Cpu}));
  EXPECT_EQ(whisper_gpu_device(), -1);
}

TEST(GpuDevices, ChoiceRules) {
  const GpuDevice integrated8{"iGPU", 8ull << 30, 8ull << 30, 0, true};
  const GpuDevice dedicated4{"dGPU", 4ull << 30, 4ull << 30, 1, false};
  const GpuDevice dedicated4b{"dGPU b", 4ull << 30, 1ull << 30, 2, false};
  struct Case {
    std::vector<GpuDevice> list;
    std::optional<int> chosen;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{integrated8, dedicated4}, 1},
      {{dedicated4, dedicated4b}, 2},
      {{integrated8}, 0},
  };
  for (const auto& c : cases) {
    const auto best = choose_gpu_device(c.list);
    ASSERT_EQ(best.has_value(), c.chosen.has_value());
    if (best) {
      EXPECT_EQ(best->index, *c.chosen);
    }
  }
}

TEST(GpuDevices, ListingNeverFails) {
  const auto devices = list_gpu_devices();  // llvmpipe is a CPU device and is skipped
  for (size_t i = 0; i < devices.size(); ++i) EXPECT_EQ(devices[i].index, static_cast<int32_t>(i));
  const int32_t chosen = auto_select_gpu_device();
  EXPECT_TRUE(devices.empty() ? chosen == 0 : chosen < static_cast<int32_t>(devices.size()));
}

}  // namespace
