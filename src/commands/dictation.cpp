/*
 * Answers the page's dictation calls by driving the recorder, the transcription and the input
 * synthesiser. The three test commands share one binding id, so a test is started first and then
 * ended by either the cancel or the finish command. Failures come back as error text.
 */
#include "commands/dictation.h"

#include "base/log.h"
#include "dictation/environment.h"
#include "dictation/paste.h"
#include "dictation/shortcut_handler.h"
#include "shellkit/runtime.h"

namespace velmar::commands {
namespace {

using base::err;

}  // namespace

Answer finish_recording(CommandContext& ctx, const Args&) {
  dictation::finish_recording(ctx.state);
  return ok_null();
}

Answer initialize_enigo(CommandContext& ctx, const Args&, std::shared_ptr<dictation::InputSynthesizerState> existing) {
  auto log = base::log::get("velmar_lib::commands");
  if (existing) {
    log->debug("Input synthesizer already initialized");
    return ok_null();
  }
  auto made = dictation::init_input_synthesiser(ctx.state);
  if (!made) {
    log->warn("Failed to initialize input system: {}", made.error());
    return err("Failed to initialize input system: " + made.error());
  }
  // Registered only after creation succeeded, so a failed attempt registers nothing here and a
  // later call can try again.
  auto state = std::make_shared<dictation::InputSynthesizerState>();
  state->synthesizer = std::move(made.value());
  // Two first calls at once: the first one registered stays, the other synthesiser is dropped.
  ctx.state.manage(std::move(state));
  return ok_null();
}

Answer start_dictation_test(CommandContext&, const Args&, OptionalRecorder recorder) {
  if (!recorder) return err("Recorder not available");
  if (recorder->is_recording()) return err("Recording already in progress");
  auto started = recorder->try_start_recording(kDictationTestBinding);
  if (!started) return err(started.error());
  return ok_null();
}

Answer cancel_dictation_test(CommandContext&, const Args&, OptionalRecorder recorder) {
  // Checking the binding, not just whether something is recording, keeps this from cancelling a
  // recording made under another id.
  if (!recorder || !recorder->is_recording_binding(kDictationTestBinding)) return err("No dictation test in progress");
  recorder->cancel_recording(std::string(kDictationTestBinding));
  return ok_null();
}

Answer finish_dictation_test(CommandContext&, const Args&, dictation::RecordingControl& recorder,
                             dictation::TranscriptionControl& transcription,
                             std::shared_ptr<shellkit::Runtime> runtime) {
  auto stopped = recorder.stop_recording(kDictationTestBinding);
  if (!stopped) return err("No dictation test in progress");
  const bool heard_audio = stopped->recorded_count != 0;
  nlohmann::ordered_json answer;
  // Without samples the answer needs neither the model nor the runtime, so this succeeds even when
  // no runtime is registered.
  if (stopped->samples.empty()) {
    answer["transcription"] = "";
    answer["heard_audio"] = false;
    return answer;
  }
  transcription.initiate_model_load();
  if (!runtime) return err("Transcription task failed: no runtime");
  // The job borrows `transcription` by reference, which holds because `job.get()` below waits for
  // it. The lambda is mutable so that the samples can be moved on rather than copied.
  auto job = runtime->spawn_blocking([&transcription, samples = std::move(stopped->samples)]() mutable {
    return transcription.transcribe(std::move(samples), std::nullopt);
  });
  base::Result<std::string> text = err("");
  try {
    // An exception thrown in the job resurfaces here and is reported as a failed task, apart from
    // an error that `transcribe` returns.
    text = job.get();
  } catch (...) {
    return err("Transcription task failed: " + dictation::exception_text(std::current_exception()));
  }
  if (!text) return err("Transcription failed: " + text.error());
  answer["transcription"] = text.value();
  answer["heard_audio"] = heard_audio;
  return answer;
}

}  // namespace velmar::commands
