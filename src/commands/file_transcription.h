#pragma once
// The file-transcription commands: the queue's five commands, the single-file command and the new
// transcription of a history entry from its recording; and the services their work is assembled from.
#include "commands/command_context.h"
#include "managers/file_transcription/file_transcription_queue.h"
#include "managers/file_transcription/file_transcription_worker.h"
#include "managers/history/history_manager.h"
#include "settings/settings_store.h"
#include "shellkit/runtime.h"

#include <memory>

namespace velmar::commands {

using file_transcription::FileTranscriptionEngine;
using file_transcription::FileTranscriptionQueueManager;

// AudioRecordingManager::is_recording as the queue worker asks it; registered by the application.
class RecordingProbe {
 public:
  virtual ~RecordingProbe() = default;
  virtual bool is_recording() = 0;
};

// The overlay and tray while the single-file command works: show_transcribing_overlay with the tray's
// transcribing icon, then hide_recording_overlay with the idle icon. Registered by the application.
class TranscribingIndicator {
 public:
  virtual ~TranscribingIndicator() = default;
  virtual void show_transcribing() = 0;
  virtual void show_idle() = 0;
};

// What the application registered for file transcription; any part may be absent.
struct RegisteredFileServices {
  std::shared_ptr<FileTranscriptionEngine> engine;
  std::shared_ptr<file_transcription::FileTranscriptionOutput> output;
  std::shared_ptr<history::HistoryManager> history;
  std::shared_ptr<settings::SettingsStore> store;
  std::shared_ptr<shellkit::Runtime> runtime;
};

// The pipeline's services from the registered parts. Parts that are not registered are stood in for: no
// engine answers "Model is not loaded for transcription.", no output keeps the text as recognised and
// cannot paste. Blocking steps run on the runtime's blocking pool when `on_blocking_pool`, else in place.
file_transcription::FileTranscriptionPipelineServices pipeline_services(const RegisteredFileServices& registered,
                                                                        bool on_blocking_pool);
// What the queue worker needs; it runs on a thread of its own, so its steps run in place.
file_transcription::FileTranscriptionWorkerServices worker_services(const RegisteredFileServices& registered,
                                                                    std::shared_ptr<RecordingProbe> probe);

// Queue commands.
Answer enqueue_file_transcriptions(CommandContext&, const Args&, FileTranscriptionQueueManager&);
Answer get_file_transcription_queue(CommandContext&, const Args&, FileTranscriptionQueueManager&);
Answer cancel_file_transcription_job(CommandContext&, const Args&, FileTranscriptionQueueManager&);
Answer delete_file_transcription_job(CommandContext&, const Args&, FileTranscriptionQueueManager&);
// Declared without the manager: it answers null also when no queue is registered.
Answer clear_finished_file_transcription_jobs(CommandContext&, const Args&,
                                              std::shared_ptr<FileTranscriptionQueueManager>);

// Arguments "filePath", "saveToHistory", "pasteResult" → FileTranscriptionResult.
Answer transcribe_audio_file(CommandContext&, const Args&, const history::HistoryManager&, FileTranscriptionEngine&,
                             std::shared_ptr<FileTranscriptionEngine>,
                             std::shared_ptr<file_transcription::FileTranscriptionOutput>,
                             std::shared_ptr<history::HistoryManager>, std::shared_ptr<settings::SettingsStore>,
                             std::shared_ptr<shellkit::Runtime>, std::shared_ptr<TranscribingIndicator>);
// Argument "id" → null.
Answer retry_history_entry_transcription(CommandContext&, const Args&, const history::HistoryManager&,
                                         FileTranscriptionEngine&, std::shared_ptr<FileTranscriptionEngine>,
                                         std::shared_ptr<file_transcription::FileTranscriptionOutput>,
                                         std::shared_ptr<history::HistoryManager>,
                                         std::shared_ptr<settings::SettingsStore>, std::shared_ptr<shellkit::Runtime>);

}  // namespace velmar::commands
