/*
 * Ends a recording and turns it into pasted text, blocking its caller until the paste is queued.
 * run_task() stops the recorder, hands the file write and the transcription to the runtime as two
 * jobs, collects the text and then the file, stores a history entry if the file checked out, and
 * queues paste_job(). Resetting the overlay and tray belongs to IdleOutputsGuard until the paste
 * is queued, and to paste_job() after that. run_transcription_task() holds both guards around all
 * this and catches what is thrown, so cleanup happens on early returns and failures too.
 */
#include "dictation/dictation_task.h"

#include "audio_toolkit/recording_file.h"
#include "audio_toolkit/wav_file.h"
#include "base/log.h"
#include "base/unicode.h"
#include "dictation/environment.h"
#include "dictation/managers.h"
#include "dictation/outputs.h"
#include "dictation/paste.h"
#include "dictation/transcription_coordinator.h"
#include "managers/history/history_manager.h"
#include "managers/transcription/transcription_manager.h"
#include "shellkit/app_state.h"
#include "shellkit/runtime.h"

#include <cmath>
#include <filesystem>
#include <limits>

namespace velmar::dictation {
namespace {

std::shared_ptr<spdlog::logger> log() { return base::log::get("velmar_lib::actions"); }

// Overlay hidden and tray idle when the task ends, unless the paste job took that over.
class IdleOutputsGuard {
 public:
  explicit IdleOutputsGuard(const DictationManagers& managers) : managers_(managers) {}
  ~IdleOutputsGuard() {
    if (armed_) return_outputs_to_idle(managers_);
  }
  void hand_over() { armed_ = false; }

