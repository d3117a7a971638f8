// Transcribing a recording: language, prompt and correction per engine, progress, the long-audio path and
// recovery from an engine that fails.
#include "unit/transcription/manager_fixture.h"

#include "audio_toolkit/audio_file_loader.h"
#include "audio_toolkit/decode_limits.h"
#include "audio_toolkit/wav_file.h"
#include "speech/whisper_engine.h"
#include "test_support/temp_dir.h"
#include "unit/speech/ggml_test_model.h"

namespace velmar::transcription::testing {
namespace {

class Progress {
 public:
  ProgressCallback callback() {
    return [this](std::uint8_t value) {
      std::lock_guard lock(mutex_);
      values_.push_back(value);
    };
  }
  std::vector<int> values() const {
    std::lock_guard lock(mutex_);
    return {values_.begin(), values_.end()};
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::uint8_t> values_;
};

TEST_F(ManagerTest, NothingLoaded) {
  auto r = manager().transcribe(std::vector<float>(100, 0.1f));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Model is not loaded for transcription.");
  // Empty audio never reaches an engine.
  auto empty = manager().transcribe({});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value(), "");
}

TEST_F(ManagerTest, WhisperLanguageAndPrompt) {
  struct Row {
    std::string model, language;
    std::optional<std::string> sent;
  };
  const std::vector<Row> rows = {
      {"whisper-a", "auto", std::nullopt}, {"whisper-a", "zh-Hant", "zh"}, {"whisper-a", "zh-Hans", "zh"},
      {"whisper-a", "ru", "ru"},           {"whisper-b", "de", "de"},      {"whisper-b", "ru", std::nullopt},
  };
  auto& m = manager();
  for (const auto& row : rows) {
    set([&](auto& s) {
      s.selected_model = row.model;
      s.selected_language = row.language;
      s.custom_words = {"Velmar", "GigaAM"};
      s.translate_to_english = true;
    });
    ASSERT_TRUE(m.load_model(row.model).ok());
    script->whisper_calls.clear();
    ASSERT_TRUE(m.transcribe(std::vector<float>(100, 0.1f)).ok());
    ASSERT_EQ(script->whisper_calls.size(), 1u);
    const auto& p = script->whisper_calls[0];
    EXPECT_EQ(p.language, row.sent) << row.model << " " << row.language;
    EXPECT_EQ(p.initial_prompt, "Velmar, GigaAM");
    EXPECT_FLOAT_EQ(p.no_speech_thold, 0.2f);
    EXPECT_TRUE(p.translate);
    EXPECT_TRUE(p.suppress_blank);
    EXPECT_TRUE(p.suppress_nst);
    EXPECT_FALSE(p.print_special || p.print_progress || p.print_realtime || p.print_timestamps);
  }
}

TEST_F(ManagerTest, CustomWordsAreCorrectedForGigaAmOnlyAndFillersFollowTheInterfaceLanguage) {
  set([](auto& s) {
    s.custom_words = {"GigaAM"};
    s.app_language = "en";
    s.selected_language = "ru";
  });
  script->text = "um we use giga am today";
  auto& m = manager();
  set([](auto& s) { s.selected_model = "giga"; });
  ASSERT_TRUE(m.load_model("giga").ok());
  EXPECT_EQ(m.transcribe(std::vector<float>(100, 0.1f)).value(), "we use GigaAM today");

  set([](auto& s) { s.selected_model = "whisper-a"; });
  ASSERT_TRUE(m.load_model("whisper-a").ok());
  EXPECT_EQ(m.transcribe(std::vector<float>(100, 0.1f)).value(), "we use giga am today");
}

TEST_F(ManagerTest, TheLoadedEngineDecidesNotTheSelectedRecord) {
  set([](auto& s) {
    s.custom_words = {"GigaAM"};
    s.selected_model = "giga";
  });
  script->text = "giga am";
  auto& m = manager();
  ASSERT_TRUE(m.load_model("whisper-a").ok());
  // The selection names a GigaAM model, but Whisper is loaded: no correction, no chunking.
  EXPECT_EQ(m.transcribe(std::vector<float>(720'001, 0.1f)).value(), "giga am");
  EXPECT_EQ(script->whisper_calls.size(), 1u);

  // And the other way round: GigaAM loaded while the selection names a Whisper model.
  set([](auto& s) { s.selected_model = "whisper-a"; });
  ASSERT_TRUE(m.load_model("giga").ok());
  // Two chunks of "giga am" (the cut comes at 45 s), each corrected.
  EXPECT_EQ(m.transcribe(std::vector<float>(720'001, 0.1f)).value(), "GigaAM GigaAM");
  ASSERT_FALSE(script->gigaam_calls.empty());
  EXPECT_LE(*std::max_element(script->gigaam_calls.begin(), script->gigaam_calls.end()), 720'000u);
}

TEST_F(ManagerTest, GigaAmLongAudioGoesInBlocksWithProgress) {
  set([](auto& s) { s.selected_model = "giga"; });
  auto& m = manager();
  ASSERT_TRUE(m.load_model("giga").ok());

  Progress exact;
  ASSERT_TRUE(m.transcribe(std::vector<float>(720'000, 0.1f), exact.callback()).ok());
  EXPECT_EQ(script->gigaam_calls, std::vector<std::size_t>{720'000});
  // 85 before the one engine call, then the ticker's values (30..80, if it got to report) and 85 at the end.
  const auto one_call = exact.values();
  EXPECT_EQ(std::count(one_call.begin(), one_call.end(), 85), 2);
  EXPECT_EQ(one_call.back(), 85);

  script->gigaam_calls.clear();
  Progress chunked;
  ASSERT_TRUE(m.transcribe(std::vector<float>(720'001, 0.1f), chunked.callback()).ok());
  EXPECT_EQ(chunked.values(), (std::vector<int>{36, 42, 48, 54, 60, 66, 72, 78, 84, 85, 85, 85}));
  EXPECT_GE(script->gigaam_calls.size(), 2u);
}

TEST_F(ManagerTest, LongAudioErrors) {
  set([](auto& s) { s.selected_model = "giga"; });
  auto o = options();
  o.resolve_vad_model_path = [] {
    return base::Result<std::filesystem::path>(base::err("Failed to resolve Silero VAD model path: no resources"));
  };
  manager_ = TranscriptionManager::create(o);
  ASSERT_TRUE(manager_->load_model("giga").ok());
  auto r = manager_->transcribe(std::vector<float>(720'001, 0.1f));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to resolve Silero VAD model path: no resources");
  EXPECT_TRUE(manager_->is_model_loaded());

  o = options();
  o.create_chunking_vad =
      [](const std::filesystem::path& p) -> sonolith::Result<std::unique_ptr<sonolith::ChunkingVad>> {
    return sonolith::EngineError::model_not_found(p);
  };
  manager_.reset();
  manager_ = TranscriptionManager::create(o);
  ASSERT_TRUE(manager_->load_model("giga").ok());
  r = manager_->transcribe(std::vector<float>(720'001, 0.1f));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to load Silero VAD for file chunking: model not found: silero.onnx");

  script->error = "network broke";
  r = manager_->transcribe(std::vector<float>(100, 0.1f));
  EXPECT_EQ(r.error(), "GigaAM transcription failed: inference error: network broke");
  EXPECT_TRUE(manager_->is_model_loaded());
}

TEST_F(ManagerTest, TickerRisesToItsCapThenTheEndReports85) {
  set([](auto& s) { s.selected_model = "giga"; });
  auto& m = manager();
  ASSERT_TRUE(m.load_model("giga").ok());
  Progress progress;
  // The engine runs until the ticker has reached its cap (4 s of audio: 2 s expected, cap after 1.84 s).
  script->during_call = [&] {
    for (;;) {
      auto v = progress.values();
      if (!v.empty() && v.back() == 80) return;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  };
  ASSERT_TRUE(m.transcribe(std::vector<float>(64'000, 0.1f), progress.callback()).ok());
  auto values = progress.values();
  // A single GigaAM call also reports 85 just before it starts.
  const auto before_call = std::find(values.begin(), values.end(), 85);
  ASSERT_NE(before_call, values.end());
  values.erase(before_call);
  ASSERT_GE(values.size(), 9u);
  EXPECT_EQ(std::vector<int>(values.begin(), values.begin() + 4), (std::vector<int>{30, 38, 46, 54}));
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end() - 1));
  EXPECT_EQ(*std::max_element(values.begin(), values.end() - 1), 80);
  EXPECT_EQ(values.back(), 85);
}

// Whisper reports its own share of the audio, mapped onto 30..85; no estimate runs beside it.
TEST_F(ManagerTest, WhisperProgressComesFromTheEngine) {
  auto& m = manager();
  ASSERT_TRUE(m.load_model("whisper-a").ok());
  script->whisper_progress = {0, 20, 60, 100};
  Progress progress;
  ASSERT_TRUE(m.transcribe(std::vector<float>(64'000, 0.1f), progress.callback()).ok());
  EXPECT_EQ(progress.values(), (std::vector<int>{30, 41, 63, 85, 85}));
}

// A stop requested by the caller ends the engine's work: Whisper through its abort poll, long GigaAM audio
// before its next block. The error names the engine and the model stays loaded.
TEST_F(ManagerTest, AStopEndsTheEngineWork) {
  struct Row {
    std::string model;
    std::size_t samples;
    std::string error;
  };
  const std::vector<Row> rows = {
      {"whisper-a", 64'000, "Whisper transcription failed: Cancelled"},
      {"giga", 720'001, "GigaAM transcription failed: Cancelled"},
  };
  for (const auto& row : rows) {
    set([&](auto& s) { s.selected_model = row.model; });
    auto& m = manager();
    ASSERT_TRUE(m.load_model(row.model).ok());
    script->whisper_progress = {0, 50, 100};
    script->gigaam_calls.clear();
    std::stop_source stop;
    int reports = 0;
    auto r = m.transcribe(
        std::vector<float>(row.samples, 0.1f),
        [&](std::uint8_t) {
          if (++reports == 2) stop.request_stop();
        },
        stop.get_token());
    ASSERT_FALSE(r.ok()) << row.model;
    EXPECT_EQ(r.error(), row.error);
    EXPECT_EQ(reports, 2) << row.model << ": nothing is reported after the stop";
    EXPECT_TRUE(m.is_model_loaded()) << row.model;
    if (row.model == "giga") EXPECT_TRUE(script->gigaam_calls.empty()) << "no chunk reached the engine";
  }
}

TEST_F(ManagerTest, ProgressFormulas) {
  EXPECT_EQ(chunk_progress(80'000, 720'001), 36);
  EXPECT_EQ(chunk_progress(720'001, 720'001), 85);
  EXPECT_EQ(chunk_progress(0, 100), 30);
  EXPECT_EQ(ticker_progress(0, 64'000), 30);
  EXPECT_EQ(ticker_progress(1'840, 64'000), 80);
  EXPECT_EQ(ticker_progress(100'000, 64'000), 80);
  // Long audio: 100 s expects 45 s of work.
  EXPECT_EQ(ticker_progress(22'500, 1'600'000), 57);
}

TEST_F(ManagerTest, EngineFailureUnloadsAndTheNextUseLoadsAgain) {
  set([](auto& s) { s.selected_model = "whisper-a"; });
  auto& m = manager();
  ASSERT_TRUE(m.load_model("whisper-a").ok());
  script->throw_what = "index out of bounds";
  Progress progress;
  events->clear();
  auto r = m.transcribe(std::vector<float>(100, 0.1f), progress.callback());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "Transcription engine panicked: index out of bounds. The model has been unloaded and will reload on next "
            "attempt.");
  EXPECT_EQ(
      events->last().dump(),
      R"({"event_type":"unloaded","model_id":null,"model_name":null,"error":"Engine panicked: index out of bounds"})");
  EXPECT_FALSE(m.is_model_loaded());
  EXPECT_EQ(m.get_current_model(), std::nullopt);

  script->throw_what.reset();
  m.initiate_model_load();
  auto again = m.transcribe(std::vector<float>(100, 0.1f));
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again.value(), "hello world");
  EXPECT_EQ(m.get_current_model(), "whisper-a");
}

// Memory that runs out in the engine is told as audio too long for it, not as a panic; the engine goes as
// after any failure of its own.
TEST_F(ManagerTest, MemoryRunningOutInTheEngineIsAudioTooLongForTheMemory) {
  for (const char* model : {"whisper-a", "giga"}) {
    SCOPED_TRACE(model);
    auto& m = manager();
    ASSERT_TRUE(m.load_model(model).ok());
    script->during_call = [] { throw std::bad_alloc(); };
    events->clear();
    auto r = m.transcribe(std::vector<float>(100, 0.1f));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(),
              "The audio is too long to transcribe with the memory available. The model has been unloaded and will "
              "reload on next attempt.");
    EXPECT_EQ(r.failure().kind, kTranscriptionOutOfMemory);
    EXPECT_EQ(events->last().dump(),
              R"({"event_type":"unloaded","model_id":null,"model_name":null,"error":"Engine ran out of memory"})");
    EXPECT_FALSE(m.is_model_loaded());
    script->during_call = nullptr;
  }
}

// The memory a transcription must leave the engine: the model it will load, until one is loaded, and the
// working memory of the one that runs.
TEST_F(ManagerTest, TheMemoryToReserveCountsTheModelOnlyUntilItIsLoaded) {
  memory["whisper-a"] = {1000, 10};
  memory["whisper-b"] = {2000, 20};
  auto& m = manager();
  EXPECT_EQ(m.memory_to_reserve(), 0u) << "no model selected";
  set([](auto& s) { s.selected_model = "whisper-a"; });
  EXPECT_EQ(m.memory_to_reserve(), 1010u);
  ASSERT_TRUE(m.load_model("whisper-b").ok());
  EXPECT_EQ(m.memory_to_reserve(), 20u) << "the loaded model runs, though another is selected";
  ASSERT_TRUE(m.unload_model().ok());
  EXPECT_EQ(m.memory_to_reserve(), 1010u);
  set([](auto& s) { s.selected_model = "giga"; });
  EXPECT_EQ(m.memory_to_reserve(), 0u) << "a model whose figures cannot be read";
}

// A file whose audio fits beside the model and the network but not beside the BLAS buffers of the engine's
// threads as well is refused before it is decoded, with the memory text: admitted, its threads would fail to
// map their buffers inside OpenBLAS, which retries without end.
TEST_F(ManagerTest, AFileThatLeavesNoRoomForTheBlasBuffersIsRefusedBeforeDecoding) {
  test_support::TempDir dir;
  const auto model = dir.path() / "ggml-tiny.bin";
  sonolith::testing::write_file(model, sonolith::testing::make_test_model().bytes());
  catalog->paths["whisper-a"] = model;
  set([](auto& s) { s.selected_model = "whisper-a"; });
  auto o = options();
  o.engine_memory = {};  // the speech library's own figures
  manager_ = TranscriptionManager::create(o);

  auto network = sonolith::WhisperEngine::memory_needed(model);
  ASSERT_TRUE(network.ok()) << network.error();
  const auto audio = dir.path() / "talk.wav";
  ASSERT_TRUE(audio_toolkit::write_wav_file(audio, std::vector<float>(32000, 0.1f)));
  const std::uint64_t audio_bytes = 32000 * audio_toolkit::kMemoryPerSample;
  // An address space with room for the model, the network and the audio, and 1 MiB more.
  const audio_toolkit::AvailableMemory space{std::uint64_t{64} << 30,
                                             network.value().model + network.value().window + audio_bytes + (1 << 20)};
  const auto budget = audio_toolkit::audio_memory_budget(space, manager_->memory_to_reserve());
  auto decoded =
      audio_toolkit::decode_audio_file(audio, {}, {{}, audio_toolkit::max_samples_for_memory(budget), {}, true});
  ASSERT_FALSE(decoded.ok()) << "admitted with " << budget << " bytes for the audio";
  EXPECT_EQ(decoded.failure().kind, audio_toolkit::kDecodeTooLong);
  EXPECT_NE(decoded.error().find("is too long to transcribe with the memory available: 0.0 h"), std::string::npos)
      << decoded.error();
}

TEST_F(ManagerTest, AFailureWithoutTextIsAnUnknownPanic) {
  auto& m = manager();
  ASSERT_TRUE(m.load_model("giga").ok());
  script->during_call = [] { throw 42; };
  auto r = m.transcribe(std::vector<float>(100, 0.1f));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Transcription engine panicked: unknown panic.", 0), 0u) << r.error();
}

TEST_F(ManagerTest, ASecondTranscriptionDuringTheFirstFails) {
  auto& m = manager();
  ASSERT_TRUE(m.load_model("whisper-a").ok());
  std::optional<base::Result<std::string>> second;
  bool nested = false;
  script->during_call = [&] {
    if (std::exchange(nested, true)) return;
    second = m.transcribe(std::vector<float>(100, 0.1f));
  };
  ASSERT_TRUE(m.transcribe(std::vector<float>(100, 0.1f)).ok());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->error(), "Model is not loaded for transcription.");
  EXPECT_TRUE(m.is_model_loaded());
}

}  // namespace
}  // namespace velmar::transcription::testing
