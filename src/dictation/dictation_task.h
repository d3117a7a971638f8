#pragma once
// The second half of a dictation: stop the recording, write its file while transcribing, post-process,
// store the history entry, hand the text to the paste thread, and tell the coordinator when it is done.

#include "dictation/managers.h"
#include "managers/post_process/post_process_step.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace shellkit {
class AppState;
}

namespace velmar::dictation {

inline constexpr std::uint32_t kSampleRate = 16000;
// The `error_type` of "recording-error" when a recording ended with no samples at all.
inline constexpr const char* kNoAudioError = "no_audio";

// Sent to every window when a dictation's recording could not be turned into text, so the user learns why
// nothing was pasted: `error_type` is "no_model" (none is selected), "model_load_failed" or
// "transcription_failed", and `detail` the transcription's error text.
inline constexpr const char* kTranscriptionFailedEvent = "transcription-failed";
nlohmann::ordered_json transcription_failed_payload(const std::string& selected_model, const std::string& error);

using post_process::ProcessedTranscription;

// The conversion and rewrite step after transcription; it never fails (a skipped or failed stage leaves the
// text as it was). Without one the text passes unchanged.
class PostProcessor {
 public:
  virtual ~PostProcessor() = default;
  virtual ProcessedTranscription post_process_transcription(const std::string& raw_text, bool post_process) = 0;
};

// Tells the coordinator that the task has ended when it goes out of scope, on every way out.
class ProcessingFinishedGuard {
 public:
  explicit ProcessingFinishedGuard(const DictationManagers& managers) : managers_(managers) {}
  ~ProcessingFinishedGuard();
  ProcessingFinishedGuard(const ProcessingFinishedGuard&) = delete;
  ProcessingFinishedGuard& operator=(const ProcessingFinishedGuard&) = delete;

 private:
  const DictationManagers& managers_;
};

// The recorded count in milliseconds at 16 kHz, rounded half away from zero.
std::int64_t recording_duration_ms(std::size_t recorded_count);

// Runs the task to its end on the calling thread (a worker of the runtime); never throws.
void run_transcription_task(shellkit::AppState& app, const DictationManagers& managers, const std::string& binding_id,
                            bool post_process);

// The paste job: pastes, reports a failure as "paste-error", then gives the overlay and tray back the way its
// caller says (a dictation's: unless a later dictation has begun; a file's: give_outputs_back).
void paste_job(shellkit::AppState& app, const std::string& text, std::chrono::steady_clock::time_point created,
               const std::function<void()>& give_back_outputs);

}  // namespace velmar::dictation