 private:
  const DictationManagers& managers_;
  bool armed_ = true;
};

ProcessedTranscription post_process(const DictationManagers& managers, const std::string& raw, bool wanted) {
  if (managers.post_processor) return managers.post_processor->post_process_transcription(raw, wanted);
  return ProcessedTranscription{raw, std::nullopt, std::nullopt};
}

void run_task(shellkit::AppState& app, const DictationManagers& managers, const std::string& binding_id,
              bool wants_post_process, IdleOutputsGuard& outputs) {
  const auto& recorder = managers.recorder;
  const auto& transcription = managers.transcription;
  const auto& history = managers.history;
  const auto& runtime = managers.runtime;
  const auto& env = managers.environment;

  const auto stop_began = env->now();
  auto stopped = recorder->stop_recording(binding_id);
  if (!stopped) {
    log()->debug("No samples retrieved from recording stop");
    return;
  }
  log()->debug("Recording stopped and samples retrieved in {}, sample count: {}",
               format_duration(env->now() - stop_began), stopped->samples.size());
  if (stopped->samples.empty()) {
    log()->warn("Recording produced no audio samples; skipping persistence");
    // The user spoke and gets nothing back: say so, not only in the log.
    nlohmann::ordered_json payload;
    payload["error_type"] = kNoAudioError;
    payload["detail"] = "Recording produced no audio samples";
    emit_event(managers, "recording-error", payload);
    return;
  }

  const auto duration = recording_duration_ms(stopped->recorded_count);
  const auto unix_now = env->unix_seconds();
  const std::filesystem::path folder = history->recordings_dir();
  // Read now because the samples are moved into the transcription job below, while the file check
  // needs the count later.
  const std::size_t sample_count = stopped->samples.size();

  // The file takes the first free name of this second, so a dictation that ends in the same second as
  // another never writes over its recording.
  auto wav_job = runtime->spawn_blocking([folder, unix_now, samples = stopped->samples] {
    return audio_toolkit::write_new_recording(folder, unix_now, samples);
  });
  // Takes the samples themselves, so it has to come after the file job has copied them; the other
  // way round the file job would copy only what the move left behind.
  auto text_job = runtime->spawn_blocking([transcription, samples = std::move(stopped->samples)]() mutable {
    return transcription->transcribe(std::move(samples), std::nullopt);
  });
  const auto transcription_began = env->now();

  base::Result<std::string> text = base::err("");
  try {
    // get() throws again what the job threw; turned into an error result, it takes the same path
    // as an ordinary transcription failure.
    text = text_job.get();
  } catch (...) {
    auto failure = exception_text(std::current_exception());
    log()->error("Transcription task panicked: {}", failure);
    text = base::err("Transcription task panicked: " + failure);
  }

  std::string file_name;
  bool file_ok = false;
  try {
    // The file is waited for even when the text failed, because the failure's history entry needs
    // it. A file that cannot be written or verified costs the history entry, not the paste.
    auto written = wav_job.get();
    if (!written) {
      log()->error("Failed to save WAV file: {}", written.error());
    } else if (auto verified = audio_toolkit::verify_wav_sample_count(folder / written.value(), sample_count);
               !verified) {
      log()->error("WAV verification failed: {}", verified.error());
    } else {
      file_name = std::move(written).value();
      file_ok = true;
    }
  } catch (...) {
    log()->error("WAV save task panicked: {}", exception_text(std::current_exception()));
  }

  if (!text) {
    log()->debug("Global Shortcut Transcription error: {}", text.error());
    if (file_ok) {
      history::NewHistoryEntry entry{file_name, "", wants_post_process, std::nullopt, std::nullopt, duration};
      if (auto saved = history->save_transcription(entry); !saved)
        log()->error("Failed to save failed history entry: {}", saved.error());
    }
    emit_event(managers, kTranscriptionFailedEvent,
               transcription_failed_payload(current_settings(managers).selected_model, text.error()));
    return;
  }

  const std::string& raw = text.value();
  log()->debug("Transcription completed in {}: '{}'", format_duration(env->now() - transcription_began), raw);
  if (wants_post_process) managers.overlay->show_processing_overlay();
  auto processed = post_process(managers, raw, wants_post_process);

  if (file_ok) {
    // A blank transcription leaves no entry, so its file is removed too rather than staying behind
    // without one.
    if (!base::unicode::is_blank(raw)) {
      history::NewHistoryEntry entry{
          file_name, raw, wants_post_process, processed.post_processed_text, processed.post_process_prompt, duration};
      if (auto saved = history->save_transcription(entry); !saved)
        log()->error("Failed to save history entry: {}", saved.error());
    } else {
      log()->debug("Skipping history save for empty transcription");
      const std::filesystem::path path = folder / file_name;
      std::error_code removed;
      if (!std::filesystem::remove(path, removed) || removed)
        log()->debug("Failed to remove unused WAV {}: {}", path.string(),
                     removed ? removed.message() : std::string("not found"));
    }
  }

  if (processed.final_text.empty()) return;
  const auto created = env->now();
  // While this task runs no other dictation can begin: the latest is this one.
  auto give_back = [overlay = managers.overlay, tray = managers.tray, counter = managers.counter,
                    turn = managers.counter->latest()] {
    // The paste may run after this task has reported its end, when a new dictation can own the
    // overlay and tray: with turn 4 and a latest of 5 they are left alone.
    if (counter->latest() != turn) {
      log()->debug("Overlay and tray left to the next dictation");
      return;
    }
    overlay->hide_recording_overlay();
    tray->change_tray_icon(TrayState::Idle);
  };
  // `app` is captured by reference and has to outlive the queued job; the rest is copied or moved
  // in.
  auto queued = env->queue_paste([&app, text = processed.final_text, created, give_back = std::move(give_back)] {
    paste_job(app, text, created, give_back);
  });
  if (!queued) {
    log()->error("Failed to run paste on main thread: {}", queued.error());
    return;
  }
  // Comes only after the queue accepted the paste; done earlier, a refusal would leave nobody to
  // reset the outputs.
  outputs.hand_over();
}

}  // namespace

nlohmann::ordered_json transcription_failed_payload(const std::string& selected_model, const std::string& error) {
  // The match is on the exact error text. A model error with no model selected gives "no_model",
  // while any other error gives "transcription_failed" whatever is selected.
  const bool not_loaded = error == transcription::kModelNotLoaded || error == transcription::kModelFailedToLoad;
  nlohmann::ordered_json payload;
  payload["error_type"] = !not_loaded              ? "transcription_failed"
                          : selected_model.empty() ? "no_model"
                                                   : "model_load_failed";
  payload["detail"] = error;
  return payload;
}

ProcessingFinishedGuard::~ProcessingFinishedGuard() {
  // The callback may be unset. It must not throw, because an exception leaving this destructor
  // ends the process.
  if (managers_.processing_finished) managers_.processing_finished();
}

std::int64_t recording_duration_ms(std::size_t recorded_count) {
  // 1000 samples are 62.5 ms and come out as 63.
  double ms = std::round(static_cast<double>(recorded_count) / kSampleRate * 1000.0);
  if (std::isnan(ms)) return 0;
  // As a double the limit rounds up to 2^63, so >= also catches that value, whose cast to int64
  // would be undefined.
  if (ms >= static_cast<double>(std::numeric_limits<std::int64_t>::max()))
    return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(ms);
}

void run_transcription_task(shellkit::AppState& app, const DictationManagers& managers, const std::string& binding_id,
                            bool post_process) {
  // Declared first and so destroyed last: the overlay and tray are idle, or handed to the paste,
  // before the coordinator hears that the task has ended.
  ProcessingFinishedGuard finished(managers);
  IdleOutputsGuard outputs(managers);
  log()->debug("Starting async transcription task for binding: {}", binding_id);
  try {
    run_task(app, managers, binding_id, post_process, outputs);
  } catch (...) {
    log()->error("Transcription task failed: {}", exception_text(std::current_exception()));
  }
}

void paste_job(shellkit::AppState& app, const std::string& text, std::chrono::steady_clock::time_point created,
               const std::function<void()>& give_back_outputs) {
  base::Status pasted = base::err("");
  try {
    pasted = paste_transcript(text, app);
  } catch (...) {
    pasted = base::err(exception_text(std::current_exception()));
  }
  if (pasted) {
    // Counts from when the text was ready, so the wait in the paste queue is included.
    log()->debug("Text pasted successfully in {}", format_duration(environment(app)->now() - created));
  } else {
    log()->error("Failed to paste transcription: {}", pasted.error());
    emit_event(app, "paste-error", nullptr);
  }
  // Runs after success and failure alike, since exceptions from the paste were caught above.
  give_back_outputs();
}

}  // namespace velmar::dictation
