/*
 * Adapts the transcription manager, the dictation outputs and the recorder to the interfaces that
 * file transcription uses. Each adapter keeps only a reference to AppState and fetches its target
 * inside the call, so it can be registered before that target exists. Text flows from the engine
 * adapter through the language-model step to the paste queue, and the indicator adapter sets the
 * overlay and tray around that work.
 */
#include "app/file_transcription_wiring.h"

#include "dictation/dictation_task.h"
#include "dictation/environment.h"
#include "dictation/managers.h"
#include "dictation/outputs.h"
#include "commands/file_transcription.h"
#include "commands/post_process.h"
#include "settings/settings_store.h"
#include "managers/file_transcription/file_transcription_services.h"
#include "managers/transcription/transcription_manager.h"

#include <chrono>
#include <memory>

namespace velmar {
namespace {

// The states below live in the application state, which outlives every call into them.
class ManagerEngine final : public file_transcription::FileTranscriptionEngine {
 public:
  explicit ManagerEngine(shellkit::AppState& state) : state_(state) {}
  void initiate_model_load() override {
    // Without a registered manager the request is silently dropped; transcribe is where the
    // absence becomes an error.
    if (auto manager = state_.try_get<transcription::TranscriptionManager>()) manager->initiate_model_load();
  }
  std::uint64_t memory_to_reserve() override {
    auto manager = state_.try_get<transcription::TranscriptionManager>();
    return manager ? manager->memory_to_reserve() : 0;
  }
  base::Result<std::string> transcribe(std::vector<float> samples, std::optional<Progress> progress,
                                       std::stop_token stop) override {
    auto manager = state_.try_get<transcription::TranscriptionManager>();
    if (!manager) return base::err("Model is not loaded for transcription.");
    // An absent progress callback becomes an empty Progress, because the manager takes a Progress
    // and not an optional.
    auto text = manager->transcribe(std::move(samples), progress ? std::move(*progress) : Progress{}, std::move(stop));
    // Out of memory is translated from the manager's failure kind to the engine's, keeping the
    // message, so that callers can recognise it without knowing the manager. Other failures pass
    // through unchanged.
    if (!text && text.failure().kind == transcription::kTranscriptionOutOfMemory)
      return base::err(text.error(), file_transcription::kEngineOutOfMemory);
    return text;
  }

 private:
  shellkit::AppState& state_;
};

class DictationOutput final : public file_transcription::FileTranscriptionOutput {
 public:
  explicit DictationOutput(shellkit::AppState& state) : state_(state) {}
  file_transcription::PostProcessedTranscription post_process_transcription(const std::string& text,
                                                                            bool post_process) override {
    auto processed =
        commands::post_process_transcription(state_.try_get<settings::SettingsStore>(),
                                             state_.try_get<post_process::PostProcessOptions>(), text, post_process);
    return {std::move(processed.final_text), std::move(processed.post_processed_text),
            std::move(processed.post_process_prompt)};
  }
  base::Status paste_file_result(const std::string& text) override {
    // The local reference lets the job capture the AppState itself; naming state_ in the lambda
    // would capture this and tie the job to the adapter's lifetime.
    auto& app = state_;
    // Taken before queueing, so time spent waiting in the queue counts towards the age measured
    // from it.
    const auto created = std::chrono::steady_clock::now();
    // The text is copied into the job, which may run after this call has returned. The status
    // returned covers the queueing alone: the job returns void and cannot report how the paste
    // went.
    return dictation::environment(app)->queue_paste([&app, text, created] {
      dictation::paste_job(app, text, created, [&app] { dictation::give_outputs_back(app); });
    });
  }

 private:
  shellkit::AppState& state_;
};

class RecorderProbe final : public commands::RecordingProbe {
 public:
  explicit RecorderProbe(shellkit::AppState& state) : state_(state) {}
  bool is_recording() override {
    // No registered recorder counts as not recording.
    auto recorder = state_.try_get<dictation::RecordingControl>();
    return recorder && recorder->is_recording();
  }

 private:
  shellkit::AppState& state_;
};

class OverlayAndTray final : public commands::TranscribingIndicator {
 public:
  explicit OverlayAndTray(shellkit::AppState& state) : state_(state) {}
  void show_transcribing() override {
    dictation::overlay(state_)->show_transcribing_overlay();
    dictation::tray(state_)->change_tray_icon(dictation::TrayState::Transcribing);
  }
  // The same call is handed to paste_job as its callback, so both paths restore the overlay and
  // tray alike.
  void show_idle() override { dictation::give_outputs_back(state_); }

 private:
  shellkit::AppState& state_;
};

}  // namespace

void install_file_transcription_services(shellkit::AppState& state) {
  // The explicit shared_ptr to the interface sets the type under which AppState stores the object;
  // registered as ManagerEngine, it would not be found by a lookup for FileTranscriptionEngine.
  // The same holds for the registrations below.
  state.manage(std::shared_ptr<file_transcription::FileTranscriptionEngine>(std::make_shared<ManagerEngine>(state)));
  state.manage(std::shared_ptr<file_transcription::FileTranscriptionOutput>(std::make_shared<DictationOutput>(state)));
  state.manage(std::shared_ptr<commands::RecordingProbe>(std::make_shared<RecorderProbe>(state)));
  state.manage(std::shared_ptr<commands::TranscribingIndicator>(std::make_shared<OverlayAndTray>(state)));
}

}  // namespace velmar
