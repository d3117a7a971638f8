/*
 * Converts float samples to 16-bit PCM and writes them through libsndfile into a temporary file
 * that takes the target's name only in commit. A WavWriter keeps its state in a heap-allocated
 * Pending, whose destructor releases whatever commit has not already given up. Calls run create,
 * append as often as needed, then commit once; a failure in append or commit is stored and
 * returned again by later calls. write_wav_file runs the same sequence for samples already in
 * memory.
 */
#include "audio_toolkit/wav_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "base/atomic_file.h"
#include "base/log.h"
#include "base/sound_file_reader.h"

namespace velmar::audio_toolkit {
namespace {

auto logger() { return base::log::get("velmar_lib::audio_toolkit::audio::utils"); }

// The path as a quoted, escaped text, as the log lines show paths.
std::string quoted(const std::filesystem::path& path) {
  std::string out = "\"";
  for (char ch : path.string()) {
    if (ch == '\\' || ch == '"') out += '\\';
    out += ch;
  }
  return out + "\"";
}

std::string os_error(const char* what, const std::filesystem::path& path) {
  return fmt::format("{} {}: {}", what, path.string(), std::strerror(errno));
}

}  // namespace

int16_t to_pcm16(float x) {
  // std::clamp hands NaN back unchanged, and converting NaN to an integer is undefined, so it is
  // caught first. Otherwise 0.5 becomes 16383.5 and is stored as 16383, and -1.0 gives -32767, so
  // -32768 never occurs.
  if (std::isnan(x)) return 0;
  return static_cast<int16_t>(std::clamp(x, -1.0f, 1.0f) * 32767.0f);
}

struct WavWriter::Pending {
  Pending(std::filesystem::path target_path, std::string temp_path, int open_fd)
      : target(std::move(target_path)), temp(std::move(temp_path)), fd(open_fd) {}
  // A copy would close the same descriptor and remove the same temporary file a second time.
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;
  // Not committed: the temporary file goes.
  ~Pending() {
    // libsndfile still writes through the descriptor while closing, so its handle goes before fd.
    if (file) sf_close(file);
    if (fd >= 0) close(fd);
    if (!temp.empty()) unlink(temp.c_str());
  }

  std::filesystem::path target;
  std::string temp;
  int fd;
  SNDFILE* file = nullptr;
  std::optional<std::string> failure;
  // 8,192-byte writes.
  std::array<int16_t, 4096> block{};
};

WavWriter::WavWriter(std::unique_ptr<Pending> pending) : pending_(std::move(pending)) {}
// Defaulted here, where Pending is a complete type, because unique_ptr needs that to delete it. A
// moved-from writer holds no Pending, so append and commit must not be called on it.
WavWriter::WavWriter(WavWriter&&) noexcept = default;
WavWriter& WavWriter::operator=(WavWriter&&) noexcept = default;
WavWriter::~WavWriter() = default;

base::Result<WavWriter> WavWriter::create(const std::filesystem::path& path) {
  std::string temp = path.string() + ".XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return base::err(os_error("Failed to create", path));
  // Recordings hold what the user said: readable by the user alone, whatever the folder's mode.
  fchmod(fd, 0600);
  auto pending = std::make_unique<Pending>(path, std::move(temp), fd);
  SF_INFO info{};
  info.samplerate = static_cast<int>(kRecordingSampleRate);
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  // SF_FALSE leaves the descriptor open after sf_close, which lets commit sync it afterwards and
  // makes Pending responsible for closing it.
  pending->file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
  if (!pending->file) return base::err(sf_strerror(nullptr));
  return WavWriter(std::move(pending));
}

base::Status WavWriter::append(std::span<const float> samples) {
  auto& p = *pending_;
  if (p.failure) return base::err(*p.failure);
  if (!p.file) return base::err("the WAV file is already finished");
  while (!samples.empty()) {
    // A run of 10,000 samples goes out as blocks of 4096, 4096 and 1808.
    size_t n = std::min(samples.size(), p.block.size());
    for (size_t i = 0; i < n; ++i) p.block[i] = to_pcm16(samples[i]);
    if (sf_write_short(p.file, p.block.data(), static_cast<sf_count_t>(n)) != static_cast<sf_count_t>(n)) {
      p.failure = sf_strerror(p.file);
      return base::err(*p.failure);
    }
    samples = samples.subspan(n);
  }
  return base::ok_status();
}

base::Status WavWriter::commit() {
  auto& p = *pending_;
  if (p.failure) return base::err(*p.failure);
  if (!p.file) return base::err("the WAV file is already finished");
  // sf_close completes the header, so it has to come before the sync, and the sync before the
  // rename.
  const bool finished = sf_close(p.file) == 0;
  p.file = nullptr;
  if (!finished) p.failure = "could not finish the WAV header";
  if (!p.failure && fsync(p.fd) != 0) p.failure = os_error("Failed to write", p.target);
  // Closed even after a failure; the -1 stops the destructor from closing a number that may by
  // then belong to another file.
  const int closed = close(p.fd);
  p.fd = -1;
  if (!p.failure && closed != 0) p.failure = os_error("Failed to write", p.target);
  if (!p.failure && std::rename(p.temp.c_str(), p.target.c_str()) != 0) {
    p.failure = os_error("Failed to save", p.target);
  }
  if (p.failure) return base::err(*p.failure);
  base::sync_folder(p.target.parent_path());
  logger()->debug("Saved WAV file: {}", quoted(p.target));
  // Renamed: nothing is left to remove.
  p.temp.clear();
  return base::ok_status();
}

base::Status write_wav_file(const std::filesystem::path& path, std::span<const float> samples) {
  auto writer = WavWriter::create(path);
  if (!writer) return base::err(writer.error());
  // Returning here drops the writer, which removes the temporary file and leaves an existing
  // target untouched.
  if (auto appended = writer.value().append(samples); !appended) return appended;
  return writer.value().commit();
}

base::Status verify_wav_sample_count(const std::filesystem::path& path, uint64_t expected) {
  auto file = base::SoundFileReader::open(path);
  if (!file) return base::err(file.error());
  auto got = static_cast<uint64_t>(file.value().frames());
  if (got != expected) return base::err(fmt::format("WAV sample count mismatch: expected {}, got {}", expected, got));
  return base::ok_status();
}

}  // namespace velmar::audio_toolkit
