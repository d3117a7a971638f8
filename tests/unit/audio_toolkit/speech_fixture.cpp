/*
 * Makes test inputs at run time by running outside programs and waiting for them to end.
 * make_speech_wav chains two of them through an intermediate file and returns a text on failure,
 * which a test can use as its reason to skip. ScratchDir gives each object its own folder to hold
 * such files.
 */
#include "unit/audio_toolkit/speech_fixture.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

extern char** environ;

namespace velmar::test {

ScratchDir::ScratchDir() {
  static std::atomic<int> counter{0};
  // The process id separates test programs running side by side, the counter separates objects
  // within one.
  path_ = std::filesystem::temp_directory_path() /
          ("velmar-audio-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
  // An earlier process with the same id may have left this folder behind.
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

ScratchDir::~ScratchDir() {
  // The error_code overload reports file system errors without throwing, which a destructor must
  // not do.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

bool run_program(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  // A child killed by a signal has no exit code and counts as failure.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::optional<std::string> make_speech_wav(const std::filesystem::path& out, const std::string& text, int rate,
                                           double pad_seconds) {
  // For speech.wav this is speech-espeak.wav beside it, which stays until the folder is removed.
  auto raw = out.parent_path() / (out.stem().string() + "-espeak.wav");
  if (!run_program({"espeak-ng", "-w", raw.string(), text})) return "espeak-ng is not available";
  std::string pad = std::to_string(pad_seconds);
  if (!run_program(
          {"sox", raw.string(), "-r", std::to_string(rate), "-c", "1", "-b", "16", out.string(), "pad", pad, pad})) {
    return "sox is not available";
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> vad_model_path() {
  std::filesystem::path model = VELMAR_SOURCE_DIR "/resources/models/silero_vad_v4.onnx";
  if (!std::filesystem::exists(model)) return std::nullopt;
  return model;
}

}  // namespace velmar::test
