#include "app/shutdown.h"

#include "dictation/audio_feedback_output.h"
#include "dictation/paste_thread.h"
#include "dictation/transcription_coordinator.h"
#include "managers/audio/audio_recording_manager.h"
#include "managers/file_transcription/file_transcription_queue.h"
#include "managers/model/model_manager.h"
#include "managers/transcription/transcription_manager.h"
#include "settings/settings_store.h"
#include "shellkit/runtime.h"
#include "shortcuts/session_monitor.h"
#include "shortcuts/shortcuts.h"

namespace velmar {

void shut_down(shellkit::AppState& state) {
  // 1. No key reaches the dictation any more: the event door closes, the native implementation's manager,
  //    matcher and listener threads end with their grabs, the shell implementation lets go of its grabs,
  //    and no resume or unlock starts a recovery.
  if (auto shortcuts = state.try_get<shortcut::Shortcuts>()) shortcuts->shutdown();
  if (auto monitor = state.try_get<shortcut::SessionMonitor>()) monitor->stop_session_monitor();
  // 2. No dictation message or paste runs: the coordinator's thread and the paste thread end.
  if (auto coordinator = state.try_get<dictation::TranscriptionCoordinator>()) coordinator->shutdown();
  if (auto paste_thread = state.try_get<dictation::PasteThread>()) paste_thread->shutdown();
  // 3. The idle watcher ends, and a model load under way is waited for and dropped.
  if (auto transcription = state.try_get<transcription::TranscriptionManager>()) transcription->shutdown();
  // 4. The file queue's running job stops at its next step and no other is taken up.
  if (auto queue = state.try_get<file_transcription::FileTranscriptionQueueManager>()) queue->shutdown();
  // 5. Downloads end at their next check.
  if (auto models = state.try_get<model::ModelManager>()) models->stop_all_downloads();
  // 6. Long command work is asked to stop; every pool and waiting thread is joined and queued work dropped.
  if (auto runtime = state.try_get<shellkit::Runtime>()) runtime->shutdown();
  // 7. The microphone is released with the output's mute as it was found, its timer stopped, and the
  //    feedback output's thread ends.
  if (auto recording = state.try_get<audio::AudioRecordingManager>()) recording->shutdown();
  if (auto feedback = state.try_get<dictation::AudioFeedbackOutput>()) feedback->shutdown();
  // 8. Settings changed in the last moments are written.
  if (auto store = state.try_get<settings::SettingsStore>()) (void)store->flush();
}

}  // namespace velmar
