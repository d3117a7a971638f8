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
#include <string>

#include "base/log.h"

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

// Writes the samples through libsndfile into the open descriptor (which stays open).
base::Status write_pcm(int fd, std::span<const float> samples) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(kRecordingSampleRate);
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
  if (!file) return base::err(sf_strerror(nullptr));
  // 8,192-byte blocks.
  std::array<int16_t, 4096> block{};
  while (!samples.empty()) {
    size_t n = std::min(samples.size(), block.size());
    for (size_t i = 0; i < n; ++i) block[i] = to_pcm16(samples[i]);
    if (sf_write_short(file, block.data(), static_cast<sf_count_t>(n)) != static_cast<sf_count_t>(n)) {
      std::string error = sf_strerror(file);
      sf_close(file);
      return base::err(error);
    }
    samples = samples.subspan(n);
  }
  if (sf_close(file) != 0) return base::err("could not finish the WAV header");
  return base::ok_status();
}

}  // namespace

int16_t to_pcm16(float x) {
  if (std::isnan(x)) return 0;
  return static_cast<int16_t>(std::clamp(x, -1.0f, 1.0f) * 32767.0f);
}

base::Status write_wav_file(const std::filesystem::path& path, std::span<const float> samples) {
  std::string temp = path.string() + ".XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return base::err(os_error("Failed to create", path));
  fchmod(fd, 0644);

  auto status = write_pcm(fd, samples);
  if (status && fsync(fd) != 0) status = base::err(os_error("Failed to write", path));
  if (close(fd) != 0 && status) status = base::err(os_error("Failed to write", path));
  if (status && std::rename(temp.c_str(), path.c_str()) != 0) status = base::err(os_error("Failed to save", path));
  if (!status) {
    unlink(temp.c_str());
    return status;
  }
  // Make the rename itself durable.
  int dir = open(path.has_parent_path() ? path.parent_path().c_str() : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  logger()->debug("Saved WAV file: {}", quoted(path));
  return base::ok_status();
}

base::Status verify_wav_sample_count(const std::filesystem::path& path, uint64_t expected) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return base::err(sf_strerror(nullptr));
  sf_close(file);
  auto got = static_cast<uint64_t>(info.frames);
  if (got != expected) return base::err(fmt::format("WAV sample count mismatch: expected {}, got {}", expected, got));
  return base::ok_status();
}

}  // namespace velmar::audio_toolkit
