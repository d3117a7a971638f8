#pragma once
// What bounds one file decode: the caller's cancel, and the longest audio whose 16 kHz samples fit in the
// memory transcription needs for them. Both roads (ffmpeg and the in-process libraries) keep them.
#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>

namespace velmar::audio_toolkit {

// The soft address-space limit of this process in bytes; none when it is unlimited.
std::optional<std::uint64_t> process_address_space_limit();

// Where the memory a decode may take is read from; tests point it at files of their own.
struct MemorySource {
  std::filesystem::path meminfo = "/proc/meminfo";       // MemAvailable
  std::filesystem::path status = "/proc/self/status";    // VmSize: the address space in use
  std::filesystem::path cgroup = "/proc/self/cgroup";    // the process's cgroups, one line per hierarchy
  std::filesystem::path cgroup_root = "/sys/fs/cgroup";  // the unified hierarchy; a first-version memory
                                                         // controller's is its "memory" folder
  std::function<std::optional<std::uint64_t>()> address_space_limit = process_address_space_limit;
};

struct DecodeLimits {
  std::stop_token stop;
  // At 16 kHz; 0 means "from the memory `memory` tells" (max_samples_for_memory).
  std::uint64_t max_samples = 0;
  MemorySource memory;
};

// Error kinds of a decode that the other road must not try again.
enum DecodeErrorKind : std::uint16_t { kDecodeCancelled = 1, kDecodeTooLong = 2 };

// Memory one 16 kHz sample costs while a file is transcribed: the decoded float, a copy kept for the
// recording, the engine's features and the buffers' growth, four floats in all.
inline constexpr std::uint64_t kMemoryPerSample = 16;

// At least 1, so that a limit worked out is never taken for one not given.
std::uint64_t max_samples_for_memory(std::uint64_t available_bytes);
// The least of what the machine has (MemAvailable, or the physical memory when that cannot be read), what
// the address-space limit leaves beside the address space in use, and what the memory.max of the process's
// cgroup and of each cgroup above it leaves beside its memory.current ("max" sets no limit).
std::uint64_t available_memory_bytes(const MemorySource& source = {});
// The limit in samples: the given one, or the one the available memory allows.
std::uint64_t resolved_max_samples(const DecodeLimits& limits);

// "{quoted path} is too long to transcribe: {hours} h", with "more than " before the hours when only a lower
// bound is known (the stream ran past the limit, or the memory ran out, while decoding). A length that is
// no number of seconds (an infinite claim) is told as more than `max_samples` allow.
base::Error too_long_error(const std::filesystem::path& path, double seconds, bool more_than,
                           std::uint64_t max_samples);
base::Error cancelled_error();

}  // namespace velmar::audio_toolkit
