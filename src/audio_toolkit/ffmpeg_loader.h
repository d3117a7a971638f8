#pragma once
// The external decoder: Debian's ffmpeg and ffprobe programs, started by argument vector. A file reaches
// them only as "file:" + its absolute path under "-protocol_whitelist file", so a path that looks like an
// option or a URL cannot make them read from the network, and under "-format_whitelist" with the demuxers
// that read only the file they are given (demuxer_choice.h), so a playlist, a list of files or an image
// sequence cannot make them read another file. Only a regular file is handed to them. Every run has a time
// limit, and a cancel kills and reaps the program at once.
#include "platform/child_process.h"
#include "audio_toolkit/decode_limits.h"
#include "base/result.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmar::audio_toolkit {

// A whole percentage of the loader's work, called on the decoding thread; an empty function reports nothing.
using LoaderProgress = std::function<void(std::uint8_t)>;

// Container extensions (lower case, without the dot) that go to ffmpeg first when it is available.
bool needs_ffmpeg(std::string_view extension);

// The path between double quotes with backslashes, quotes and control characters escaped, for messages.
std::string quoted_path(const std::filesystem::path& path);

// The argument that names the file to the programs: "file:" + the absolute path.
std::string ffmpeg_input_argument(const std::filesystem::path& path);

// Samples at 16 kHz for a duration in seconds, rounded half away from zero; 0 for a negative or non-numeric
// duration, the largest value for one beyond range.
std::uint64_t estimated_sample_count(double seconds);

// How many samples a claimed length may reserve up front: two hours at 16 kHz. A longer file still decodes;
// its buffer grows as the data arrives.
inline constexpr std::uint64_t kMaxReservedSamples = 2ull * 3600 * 16000;

struct ExternalDecoderOptions {
  std::vector<std::filesystem::path> search = platform::default_program_search();
  std::chrono::milliseconds version_limit{10000};
  std::chrono::milliseconds probe_limit{30000};
  // A decode may run this long plus the given share of the probed duration (ffmpeg decodes audio many
  // times faster than real time, so the bound only ends runs that hang).
  std::chrono::milliseconds decode_base_limit{60000};
  double decode_limit_per_audio_second = 0.25;
  // The demuxers the programs may use; none: process_allowed_demuxers().
  std::optional<std::string> format_whitelist;
};

class ExternalDecoder {
 public:
  explicit ExternalDecoder(ExternalDecoderOptions options = {});

  // Whether "ffmpeg -version" runs and exits with 0 within its time limit; asked once, then remembered.
  bool ffmpeg_available();

  // The container's duration in seconds: "Failed to spawn ffprobe", "ffprobe failed" (also after its time
  // limit, and for a container that is not an audio or video one) or "Failed to parse ffprobe duration";
  // "Cancelled" when `stop` is requested. A path that is there but no regular file (a fifo, a device, a
  // folder) starts no program: "ffprobe failed".
  base::Result<double> probe_duration_ffprobe(const std::filesystem::path& path, std::stop_token stop = {});

  // 16 kHz mono 32-bit float samples of the file's first audio stream. Besides the runner's own errors:
  // "ffmpeg did not finish within {} s" (killed at the time limit), the too-long error of decode_limits.h
  // (a probed duration or an output beyond `limits.max_samples`, or memory running out for the output) and
  // "Cancelled". A path that is there but no regular file starts no program: "ffmpeg failed to decode audio:
  // not a regular file".
  base::Result<std::vector<float>> decode_with_ffmpeg(const std::filesystem::path& path, const LoaderProgress& progress,
                                                      const DecodeLimits& limits = {});

  // How long a decode of `seconds` of audio may run (0 when the duration is unknown).
  std::chrono::milliseconds decode_time_limit(double seconds) const;

 private:
  const std::string& format_whitelist() const;

  ExternalDecoderOptions options_;
  std::once_flag availability_once_;
  bool available_ = false;
};

// The decoder the program uses: one per process, so the availability answer is worked out once.
ExternalDecoder& process_external_decoder();

}  // namespace velmar::audio_toolkit
