/*
 * Pulls blocks from the reader, cuts them into resampled frames and passes what the detector keeps
 * to the sink. The detector is not reset here, so it starts in the state the caller left it in.
 */
#include "audio_toolkit/speech_trim.h"

#include <chrono>
#include <optional>

#include "audio_toolkit/frame_resampler.h"
#include "audio_toolkit/wav_file.h"

namespace velmar::audio_toolkit {

base::Result<TrimCounts> trim_speech(WavReader& in, VoiceActivityDetector& vad, const KeptSamplesSink& keep,
                                     size_t block_frames) {
  auto resampler = FrameResampler::create(in.sample_rate(), kRecordingSampleRate, std::chrono::milliseconds(30));
  if (!resampler) return base::err(resampler.error());

  TrimCounts counts;
  std::optional<base::Error> sink_failure;
  auto handle = [&](std::span<const float> frame) {
    // One block can yield several frames; after a sink failure the remaining ones are skipped
    // until the loop can return the error.
    if (sink_failure) return;
    ++counts.frames;
    auto decided = vad.push_frame(frame);
    // Kept samples may outnumber the frame's own when a detector adds lead-in; an empty result
    // means noise.
    auto kept = decided ? decided.value().samples() : frame;
    if (kept.empty()) return;
    if (auto status = keep(kept); !status) {
      sink_failure = status.failure();
      return;
    }
    counts.kept_samples += kept.size();
  };

  for (;;) {
    auto block = in.read(block_frames);
    if (!block) return base::err(block.error());
    if (block.value().empty()) break;
    resampler.value().push(block.value(), handle);
    if (sink_failure) return *sink_failure;
  }
  // Hands on what the resampler still holds at the end of input, through the same handler.
  resampler.value().flush(handle);
  if (sink_failure) return *sink_failure;
  return counts;
}

}  // namespace velmar::audio_toolkit
