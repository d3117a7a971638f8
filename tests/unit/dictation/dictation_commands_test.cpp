/*
 * Runs the dictation test commands and the input synthesizer command over the fixture's fakes and
 * compares their answers, errors and journal lines. A test recording uses the same recorder as a
 * real dictation, under the binding "dictation_test", and that binding is how finish and cancel
 * tell the two apart. Start has to succeed before finish has anything to transcribe.
 */
#include "commands/command_body.h"
#include "commands/dictation.h"
#include "dictation_fixture.h"

namespace velmar::dictation::testing {
namespace {

using Lines = std::vector<std::string>;

class DictationCommandsTest : public DictationTest {
 protected:
  commands::CommandContext ctx{*state, "main", "command"};
  commands::Args none;
  std::string error(const commands::Answer& answer) { return answer ? std::string("(ok)") : answer.error(); }
  // Calls the function directly with the fakes in place of going through the command body; only
  // the runtime is looked up in `state`.
  commands::Answer finish() {
    return commands::finish_dictation_test(ctx, none, *recorder, *transcription, state->try_get<shellkit::Runtime>());
  }
  // Runs a body as the command table binds it, with no arguments.
  template <auto Fn>
  commands::Answer run(commands::CommandContext& context) {
    return commands::body<Fn>(context, [] { return base::Result<commands::Args>(commands::Args{}); });
  }
};

TEST_F(DictationCommandsTest, WithoutATestRunning) {
  EXPECT_EQ(error(run<&commands::cancel_dictation_test>(ctx)), "No dictation test in progress");
  EXPECT_EQ(error(finish()), "No dictation test in progress");
  recorder->set_recording("transcribe");  // a dictation, not a test, goes on untouched
  EXPECT_EQ(error(finish()), "No dictation test in progress");
  EXPECT_EQ(error(run<&commands::cancel_dictation_test>(ctx)), "No dictation test in progress");
  EXPECT_TRUE(recorder->is_recording_binding("transcribe"));
  // The fake recorder's own refusal reads "Already recording", so this text comes from the command
  // and not from the recorder.
  EXPECT_EQ(error(run<&commands::start_dictation_test>(ctx)), "Recording already in progress");
}

TEST_F(DictationCommandsTest, StartErrorsAreTheRecordersOwn) {
  recorder->start_error = base::err("Recorder not available");
  EXPECT_EQ(error(run<&commands::start_dictation_test>(ctx)), "Recorder not available");
}

TEST_F(DictationCommandsTest, ShortUtteranceIsTranscribedFromThePaddedRecording) {
  ASSERT_TRUE(run<&commands::start_dictation_test>(ctx));
  // The second number is smaller than the sample count on purpose: "transcribe 20000" below shows
  // that the whole vector is passed on and not cut to 8000.
  recorder->stopped = StoppedRecording{std::vector<float>(20000, 0.1f), 8000};
  journal.take();
  auto answer = finish();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer.value().dump(), R"({"transcription":"hello world","heard_audio":true})");
  EXPECT_EQ(journal.take(), (Lines{"stop_recording dictation_test", "initiate_model_load", "transcribe 20000"}));
  EXPECT_EQ(error(finish()), "No dictation test in progress");  // a second finish
}

TEST_F(DictationCommandsTest, SilenceAnswersEmptyWithoutLoadingAModel) {
  ASSERT_TRUE(run<&commands::start_dictation_test>(ctx));
  // An empty recording is still a result, unlike nullopt, which would mean that no test was
  // running.
  recorder->stopped = StoppedRecording{};
  journal.take();
  auto answer = finish();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer.value().dump(), R"({"transcription":"","heard_audio":false})");
  EXPECT_EQ(journal.take(), (Lines{"stop_recording dictation_test"}));
}

TEST_F(DictationCommandsTest, TranscriptionFailures) {
  ASSERT_TRUE(run<&commands::start_dictation_test>(ctx));
  transcription->result = base::err("Model is not loaded for transcription.");
  EXPECT_EQ(error(finish()), "Transcription failed: Model is not loaded for transcription.");
  ASSERT_TRUE(run<&commands::start_dictation_test>(ctx));
  // `result` still holds the error from above, but the fake throws before it looks at it. The
  // second start works because the failed finish had already released the recorder.
  transcription->throws = true;
  EXPECT_EQ(error(finish()), "Transcription task failed: engine exploded");
}

TEST_F(DictationCommandsTest, CancelDiscardsTheTest) {
  ASSERT_TRUE(run<&commands::start_dictation_test>(ctx));
  EXPECT_TRUE(run<&commands::cancel_dictation_test>(ctx));
  EXPECT_FALSE(recorder->is_recording());
  EXPECT_EQ(error(finish()), "No dictation test in progress");
}

TEST_F(DictationCommandsTest, InputSynthesizerIsCreatedOnce) {
  // The fixture's state already holds a synthesizer, so creation can be seen only in an empty one.
  // The first call fails for want of a factory, and that failure must not block the later calls.
  state = std::make_shared<shellkit::AppState>();
  commands::CommandContext fresh{*state, "main", "initialize_enigo"};
  EXPECT_EQ(error(run<&commands::initialize_enigo>(fresh)),
            "Failed to initialize input system: Failed to create input synthesizer: no keyboard facility");
  int made = 0;
  state->manage(std::make_shared<InputSynthesizerFactory>(
      InputSynthesizerFactory{[&]() -> base::Result<std::unique_ptr<platform::KeySynthesizer>> {
        ++made;
        return std::unique_ptr<platform::KeySynthesizer>(std::make_unique<FakeSynth>(journal));
      }}));
  EXPECT_TRUE(run<&commands::initialize_enigo>(fresh));
  EXPECT_TRUE(run<&commands::initialize_enigo>(fresh));
  EXPECT_EQ(made, 1);
  EXPECT_TRUE(state->try_get<InputSynthesizerState>());
}

}  // namespace
}  // namespace velmar::dictation::testing
