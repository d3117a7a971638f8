#include "audio_toolkit/decode_limits.h"

#include "audio_toolkit/ffmpeg_loader.h"

#include <fmt/format.h>

#include <fstream>
#include <string>
#include <unistd.h>

namespace velmar::audio_toolkit {

std::uint64_t max_samples_for_memory(std::uint64_t available_bytes) { return available_bytes / kMemoryPerSample; }

std::uint64_t available_memory_bytes() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  std::uint64_t kib = 0;
  std::string unit;
  while (meminfo >> key >> kib >> unit) {
    if (key == "MemAvailable:") return kib * 1024;
  }
  long pages = ::sysconf(_SC_PHYS_PAGES);
  long page_size = ::sysconf(_SC_PAGE_SIZE);
  if (pages > 0 && page_size > 0) return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
  return 4ull << 30;
}

std::uint64_t resolved_max_samples(const DecodeLimits& limits) {
  return limits.max_samples != 0 ? limits.max_samples : max_samples_for_memory(available_memory_bytes());
}

base::Error too_long_error(const std::filesystem::path& path, double seconds, bool more_than) {
  return base::err(fmt::format("{} is too long to transcribe: {}{:.1f} h", quoted_path(path),
                               more_than ? "more than " : "", seconds / 3600.0),
                   kDecodeTooLong);
}

base::Error cancelled_error() { return base::err("Cancelled", kDecodeCancelled); }

}  // namespace velmar::audio_toolkit
