/*
 * Works out how many samples a decode may hold and builds the errors for going over that or being
 * cancelled. available_memory combines the machine's free memory, the headroom under the cgroup
 * limits and the process's address-space limit; audio_memory_budget reduces that to bytes for
 * audio, and max_samples_for_memory to samples. A source that cannot be read is left out or
 * replaced by a fallback, so a limit always results.
 */
#include "audio_toolkit/decode_limits.h"

#include "audio_toolkit/ffmpeg_loader.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace velmar::audio_toolkit {
namespace {

// Reads the leading digits and ignores what follows, so "2048 kB" gives 2048. Text without a
// leading digit, such as "max", and numbers beyond 64 bits give none.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

// The value of a "Key: N kB" line of a /proc file, in bytes.
std::optional<std::uint64_t> proc_kib_field(const std::filesystem::path& path, std::string_view key) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with(key)) continue;
    auto digits = line.find_first_of("0123456789", key.size());
    if (digits == std::string::npos) return std::nullopt;
    auto kib = parse_number(std::string_view(line).substr(digits));
    if (!kib) return std::nullopt;
    return *kib * 1024;
  }
  return std::nullopt;
}

// A cgroup file's number; none when it is missing, unreadable or "max".
std::optional<std::uint64_t> cgroup_number(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string word;
  if (!(in >> word)) return std::nullopt;
  return parse_number(word);
}

std::optional<std::uint64_t> physical_memory_bytes() {
  long pages = ::sysconf(_SC_PHYS_PAGES);
  long page_size = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page_size <= 0) return std::nullopt;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

// Stops at 0, because use can exceed a limit and the unsigned difference would wrap to a huge
// number.
std::uint64_t headroom(std::uint64_t limit, std::uint64_t used) { return limit > used ? limit - used : 0; }

// Where a hierarchy's memory limit and use are read.
struct MemoryFiles {
  std::filesystem::path root;
  const char* limit;
  const char* usage;
};

// What the limits of the cgroup at `own` and of those above it leave; none without any limit.
std::optional<std::uint64_t> least_headroom(const MemoryFiles& files, const std::filesystem::path& own) {
  std::optional<std::uint64_t> least;
  // Climbs from the process's own cgroup to the root, since a limit on any ancestor binds too:
  // "a/b" reads a/b, then a, then the root folder itself. The path must be relative; the parent of
  // "/" is "/" again, and the loop would not end.
  for (std::filesystem::path at = own;; at = at.parent_path()) {
    auto dir = files.root / at;
    if (auto limit = cgroup_number(dir / files.limit)) {
      // Unreadable usage counts as 0, which leaves the whole limit as headroom.
      auto left = headroom(*limit, cgroup_number(dir / files.usage).value_or(0));
      least = std::min(least.value_or(left), left);
    }
    if (at.empty() || at == ".") break;
  }
  return least;
}

// What the memory limits of the process's cgroups leave: the unified hierarchy's memory.max and, where the
// memory controller is still mounted on its own (the first version), its memory.limit_in_bytes. An unlimited
// first-version cgroup shows the largest page-aligned number, which never counts as the least.
std::optional<std::uint64_t> cgroup_headroom(const MemorySource& source) {
  std::ifstream in(source.cgroup);
  std::string line;
  std::optional<std::uint64_t> least;
  while (std::getline(in, line)) {
    // "<hierarchy id>:<controllers, comma-separated>:<path>"
    const auto first = line.find(':');
    // A missing first colon is carried on as npos, so one test below drops both kinds of malformed
    // line.
    const auto second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string_view controllers = std::string_view(line).substr(first + 1, second - first - 1);
    std::optional<MemoryFiles> files;
    if (line.starts_with("0::")) {
      files = MemoryFiles{source.cgroup_root, "memory.max", "memory.current"};
    } else {
      // Compares whole names between commas, so a controller whose name merely contains "memory"
      // does not match.
      for (std::string_view rest = controllers; !rest.empty();) {
        const auto comma = rest.find(',');
        if (rest.substr(0, comma) == "memory") {
          files = MemoryFiles{source.cgroup_root / "memory", "memory.limit_in_bytes", "memory.usage_in_bytes"};
          break;
        }
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      }
    }
    if (!files) continue;
    // Dropping the leading slash keeps the join below under the hierarchy's root, as joining an
    // absolute path would replace that root. Normalising brings any escaping ".." to the front,
    // where the next test sees it. The path "/" becomes empty and stands for the root cgroup.
    const auto own = std::filesystem::path(line.substr(second + 1)).relative_path().lexically_normal();
    // A cgroup outside this namespace's view ("/..") sets no limit that can be read.
    if (!own.empty() && *own.begin() == "..") continue;
    if (auto left = least_headroom(*files, own)) least = std::min(least.value_or(*left), *left);
  }
  return least;
}

}  // namespace

