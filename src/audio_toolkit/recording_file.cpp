/*
 * Saves a recording under a free time-based name in two steps: the samples are first written to a
 * hidden ".partial" file, which is then hard-linked to its final name. The link either creates the
 * whole entry or fails, so no reader meets a half-written ".wav". A taken name leads to the next
 * suffix, while other link errors end the attempt.
 */
#include "audio_toolkit/recording_file.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "audio_toolkit/wav_file.h"

namespace velmar::audio_toolkit {
namespace {

// For 50 seconds, attempt 0 gives "velmar-50.wav" and attempt 2 gives "velmar-50-2.wav".
std::string candidate_name(std::int64_t seconds, int attempt) {
  std::string name = "velmar-" + std::to_string(seconds);
  if (attempt > 0) name += "-" + std::to_string(attempt);
  return name + ".wav";
}

// Must lie in the target folder, because a hard link cannot cross file systems. The process id
// separates processes, the atomic counter separates calls within one.
std::filesystem::path staging_path(const std::filesystem::path& folder) {
  static std::atomic<unsigned> counter{0};
  return folder / (".velmar-recording-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".partial");
}

}  // namespace

base::Result<std::string> write_new_recording(const std::filesystem::path& folder, std::int64_t unix_seconds,
                                              std::span<const float> samples) {
  auto staged = staging_path(folder);
  if (auto written = write_wav_file(staged, samples); !written) return base::err(written.error());
  // link() never replaces an existing file, so a name that is taken is simply passed over.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string name = candidate_name(unix_seconds, attempt);
    if (::link(staged.c_str(), (folder / name).c_str()) == 0) {
      std::error_code ignored;
      std::filesystem::remove(staged, ignored);
      return name;
    }
    if (errno != EEXIST) {
      // Read errno before the removal below, which may overwrite it.
      std::string reason = std::strerror(errno);
      std::error_code ignored;
      std::filesystem::remove(staged, ignored);
      return base::err("Failed to save recording: " + reason);
    }
  }
  std::error_code ignored;
  std::filesystem::remove(staged, ignored);
  return base::err("Failed to save recording: no free file name");
}

}  // namespace velmar::audio_toolkit
