#pragma once
// The one sequence that turns a file into stored and delivered text, for the queue worker and the
// single-file command: decode, transcribe, post-process, optionally a WAV copy and a history entry,
// optionally a paste handed to the main thread.
#include "managers/file_transcription/file_transcription_job.h"
#include "managers/file_transcription/file_transcription_services.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

namespace velmar::file_transcription {

struct FileTranscriptionOptions {
  bool save_to_history = false;
  bool paste_result = false;
};

// Callable from any thread, also from several at once.
using FileProgress = std::function<void(FileTranscriptionStage, std::uint8_t)>;

struct FileTranscriptionOutcome {
  std::optional<std::int64_t> history_entry_id;
  std::string transcription;  // as recognised, before post-processing
  std::optional<std::string> post_processed_text;
  std::optional<std::string> file_name;  // the WAV copy in the recordings folder
  std::int64_t duration_millis = 0;
};

// The error texts: "Audio load task panicked: {}", "Failed to load audio file: {}", "Audio file contains
// no samples", "Transcription task panicked: {}", the engine's own text, "{quoted path} is too long to
// transcribe with the memory available: {hours} h" (the engine ran out of it), "No speech detected in the audio
// file", "WAV save task panicked: {}", "Failed to save audio file: {}", "Failed to save history entry: {}",
// "Failed to paste transcription: {}". Nothing done before a failure is undone. A requested `stop` ends a
// running decode at once, a running recognition at the engine's next step, and starts no further step:
// "Cancelled".
base::Result<FileTranscriptionOutcome> run_file_transcription_pipeline(
    const FileTranscriptionPipelineServices& services, const std::filesystem::path& path,
    const FileTranscriptionOptions& options, const FileProgress& progress, std::stop_token stop = {});

// The limits of a file's decode before its transcription: its audio may take what the memory budget leaves
// beside the engine's own reservation (audio_toolkit::audio_memory_budget), so a file admitted does not run
// out of memory in the engine.
audio_toolkit::DecodeLimits transcription_decode_limits(const FileTranscriptionPipelineServices& services,
                                                        std::stop_token stop);

// The length of 16 kHz samples in milliseconds, rounded half away from zero.
std::int64_t duration_millis_of(std::size_t samples);

// Reserves a free name "velmar-upload-{unix seconds}.wav" in `folder` (or "-2", "-3" … before ".wav" when
// that second's name is taken) by creating the file exclusively, so no two copies share a name.
base::Result<std::string> reserve_upload_name(const std::filesystem::path& folder, std::int64_t unix_seconds);

}  // namespace velmar::file_transcription
