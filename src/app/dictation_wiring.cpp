/*
 * Connects the dictation code to the application through the shared AppState. install_dictation
 * registers the paste thread, the environment's functions, the synthesiser factory, the clipboard
 * and the outputs; start_dictation collects the environment and outputs together with the
 * managers, checks the set and registers the coordinator. The adapters and some of the lambdas
 * hold plain references to the shell or its state, which must therefore outlive them.
 */
#include "app/dictation_wiring.h"

#include "app/overlay_control.h"
#include "app/own_keystrokes.h"
#include "app/tray.h"
#include "base/log.h"
#include "base/event_emitter.h"
#include "dictation/actions.h"
#include "dictation/dictation_task.h"
#include "dictation/environment.h"
#include "dictation/feedback_sounds.h"
#include "dictation/managers.h"
#include "dictation/outputs.h"
#include "dictation/paste.h"
#include "dictation/paste_thread.h"
#include "dictation/transcription_coordinator.h"
#include "commands/post_process.h"
#include "managers/history/history_manager.h"
#include "settings/settings_store.h"
#include "shellkit/runtime.h"
#include "platform/x11/x_clipboard.h"
#include "platform/x11/xtest_synthesizer.h"
#include "shellkit/main_thread.h"

#include <thread>

namespace velmar {
namespace {

class AppTrayControl final : public dictation::TrayControl {
 public:
  explicit AppTrayControl(shellkit::Shell& shell) : shell_(shell) {}
  void change_tray_icon(dictation::TrayState state) override {
    // The cast carries over only the number, so dictation::TrayState and TrayIconState must give
    // matching states the same values.
    velmar::change_tray_icon(shell_, static_cast<TrayIconState>(state));
  }

 private:
  shellkit::Shell& shell_;
};

// The language-model step the dictation task calls after every transcription.
class StoredSettingsPostProcessor final : public dictation::PostProcessor {
 public:
  explicit StoredSettingsPostProcessor(shellkit::AppState& state) : state_(state) {}
  dictation::ProcessedTranscription post_process_transcription(const std::string& raw_text,
                                                               bool post_process) override {
    // Both objects are looked up at each call, so the ones registered at that moment are used.
    return commands::post_process_transcription(state_.try_get<settings::SettingsStore>(),
                                                state_.try_get<post_process::PostProcessOptions>(), raw_text,
                                                post_process);
  }

 private:
  shellkit::AppState& state_;
};

}  // namespace

void install_dictation(shellkit::Shell& shell) {
  auto& state = shell.state();
  auto paste_thread = std::make_shared<dictation::PasteThread>();
  state.manage(paste_thread);
  auto env = std::make_shared<dictation::DictationEnvironment>();
  env->sleep = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
  env->spawn_thread = [&state](std::function<void()> job) { dictation::spawn_on_runtime(state, std::move(job)); };
  // The lambda holds its own shared_ptr, which keeps the PasteThread object alive for as long as
  // the environment can queue into it.
  env->queue_paste = [paste_thread](std::function<void()> job) { return paste_thread->post(std::move(job)); };
  state.manage(env);
  // own_keystrokes is called once, during installation, while a synthesiser is opened anew each
  // time the factory is called.
  state.manage(std::make_shared<dictation::InputSynthesizerFactory>(
      dictation::InputSynthesizerFactory{[own_keys = own_keystrokes(state)] {
        return platform::x11::open_xtest_synthesizer({}, platform::x11::kBorrowedKeyHold, own_keys);
      }}));
  // Failure to open the clipboard is only logged: installation goes on, with no
  // platform::Clipboard registered here.
  if (auto clipboard = platform::x11::XClipboard::open())
    state.manage(std::shared_ptr<platform::Clipboard>(std::move(clipboard.value())));
  else
    base::log::get("velmar_lib::clipboard")->warn("No clipboard for pasting: {}", clipboard.error());
  // AppState is searched by type, so the adapter is registered as the interface the dictation code
  // asks for, not as AppTrayControl.
  state.manage(std::shared_ptr<dictation::TrayControl>(std::make_shared<AppTrayControl>(shell)));
  auto overlay = std::make_shared<AppOverlayControl>(shell);
  // One object is registered under its own type and under the interface, so both lookups reach the
  // same overlay.
  state.manage(overlay);
  state.manage(std::shared_ptr<dictation::OverlayControl>(overlay));
  state.manage(std::shared_ptr<dictation::FeedbackSounds>(std::make_shared<dictation::AppFeedbackSounds>(state)));
}

base::Status start_dictation(shellkit::AppState& state) {
  // Filled by position, so the order must follow the fields of DictationManagers.
  dictation::DictationManagers managers{
      state.try_get<dictation::RecordingControl>(), state.try_get<dictation::TranscriptionControl>(),
      state.try_get<history::HistoryManager>(), state.try_get<shellkit::Runtime>(), dictation::environment(state)};
  managers.settings = state.try_get<settings::SettingsStore>();
  managers.events = state.try_get<base::EventEmitter>();
  managers.overlay = dictation::overlay(state);
  managers.tray = dictation::tray(state);
  managers.sounds = dictation::sounds(state);
  managers.shortcuts = dictation::shortcuts(state);
  managers.mute_gate = std::make_shared<dictation::MuteGate>();
  managers.counter = std::make_shared<dictation::DictationCounter>();
  managers.post_processor = std::make_shared<StoredSettingsPostProcessor>(state);
  // Checked while managers is still whole, since the next statement moves it into the coordinator.
  if (auto checked = dictation::check_dictation_managers(managers); !checked) return checked;
  state.manage(std::make_shared<dictation::TranscriptionCoordinator>(state, std::move(managers)));
  return base::ok_status();
}

}  // namespace velmar
