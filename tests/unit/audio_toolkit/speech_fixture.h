#pragma once
// Fixtures made at run time (tests and bench/audio_pipeline): a scratch folder, and spoken English from
// espeak-ng converted by sox to a mono 16-bit WAV at a chosen rate with silence around it.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmar::test {

// A fresh folder under the temp dir, removed with the object.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Runs a program found on PATH with these arguments, output discarded; true when it exits with 0.
bool run_program(const std::vector<std::string>& argv);

// Writes `out`: `text` spoken, at `rate` Hz, with `pad_seconds` of digital silence before and after.
// Returns a reason when espeak-ng or sox is missing or fails (the caller skips).
std::optional<std::string> make_speech_wav(const std::filesystem::path& out, const std::string& text, int rate,
                                           double pad_seconds);

// The path of the voice-activity model, or nothing when bootstrap has not fetched it.
std::optional<std::filesystem::path> vad_model_path();

}  // namespace velmar::test
