#include "speech/chunking/debounced_vad.h"

namespace sonolith {

DebouncedVad::DebouncedVad(std::unique_ptr<ChunkingVad> inner, size_t onset_frames, size_t hangover_frames,
                           size_t prefill_frames)
    : inner_(std::move(inner)), smoother_(onset_frames, hangover_frames, prefill_frames) {}

Result<bool> DebouncedVad::push_frame(std::span<const float> frame) {
  smoother_.keep(frame);
  auto speech = inner_->push_frame(frame);
  if (!speech) return speech;

  const auto decision = smoother_.decide(speech.value());
  if (decision == base::VoiceSmoother::Decision::speech_starts) just_started_ = true;
  return decision != base::VoiceSmoother::Decision::noise;
}

std::vector<float> DebouncedVad::take_prefill() {
  if (!just_started_) return {};
  just_started_ = false;
  // The newest frame is the current one, which the caller appends itself; what is handed on is not handed
  // on again.
  std::vector<float> prefill;
  smoother_.join_kept(prefill, false);
  smoother_.forget_kept();
  return prefill;
}

void DebouncedVad::reset() {
  smoother_.reset();
  just_started_ = false;
  inner_->reset();
}

}  // namespace sonolith
