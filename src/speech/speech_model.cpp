#include "speech/speech_model.h"

#include <cmath>

#include "speech/wav_input.h"

namespace sonolith {

namespace {
constexpr size_t kSamplesPerMs = 16;
}

std::vector<float> pad_leading_silence(std::span<const float> samples, uint32_t ms) {
  std::vector<float> out;
  out.reserve(size_t{ms} * kSamplesPerMs + samples.size());
  out.resize(size_t{ms} * kSamplesPerMs, 0.0f);
  out.insert(out.end(), samples.begin(), samples.end());
  return out;
}

Result<TranscriptionResult> SpeechModel::transcribe_padded(std::span<const float> samples,
                                                           const TranscribeOptions& options) {
  const uint32_t lead = options.leading_silence_ms.value_or(0);
  const uint32_t trail = options.trailing_silence_ms.value_or(0);
  if (lead == 0 && trail == 0) return transcribe(samples, options);

  std::vector<float> work;
  if (lead > 0) {
    work.reserve(size_t{lead} * kSamplesPerMs + samples.size() + size_t{trail} * kSamplesPerMs);
    work = pad_leading_silence(samples, lead);
  } else {
    work.assign(samples.begin(), samples.end());
  }
  if (trail > 0) work.resize(work.size() + size_t{trail} * kSamplesPerMs, 0.0f);

  auto result = transcribe(work, options);
  if (!result.ok()) return result;
  if (lead > 0 && result.value().segments) {
    const float shift = static_cast<float>(lead) / -1000.0f;
    auto clamp = [shift](float v) {
      const float moved = v + shift;
      return (std::isnan(moved) || moved < 0.0f) ? 0.0f : moved;
    };
    for (auto& seg : *result.value().segments) {
      seg.start = clamp(seg.start);
      seg.end = clamp(seg.end);
    }
  }
  return result;
}

Result<TranscriptionResult> SpeechModel::transcribe_wav_file(const std::filesystem::path& path,
                                                             const TranscribeOptions& options) {
  auto samples = read_wav_samples(path);
  if (!samples.ok()) return samples.failure();
  return transcribe_padded(samples.value(), options);
}

}  // namespace sonolith
