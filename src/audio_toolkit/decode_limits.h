#pragma once
// What bounds one file decode: the caller's cancel, and the longest audio whose 16 kHz samples fit in the
// memory a transcription may take for them beside its engine. Both roads (ffmpeg and the in-process
// libraries) keep them.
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
  // At 16 kHz; 0 means "from the memory `memory` tells" (resolved_max_samples).
  std::uint64_t max_samples = 0;
  MemorySource memory;
  // Whether `max_samples` was worked out from the memory available rather than fixed: a refusal then says
  // so and gives the length that fits.
  bool from_memory = false;
};

// Error kinds of a decode that the other road must not try again.
enum DecodeErrorKind : std::uint16_t { kDecodeCancelled = 1, kDecodeTooLong = 2 };

// Memory one 16 kHz sample costs while a file is transcribed: the decoded float, a copy kept for the
// recording, the engine's features and the buffers' growth, four floats in all.
inline constexpr std::uint64_t kMemoryPerSample = 16;

// At least 1, so that a limit worked out is never taken for one not given.
std::uint64_t max_samples_for_memory(std::uint64_t available_bytes);

// The memory left for this process, in bytes.
struct AvailableMemory {
  // What the machine has (MemAvailable, or the physical memory when that cannot be read), or less what the
  // memory.max of the process's cgroup and of each cgroup above it leaves beside its memory.current ("max"
  // sets no limit): the rest of the desktop lives on it too.
  std::uint64_t shared = 0;
  // What the address-space limit leaves beside the address space in use: this process's alone. None when
  // the address space is unlimited.
  std::optional<std::uint64_t> own;
};
AvailableMemory available_memory(const MemorySource& source = {});

// One transcription takes at most this share of the shared memory, so that the desktop stays usable.
inline constexpr std::uint64_t kSharedMemoryDivisor = 2;

// Bytes the audio of one transcription may take: the share of the shared memory, or what the address space
// leaves when that is less, minus what the engine still has to reserve for its model and windows (0 when
// that takes it all).
std::uint64_t audio_memory_budget(const AvailableMemory& memory, std::uint64_t engine_bytes);

// The limit in samples: the given one, or the one the budget of the memory `limits.memory` tells allows.
std::uint64_t resolved_max_samples(const DecodeLimits& limits);
// Whether that limit comes from the memory available.
bool limited_by_memory(const DecodeLimits& limits);

// "{quoted path} is too long to transcribe: {hours} h", with "more than " before the hours when only a lower
// bound is known (the stream ran past the limit, or the memory ran out, while decoding). A length that is
// no number of seconds (an infinite claim) is told as more than `max_samples` allow. A limit taken
// `from_memory` reads "… is too long to transcribe with the memory available: {hours} h (at most {hours
// of max_samples} h fits)": a fixed length is not what the user can change.
base::Error too_long_error(const std::filesystem::path& path, double seconds, bool more_than, std::uint64_t max_samples,
                           bool from_memory);
// "{quoted path} is too long to transcribe with the memory available: {hours} h", for memory that ran out
// after the length was admitted.
base::Error too_long_for_memory_error(const std::filesystem::path& path, double seconds);
base::Error cancelled_error();

}  // namespace velmar::audio_toolkit
