#include "speech/wav_input.h"

#include "base/sound_file_reader.h"

#include <fmt/format.h>
#include <string>

namespace sonolith {

Result<std::vector<float>> read_wav_samples(const std::filesystem::path& path) {
  auto opened = base::SoundFileReader::open(path);
  if (!opened) return EngineError::audio(fmt::format("failed to open {}: {}", path.string(), opened.error()));
  auto& file = opened.value();
  // libsndfile opens many containers; only WAV is this reader's input, whatever the file's name.
  if (!file.is_wav()) return EngineError::audio(fmt::format("Expected a WAV file, found {}", file.container_name()));
  if (file.channels() != 1) {
    return EngineError::audio(fmt::format("Expected {} channels, found {}", 1, file.channels()));
  }
  if (file.sample_rate() != 16000) {
    return EngineError::audio(fmt::format("Expected {} Hz sample rate, found {} Hz", 16000, file.sample_rate()));
  }
  if (const int bits = file.bits_per_sample(); bits != 16) {
    return EngineError::audio(fmt::format("Expected {} bits per sample, found {}", 16, bits));
  }
  if (file.is_float()) return EngineError::audio("Expected Int sample format, found Float");

  std::vector<short> raw(static_cast<size_t>(file.frames()));
  const size_t got = file.read(std::span<short>(raw));
  if (got != raw.size()) return EngineError::audio(file.failure().value_or("unexpected end of file"));
  std::vector<float> samples(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) samples[i] = static_cast<float>(raw[i]) / 32767.0f;
  return samples;
}

}  // namespace sonolith