std::optional<std::uint64_t> process_address_space_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

// 1 GiB gives 67,108,864 samples, about 1.2 hours at 16 kHz.
std::uint64_t max_samples_for_memory(std::uint64_t available_bytes) {
  return std::max<std::uint64_t>(available_bytes / kMemoryPerSample, 1);
}

AvailableMemory available_memory(const MemorySource& source) {
  auto machine = proc_kib_field(source.meminfo, "MemAvailable:");
  if (!machine) machine = physical_memory_bytes();
  // If neither MemAvailable nor the physical size can be read, 4 GiB is assumed.
  AvailableMemory memory{machine.value_or(std::uint64_t{4} << 30), std::nullopt};
  // A cgroup can only lower the figure, as its limit may be larger than what the machine has free.
  if (auto left = cgroup_headroom(source)) memory.shared = std::min(memory.shared, *left);
  // An empty function is allowed and means no address-space limit.
  if (auto limit = source.address_space_limit ? source.address_space_limit() : std::nullopt)
    memory.own = headroom(*limit, proc_kib_field(source.status, "VmSize:").value_or(0));
  return memory;
}

// Only the shared memory is halved; the address space belongs to this process alone. With 8 GiB
// shared, 3 GiB own and an engine of 1 GiB, the result is min(4, 3) - 1 = 2 GiB.
std::uint64_t audio_memory_budget(const AvailableMemory& memory, std::uint64_t engine_bytes) {
  std::uint64_t total = memory.shared / kSharedMemoryDivisor;
  if (memory.own) total = std::min(total, *memory.own);
  return headroom(total, engine_bytes);
}

// The memory is read afresh on each call when no limit is given, so two calls can differ. No
// engine reservation is taken off here.
std::uint64_t resolved_max_samples(const DecodeLimits& limits) {
  return limits.max_samples != 0 ? limits.max_samples
                                 : max_samples_for_memory(audio_memory_budget(available_memory(limits.memory), 0));
}

bool limited_by_memory(const DecodeLimits& limits) { return limits.from_memory || limits.max_samples == 0; }

// An unusable length is replaced by the limit itself: with 57,600,000 samples, 3600 seconds, an
// infinite length reads "more than 1.0 h".
base::Error too_long_error(const std::filesystem::path& path, double seconds, bool more_than, std::uint64_t max_samples,
                           bool from_memory) {
  const double fits = static_cast<double>(max_samples) / 16000.0;
  if (!std::isfinite(seconds) || seconds < 0) {
    seconds = fits;
    more_than = true;
  }
  const auto length = fmt::format("{}{:.1f} h", more_than ? "more than " : "", seconds / 3600.0);
  if (!from_memory)
    return base::err(fmt::format("{} is too long to transcribe: {}", quoted_path(path), length), kDecodeTooLong);
  return base::err(fmt::format("{} is too long to transcribe with the memory available: {} (at most {:.1f} h fits)",
                               quoted_path(path), length, fits / 3600.0),
                   kDecodeTooLong);
}

base::Error too_long_for_memory_error(const std::filesystem::path& path, double seconds) {
  return base::err(fmt::format("{} is too long to transcribe with the memory available: {:.1f} h", quoted_path(path),
                               seconds / 3600.0),
                   kDecodeTooLong);
}

base::Error cancelled_error() { return base::err("Cancelled", kDecodeCancelled); }

}  // namespace velmar::audio_toolkit
