#pragma once
// What bounds one file decode: the caller's cancel, and the longest audio whose 16 kHz samples fit in the
// memory transcription needs for them. Both roads (ffmpeg and the in-process libraries) keep them.
#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <stop_token>

namespace velmar::audio_toolkit {

struct DecodeLimits {
  std::stop_token stop;
  // At 16 kHz; 0 means "from this machine's available memory" (max_samples_for_memory).
  std::uint64_t max_samples = 0;
};

// Error kinds of a decode that the other road must not try again.
inline constexpr std::uint16_t kDecodeCancelled = 1;
inline constexpr std::uint16_t kDecodeTooLong = 2;

// Memory one 16 kHz sample costs while a file is transcribed: the decoded float, a copy kept for the
// recording, the engine's features and the buffers' growth, four floats in all.
inline constexpr std::uint64_t kMemoryPerSample = 16;

std::uint64_t max_samples_for_memory(std::uint64_t available_bytes);
// MemAvailable of /proc/meminfo; the physical memory when that cannot be read.
std::uint64_t available_memory_bytes();
// The limit in samples: the given one, or the one this machine's available memory allows.
std::uint64_t resolved_max_samples(const DecodeLimits& limits);

// "{quoted path} is too long to transcribe: {hours} h"; `more_than` when only a lower bound is known
// (the stream ran past the limit while decoding).
base::Error too_long_error(const std::filesystem::path& path, double seconds, bool more_than);
base::Error cancelled_error();

}  // namespace velmar::audio_toolkit
