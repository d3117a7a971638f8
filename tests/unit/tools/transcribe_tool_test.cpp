// velmar-invoke on a data folder holding a generated Whisper model: the model is selected with
// set_active_model, then --transcribe runs a recording through the transcription manager as a dictation
// would, printing the cleaned text and, with --events, the load and unload events it caused.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <sstream>

#include "test_support/program_run.h"
#include "test_support/shared_folder.h"
#include "test_support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The "event_type" of every "model-state-changed" line of stderr, in order.
std::vector<std::string> model_events(const std::string& err) {
  std::vector<std::string> out;
  std::istringstream lines(err);
  const std::string prefix = "event model-state-changed ";
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with(prefix)) out.push_back(nlohmann::json::parse(line.substr(prefix.size()))["event_type"]);
  return out;
}

class TranscribeTool : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path shared = test_support::shared_folder();
    generator_ = shared / "tools" / "make-whisper-ggml.py";
    wav_ = shared / "testdata" / "whisper" / "speech-16k.wav";
    if (auto missing = test_support::missing_from_shared_folder({generator_, wav_})) GTEST_SKIP() << *missing;
    fs::create_directories(data() / "models");
    auto made = test_support::run_captured({"/usr/bin/python3", generator_.string(),
                                            (data() / "models" / "ggml-velmar-test.bin").string(), "--preset", "test"},
                                           {}, scratch_.path());
    if (made.exit_code != 0) GTEST_SKIP() << "the model generator does not run here: " << made.err;
  }

  fs::path data() const { return scratch_.path() / "data"; }
  test_support::ProgramRun invoke(std::vector<std::string> args) {
    std::vector<std::string> argv{VELMAR_INVOKE_PROGRAM, "--events", "--data-dir", data().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return test_support::run_captured(argv, {{"HF_ENDPOINT", "http://127.0.0.1:9"}}, scratch_.path());
  }

  test_support::TempDir scratch_;
  fs::path generator_, wav_;
};

TEST_F(TranscribeTool, SelectThenTranscribeThroughTheManager) {
  // On the processor: no graphics driver is loaded into the tool.
  ASSERT_EQ(invoke({"change_whisper_accelerator_setting", R"({"accelerator":"cpu"})"}).exit_code, 0);
  auto selected = invoke({"set_active_model", R"({"modelId":"ggml-velmar-test"})"});
  ASSERT_EQ(selected.exit_code, 0) << selected.out << selected.err;
  EXPECT_EQ(selected.out, "null\n");
  EXPECT_EQ(model_events(selected.err), (std::vector<std::string>{"loading_started", "loading_completed"}));

  // Unloaded after each use, so the run shows both ends of the model's life.
  ASSERT_EQ(invoke({"set_model_unload_timeout", R"({"timeout":"immediately"})"}).exit_code, 0);
  auto run = invoke({"--transcribe", wav_.string()});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(model_events(run.err), (std::vector<std::string>{"loading_started", "loading_completed", "unloaded"}));
  // One line of cleaned text: no white space at its ends, no runs of it inside.
  ASSERT_TRUE(run.out.ends_with("\n"));
  const std::string text = run.out.substr(0, run.out.size() - 1);
  EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  EXPECT_EQ(text.find("  "), std::string::npos) << text;
  EXPECT_FALSE(text.starts_with(" ") || text.ends_with(" ")) << text;
}

TEST_F(TranscribeTool, FailuresAreTextsAndExitCodes) {
  auto missing = invoke({"--transcribe", (scratch_.path() / "none.wav").string()});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_TRUE(missing.out.starts_with("audio error: failed to open")) << missing.out;

  // No model in the folder: nothing to select, nothing to load.
  fs::remove(data() / "models" / "ggml-velmar-test.bin");
  auto nothing = invoke({"--transcribe", wav_.string()});
  EXPECT_EQ(nothing.exit_code, 1);
  EXPECT_EQ(nothing.out, "Model is not loaded for transcription.\n") << nothing.err;
}

}  // namespace
