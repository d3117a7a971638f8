/*
 * Takes one audio file through decoding, recognition, post-processing and the optional saving and
 * pasting, returning at the first error. Decoding, recognition and the WAV write go through a
 * blocking runner and hand their results back through captured local variables, so the runner must
 * have finished the work before it reports success. After decoding and recognition the stop
 * request is checked ahead of the step's own error, so a step cut short by a cancel is reported as
 * cancelled and not as a failure.
 */
#include "managers/file_transcription/file_transcription_pipeline.h"

#include "audio_toolkit/audio_file_loader.h"
#include "audio_toolkit/wav_file.h"
#include "managers/history/history_manager.h"
#include "base/unicode.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <new>
#include <unistd.h>

namespace velmar::file_transcription {
namespace {

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

// The default runner: it works on the calling thread and turns an exception into an error, which
// the pipeline reports with its "panicked" texts.
base::Status run_here(const std::function<void()>& work) {
  try {
    work();
    return base::ok_status();
  } catch (const std::exception& e) {
    return base::err(e.what());
  } catch (...) {
    return base::err("unknown failure");
  }
}

// The hook for available memory replaces the system's figure when it is set. The engine's
// reservation is passed into the budget before the budget is turned into a number of samples.
audio_toolkit::DecodeLimits transcription_decode_limits(const FileTranscriptionPipelineServices& services,
                                                        std::stop_token stop) {
  const auto memory = services.available_memory ? services.available_memory() : audio_toolkit::available_memory();
  const auto budget = audio_toolkit::audio_memory_budget(memory, services.engine->memory_to_reserve());
  return {std::move(stop), audio_toolkit::max_samples_for_memory(budget), {}, true};
}

// 24000 samples are 1.5 seconds and give 1500.
std::int64_t duration_millis_of(std::size_t samples) {
  double ms = std::round(static_cast<double>(samples) / 16000.0 * 1000.0);
  // The constant is 2^63 as a double, one above the largest int64. Converting such a value would
  // be undefined, so it is capped first.
  if (ms >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(ms);
}

// For second 1700000000 the first try is "velmar-upload-1700000000.wav", the next
// "velmar-upload-1700000000-2.wav", up to "-9999".
base::Result<std::string> reserve_upload_name(const std::filesystem::path& folder, std::int64_t unix_seconds) {
  for (int n = 1; n < 10000; ++n) {
    std::string name =
        "velmar-upload-" + std::to_string(unix_seconds) + (n == 1 ? "" : "-" + std::to_string(n)) + ".wav";
    // O_EXCL makes the check and the creation one step, so two callers cannot both get the name.
    // Mode 0600 lets no other user read the recording.
    int fd = ::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      ::close(fd);
      // The empty file stays behind as the reservation, for the caller to fill or remove.
      return name;
    }
    // Only a taken name is worth another number; other errors, such as a missing folder, end the
    // search at once.
    if (errno != EEXIST) return base::err(std::strerror(errno));
  }
  return base::err("no free recording name");
}

base::Result<FileTranscriptionOutcome> run_file_transcription_pipeline(
    const FileTranscriptionPipelineServices& services, const std::filesystem::path& path,
    const FileTranscriptionOptions& options, const FileProgress& progress, std::stop_token stop) {
  auto report = [&](FileTranscriptionStage stage, std::uint8_t percent) {
    if (progress) progress(stage, percent);
  };
  // The conditional makes a temporary runner, and binding it to a const reference keeps it alive
  // until the function returns.
  const BlockingRunner& blocking = services.run_blocking ? services.run_blocking : BlockingRunner(run_here);

  report(FileTranscriptionStage::Loading, 5);
  audio_toolkit::LoaderProgress loader_progress;
  if (progress) loader_progress = [&](std::uint8_t p) { progress(FileTranscriptionStage::Loading, p); };
  const auto limits = transcription_decode_limits(services, stop);
  // Empty until the job has run; it may be dereferenced only once decode_job has succeeded.
  std::optional<base::Result<std::vector<float>>> decoded;
  auto decode_job = blocking([&] {
    decoded = services.decode ? services.decode(path, loader_progress, limits)
                              : audio_toolkit::decode_audio_file(path, loader_progress, limits);
  });
  if (!decode_job) return base::err("Audio load task panicked: " + decode_job.error());
  if (stop.stop_requested()) return audio_toolkit::cancelled_error();
  if (!decoded->ok()) return base::err("Failed to load audio file: " + decoded->error());
  std::vector<float> samples = std::move(*decoded).value();
  decoded.reset();
  if (samples.empty()) return base::err("Audio file contains no samples");

  FileTranscriptionOutcome outcome;
  // Must be taken here, since the samples are later moved into the engine.
  outcome.duration_millis = duration_millis_of(samples.size());
  report(FileTranscriptionStage::Transcribing, 10);
  services.engine->initiate_model_load();

  std::vector<float> kept;
  // The engine consumes the samples, so the WAV copy needs its own. Without saving, this second
  // buffer is not made.
  if (options.save_to_history) kept = samples;
  std::optional<FileTranscriptionEngine::Progress> engine_progress;
  if (progress) engine_progress = [&](std::uint8_t p) { progress(FileTranscriptionStage::Transcribing, p); };
  std::optional<base::Result<std::string>> recognised;
  auto transcribe_job = blocking([&] {
    // Caught inside the job so that running out of memory keeps its own kind. Left to the runner,
    // it would come back as a "panicked" text instead.
    try {
      recognised = services.engine->transcribe(std::move(samples), engine_progress, stop);
    } catch (const std::bad_alloc&) {
      recognised = base::err("out of memory", kEngineOutOfMemory);
    }
  });
  if (!transcribe_job) return base::err("Transcription task panicked: " + transcribe_job.error());
  if (stop.stop_requested()) return audio_toolkit::cancelled_error();
  // The helper is given seconds: 90000 ms are passed as 90.0.
  if (!recognised->ok() && recognised->failure().kind == kEngineOutOfMemory)
    return audio_toolkit::too_long_for_memory_error(path, static_cast<double>(outcome.duration_millis) / 1000.0);
  if (!recognised->ok()) return base::err(recognised->error());
  outcome.transcription = recognised->value();

  report(FileTranscriptionStage::Transcribing, 85);
  // Bytes that are not UTF-8 count as text.
  if (base::unicode::is_blank(outcome.transcription, base::utf8::Check::structure))
    return base::err("No speech detected in the audio file");

  report(FileTranscriptionStage::PostProcessing, 85);
  // Without the hook, post-processing counts as switched off, but the output service is still
  // called and told so.
  bool post_process = services.post_process_enabled ? services.post_process_enabled() : false;
  auto processed = services.output->post_process_transcription(outcome.transcription, post_process);
  outcome.post_processed_text = processed.post_processed_text;
  report(FileTranscriptionStage::PostProcessing, 95);

  // The last check before anything is written to the recordings folder.
  if (stop.stop_requested()) return audio_toolkit::cancelled_error();
  if (options.save_to_history) {
    report(FileTranscriptionStage::Saving, 95);
    if (!services.history) return base::err("Failed to save history entry: the history is not available");
    const auto& folder = services.history->recordings_dir();
    auto name = reserve_upload_name(folder, services.clock ? services.clock() : unix_now());
    if (!name) return base::err("Failed to save audio file: " + name.error());
    base::Status written = base::ok_status();
    auto wav_job = blocking([&] { written = audio_toolkit::write_wav_file(folder / name.value(), kept); });
    // Both failures leave a reserved name without a usable recording, so the file is removed. The
    // error_code overload keeps a failed removal from throwing and hiding the real error.
    if (!wav_job || !written) {
      std::error_code ec;
      std::filesystem::remove(folder / name.value(), ec);  // the empty reservation
      if (!wav_job) return base::err("WAV save task panicked: " + wav_job.error());
      return base::err("Failed to save audio file: " + written.error());
    }
    history::NewHistoryEntry entry{name.value(),
                                   outcome.transcription,
                                   post_process,
                                   processed.post_processed_text,
                                   processed.post_process_prompt,
                                   outcome.duration_millis};
    // The entry is saved after the WAV file is complete, so it does not name a recording that is
    // still being written.
    auto saved = services.history->save_transcription(entry);
    if (!saved) return base::err("Failed to save history entry: " + saved.error());
    outcome.history_entry_id = saved.value().id;
    outcome.file_name = name.value();
    report(FileTranscriptionStage::Saving, 99);
  }

  // A stop that arrives during saving still prevents the paste, while the saved entry and its WAV
  // file remain.
  if (stop.stop_requested()) return audio_toolkit::cancelled_error();
  // An empty final text is not an error; there is just nothing to paste.
  if (options.paste_result && !processed.final_text.empty()) {
    if (auto queued = services.output->paste_file_result(processed.final_text); !queued)
      return base::err("Failed to paste transcription: " + queued.error());
  }
  return outcome;
}

}  // namespace velmar::file_transcription
