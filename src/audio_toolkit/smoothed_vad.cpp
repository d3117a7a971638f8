/*
 * Smooths the inner detector's verdicts: each frame goes into the smoother's ring, is judged by
 * the inner detector, and the smoother then decides what is handed on.
 */
#include "audio_toolkit/smoothed_vad.h"

namespace velmar::audio_toolkit {

// The smoother takes these counts in the reverse order; all are size_t, so a mix-up would still
// compile.
SmoothedVad::SmoothedVad(std::unique_ptr<VoiceActivityDetector> inner, size_t prefill_frames, size_t hangover_frames,
                         size_t onset_frames)
    : inner_(std::move(inner)), smoother_(onset_frames, hangover_frames, prefill_frames) {}

base::Result<VadFrame> SmoothedVad::push_frame(std::span<const float> frame) {
  // Kept before it is judged, so the frame that opens a stretch belongs to its own lead-in.
  smoother_.keep(frame);
  auto voiced = inner_->is_voice(frame);
  if (!voiced) return base::err(voiced.error());

  switch (smoother_.decide(voiced.value())) {
    case base::VoiceSmoother::Decision::noise:
      return VadFrame::noise();
    case base::VoiceSmoother::Decision::speech:
      return VadFrame::speech(frame);
    case base::VoiceSmoother::Decision::speech_starts:
      // The lead-in stays kept: a stretch that starts again soon hands it on once more.
      smoother_.join_kept(out_, true);
      return VadFrame::speech(out_);
  }
  return VadFrame::noise();
}

// Advances the counters too, so calling this and push_frame for one frame would count it twice.
base::Result<bool> SmoothedVad::is_voice(std::span<const float> frame) {
  auto result = push_frame(frame);
  if (!result) return base::err(result.error());
  return result.value().is_speech();
}

void SmoothedVad::reset() {
  smoother_.reset();
  out_.clear();
  inner_->reset();
}

}  // namespace velmar::audio_toolkit
