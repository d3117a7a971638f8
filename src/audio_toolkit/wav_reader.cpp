/*
 * Opens a WAV file through SoundFileReader, refuses other containers and out-of-range rates, and
 * delivers its samples as mono blocks. Each read decodes into one member buffer and averages into
 * another, both reused by the next read. read_wav_mono repeats read until an empty block marks the
 * end and gathers the blocks in one vector.
 */
#include "audio_toolkit/wav_reader.h"

#include <fmt/format.h>

namespace velmar::audio_toolkit {

base::Result<WavReader> WavReader::open(const std::filesystem::path& path) {
  auto file = base::SoundFileReader::open(path);
  if (!file) return base::err(fmt::format("{}: {}", path.string(), file.error()));
  if (!file.value().is_wav()) {
    return base::err(fmt::format("{}: expected a WAV file, found {}", path.string(), file.value().container_name()));
  }
  const int rate = file.value().sample_rate();
  if (rate < static_cast<int>(kMinWavRate) || rate > static_cast<int>(kMaxWavRate)) {
    return base::err(
        fmt::format("{}: sample rate {} Hz is outside {}..{} Hz", path.string(), rate, kMinWavRate, kMaxWavRate));
  }
  return WavReader(std::move(file.value()));
}

// channels_ is taken from file_, not from the moved-from parameter, which relies on file_ being
// declared first.
WavReader::WavReader(base::SoundFileReader file)
    : file_(std::move(file)), channels_(static_cast<size_t>(file_.channels())) {}

base::Result<std::span<const float>> WavReader::read(size_t max_frames) {
  interleaved_.resize(max_frames * channels_);
  const size_t got = file_.read(std::span<float>(interleaved_));
  // Zero frames can mean the end or a failure, so only then is the failure consulted; frames that
  // did arrive are delivered first.
  if (got == 0) {
    if (auto failure = file_.failure()) return base::err(*failure);
  }
  mono_.resize(got);
  for (size_t i = 0; i < mono_.size(); ++i) {
    float sum = 0.0f;
    // Samples of one frame lie side by side: in stereo, frame 3 is at indexes 6 and 7, and 0.2
    // with 0.6 averages to 0.4.
    for (size_t ch = 0; ch < channels_; ++ch) sum += interleaved_[i * channels_ + ch];
    mono_[i] = sum / static_cast<float>(channels_);
  }
  return std::span<const float>(mono_);
}

base::Result<MonoAudio> read_wav_mono(const std::filesystem::path& path) {
  auto reader = WavReader::open(path);
  if (!reader) return base::err(reader.error());
  MonoAudio audio{reader.value().sample_rate(), {}};
  audio.samples.reserve(static_cast<size_t>(reader.value().frames()));
  constexpr size_t kBlock = 1 << 16;
  for (;;) {
    auto block = reader.value().read(kBlock);
    if (!block) return base::err(fmt::format("{}: {}", path.string(), block.error()));
    if (block.value().empty()) return audio;
    audio.samples.insert(audio.samples.end(), block.value().begin(), block.value().end());
  }
}

}  // namespace velmar::audio_toolkit
