#pragma once
// What the file pipeline takes from the rest of the program, as small interfaces: the transcription
// manager's two calls, the dictation flow's post-processing and paste, and where blocking work runs. The
// application registers adapters over the real parts; tests register fakes.
#include "audio_toolkit/decode_limits.h"
#include "audio_toolkit/ffmpeg_loader.h"
#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace velmar::history {
class HistoryManager;
}

namespace velmar::file_transcription {

// The error kind of a transcription that ran out of memory.
enum FileEngineErrorKind : std::uint16_t { kEngineOutOfMemory = 1 };

// The transcription manager as the file pipeline uses it.
class FileTranscriptionEngine {
 public:
  virtual ~FileTranscriptionEngine() = default;
  using Progress = std::function<void(std::uint8_t percent)>;
  // TranscriptionManager::initiate_model_load: returns at once; loads the selected model in the background
  // unless one is loaded or loading.
  virtual void initiate_model_load() = 0;
  // TranscriptionManager::memory_to_reserve: bytes the engine still takes beside the audio (the model when
  // none is loaded, and one window's working memory).
  virtual std::uint64_t memory_to_reserve() = 0;
  // TranscriptionManager::transcribe: the cleaned text of 16 kHz mono samples, waiting for a load in
  // progress; "Model is not loaded for transcription." without a model. Reports 30 to 85 when given progress.
  // A stop requested through `stop` ends the recognition early with an error; memory that runs out, with an
  // error of kind kEngineOutOfMemory.
  virtual base::Result<std::string> transcribe(std::vector<float> samples, std::optional<Progress> progress,
                                               std::stop_token stop) = 0;
};

// post_process_transcription's three answers.
struct PostProcessedTranscription {
  std::string final_text;
  std::optional<std::string> post_processed_text;
  std::optional<std::string> post_process_prompt;
};

// The dictation flow's steps after recognition, as the file pipeline uses them.
class FileTranscriptionOutput {
 public:
  virtual ~FileTranscriptionOutput() = default;
  // post_process_transcription: script conversion and, when asked, the language-model rewrite; never fails.
  virtual PostProcessedTranscription post_process_transcription(const std::string& text, bool post_process) = 0;
  // Hands the paste of a file's text (paste_file_result: paste_transcript, and on failure the log line and
  // "paste-error") to the main thread without waiting; the shell's error text when it cannot take the work.
  virtual base::Status paste_file_result(const std::string& text) = 0;
};

// Runs `work` where blocking work belongs and waits for it; the description of the failure when the job
// itself failed (it threw). The default runs it on the calling thread.
using BlockingRunner = std::function<base::Status(const std::function<void()>& work)>;
base::Status run_here(const std::function<void()>& work);

using AudioDecoder = std::function<base::Result<std::vector<float>>(
    const std::filesystem::path&, const audio_toolkit::LoaderProgress&, const audio_toolkit::DecodeLimits&)>;

struct FileTranscriptionPipelineServices {
  std::shared_ptr<FileTranscriptionEngine> engine;
  std::shared_ptr<FileTranscriptionOutput> output;
  std::shared_ptr<history::HistoryManager> history;
  // The setting `post_process_enabled`, read right before post-processing.
  std::function<bool()> post_process_enabled;
  AudioDecoder decode;  // decode_audio_file when empty
  // The memory a transcription may take (see audio_toolkit::audio_memory_budget); this process's when empty.
  std::function<audio_toolkit::AvailableMemory()> available_memory;
  BlockingRunner run_blocking = run_here;
  // Unix seconds, for the recording copy's name.
  std::function<std::int64_t()> clock;
};

}  // namespace velmar::file_transcription
