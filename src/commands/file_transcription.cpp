#include "commands/file_transcription.h"

#include "audio_toolkit/audio_file_loader.h"
#include "base/json_text.h"
#include "managers/file_transcription/file_transcription_pipeline.h"
#include "managers/file_transcription/kernel_files.h"
#include "managers/history/history_manager.h"
#include "managers/history/recording_files.h"
#include "settings/settings_access.h"
#include "settings/settings_store.h"
#include "shellkit/runtime.h"

#include <thread>

namespace velmar::commands {
namespace {

using namespace file_transcription;
using Json = nlohmann::ordered_json;

// Keeps the engine pointer non-null for its users. Loading does nothing and no memory is reserved,
// so the absence shows only once `transcribe` is called.
class NoEngine final : public FileTranscriptionEngine {
 public:
  void initiate_model_load() override {}
  std::uint64_t memory_to_reserve() override { return 0; }
  base::Result<std::string> transcribe(std::vector<float>, std::optional<Progress>, std::stop_token) override {
    return base::err("Model is not loaded for transcription.");
  }
};

// Returns the text unchanged, with both optional parts empty and the flag ignored. Pasting reports
// an error instead of passing silently.
class KeepTextOutput final : public FileTranscriptionOutput {
 public:
  PostProcessedTranscription post_process_transcription(const std::string& text, bool) override {
    return {text, std::nullopt, std::nullopt};
  }
  base::Status paste_file_result(const std::string&) override { return base::err("paste is not available"); }
};

// The returned runner shares ownership of the runtime, so it can outlive the caller's pointer.
// `work` is captured by reference, which is valid because `get()` blocks until the pool has
// finished with it. A standard exception coming out of the job becomes an error status.
BlockingRunner blocking_pool_runner(std::shared_ptr<shellkit::Runtime> runtime) {
  return [runtime](const std::function<void()>& work) -> base::Status {
    try {
      return runtime->spawn_blocking([&work] { return run_here(work); }).get();
    } catch (const std::exception& e) {
      return base::err(e.what());
    }
  };
}

// Only a regular file is read; anything else that is there (a fifo, a device, a folder, a kernel file) is
// told apart from a path that is not.
base::Status check_regular_file(const std::string& path) {
  std::error_code ec;
  // The error-code form reports a missing path through the returned status instead of throwing.
  const auto status = std::filesystem::status(std::filesystem::path(path), ec);
  if (std::filesystem::is_regular_file(status) && !on_kernel_file_system(path)) return base::ok_status();
  // A regular file on a kernel file system fails the test above but does exist, so it passes this
  // line and is answered as "Not a regular file".
  if (!std::filesystem::exists(status)) return base::err("File not found: " + path);
  return base::err("Not a regular file: " + path);
}

}  // namespace

FileTranscriptionPipelineServices pipeline_services(const RegisteredFileServices& registered, bool on_blocking_pool) {
  FileTranscriptionPipelineServices services;
  services.engine = registered.engine;
  if (!services.engine) services.engine = std::make_shared<NoEngine>();
  services.output = registered.output;
  if (!services.output) services.output = std::make_shared<KeepTextOutput>();
  services.history = registered.history;
  auto store = registered.store;
  // The setting is read at each call, not once here, so a change applies to services already
  // built. Without a store it counts as off.
  services.post_process_enabled = [store] { return store && settings::get_settings(*store).post_process_enabled; };
  if (registered.runtime && on_blocking_pool) services.run_blocking = blocking_pool_runner(registered.runtime);
  return services;
}

FileTranscriptionWorkerServices worker_services(const RegisteredFileServices& registered,
                                                std::shared_ptr<RecordingProbe> probe) {
  FileTranscriptionWorkerServices services;
  services.pipeline = pipeline_services(registered, false);
  // Without a probe the worker is told that nothing is being recorded.
  services.is_recording = [probe] { return probe && probe->is_recording(); };
  return services;
}

Answer enqueue_file_transcriptions(CommandContext&, const Args& args, FileTranscriptionQueueManager& queue) {
  std::vector<EnqueueFileTranscriptionItem> items;
  for (const auto& item : args.json("request").at("items"))
    items.push_back({item.at("file_path").get<std::string>(), item.at("save_to_history").get<bool>(),
                     item.at("paste_result").get<bool>()});
  // All items go over in one call, in the order of the request, after each of them has been read.
  auto ids = queue.enqueue(items);
  if (!ids) return base::err(ids.error());
  return Json(ids.value());
}

Answer get_file_transcription_queue(CommandContext&, const Args&, FileTranscriptionQueueManager& queue) {
  return snapshot_json(queue.snapshot());
}

Answer cancel_file_transcription_job(CommandContext&, const Args& args, FileTranscriptionQueueManager& queue) {
  auto done = queue.cancel_job(args.string("job_id"));
  if (!done) return base::err(done.error());
  return ok_null();
}

Answer delete_file_transcription_job(CommandContext&, const Args& args, FileTranscriptionQueueManager& queue) {
  auto done = queue.delete_job(args.string("job_id"));
  if (!done) return base::err(done.error());
  return ok_null();
}

Answer clear_finished_file_transcription_jobs(CommandContext&, const Args&,
                                              std::shared_ptr<FileTranscriptionQueueManager> queue) {
  if (queue) queue->clear_finished();
  return ok_null();
}

// The two unnamed references are there so that the call is refused when the history or the engine
// is not registered. The shared pointers of the same types are the ones used, since the pipeline's
// services hold shared ownership.
Answer transcribe_audio_file(CommandContext&, const Args& args, const history::HistoryManager&,
                             FileTranscriptionEngine&, std::shared_ptr<FileTranscriptionEngine> engine,
                             std::shared_ptr<FileTranscriptionOutput> output,
                             std::shared_ptr<history::HistoryManager> history,
                             std::shared_ptr<settings::SettingsStore> store, std::shared_ptr<shellkit::Runtime> runtime,
                             std::shared_ptr<TranscribingIndicator> indicator) {
  std::string file_path = args.string("file_path");
  // Checked before the indicator is shown, so a refused path never switches it on.
  if (auto regular = check_regular_file(file_path); !regular) return regular.failure();
  if (indicator) indicator->show_transcribing();
  // The program's end stops it at its next step instead of waiting for the whole file.
  const auto stop = runtime ? runtime->stop_token() : std::stop_token();
  // `runtime` is moved away here, so the stop token has to be taken before this line.
  const RegisteredFileServices registered{std::move(engine), std::move(output), std::move(history), std::move(store),
                                          std::move(runtime)};
  auto outcome =
      run_file_transcription_pipeline(pipeline_services(registered, true), file_path,
                                      {args.boolean("save_to_history"), args.boolean("paste_result")}, {}, stop);
  // Reset before the outcome is examined, so a returned error also leaves the indicator idle.
  if (indicator) indicator->show_idle();
  if (!outcome) return base::err(outcome.error());
  const auto& done = outcome.value();
  Json result;
  result["transcription"] = done.transcription;
  result["post_processed_text"] = base::json_or_null(done.post_processed_text);
  result["history_entry_id"] = base::json_or_null(done.history_entry_id);
  result["file_name"] = base::json_or_null(done.file_name);
  return result;
}

// Transcribes an entry's recording again and replaces its text. The update is the last step, so
// any earlier error leaves the stored text as it was. The engine and the history arrive twice: by
// reference for direct use and to make them required, and as shared pointers for the services.
Answer retry_history_entry_transcription(CommandContext&, const Args& args, const history::HistoryManager& history,
                                         FileTranscriptionEngine& engine,
                                         std::shared_ptr<FileTranscriptionEngine> registered_engine,
                                         std::shared_ptr<FileTranscriptionOutput> output,
                                         std::shared_ptr<history::HistoryManager> registered_history,
                                         std::shared_ptr<settings::SettingsStore> store,
                                         std::shared_ptr<shellkit::Runtime> runtime) {
  std::int64_t id = args.int64("id");
  auto found = history.get_entry_by_id(id);
  if (!found) return base::err(found.error());
  // Two layers are checked: the lookup itself may fail, or it may succeed and hold no entry.
  if (!found.value()) return base::err("History entry " + std::to_string(id) + " not found");
  const auto& entry = *found.value();
  // The name comes from the database: only a plain name inside the recordings folder is ever opened.
  if (!history::is_plain_file_name(entry.file_name))
    return base::err("Failed to load audio: Recording file not found: " + entry.file_name);
  const auto stop = runtime ? runtime->stop_token() : std::stop_token();
  auto services = pipeline_services({std::move(registered_engine), std::move(output), std::move(registered_history),
                                     std::move(store), std::move(runtime)},
                                    true);
  // Decoding comes before the model load, so an unreadable or empty recording ends the call
  // without starting one.
  auto samples = audio_toolkit::decode_audio_file(history.recordings_dir() / entry.file_name, {},
                                                  transcription_decode_limits(services, {}));
  if (!samples) return base::err("Failed to load audio: " + samples.error());
  if (samples.value().empty()) return base::err("Recording has no audio samples");

  engine.initiate_model_load();
  // The job's status tells whether the work ran, and `text` holds what the engine answered. It is
  // read only after the job reported success. The lambda may borrow locals because the pool runner
  // waits for it.
  std::optional<base::Result<std::string>> text;
  auto job = services.run_blocking([&] { text = engine.transcribe(std::move(samples).value(), std::nullopt, stop); });
  if (!job) return base::err("Transcription task panicked: " + job.error());
  if (!text->ok()) return base::err(text->error());
  // Empty text is answered as an error, so silence never overwrites the entry's existing
  // transcription.
  if (text->value().empty()) return base::err("Recording contains no speech");

  // The choice stored with the entry decides on post-processing here, not the current setting.
  auto processed = services.output->post_process_transcription(text->value(), entry.post_process_requested);
  auto updated =
      history.update_transcription(id, text->value(), processed.post_processed_text, processed.post_process_prompt);
  if (!updated) return base::err(updated.error());
  return ok_null();
}

}  // namespace velmar::commands
