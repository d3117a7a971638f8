#pragma once
// The recording path on a file: a WAV file read a block at a time, down-mixed, resampled to 16 kHz
// frames of 30 ms and passed through a detector; the samples it keeps go to a sink as they come. Memory
// stays bounded whatever the file's length.
#include <cstdint>
#include <functional>
#include <span>

#include "audio_toolkit/voice_activity_detector.h"
#include "audio_toolkit/wav_reader.h"
#include "base/result.h"

namespace velmar::audio_toolkit {

// Input samples per channel read at a time: about a second and a half at 44.1 kHz.
inline constexpr size_t kTrimBlockFrames = 1 << 16;

// Takes each run of kept samples; a failure stops the trim with its error.
using KeptSamplesSink = std::function<base::Status(std::span<const float>)>;

struct TrimCounts {
  uint64_t frames = 0;        // 30 ms frames passed to the detector
  uint64_t kept_samples = 0;  // samples handed to the sink
};

// As in the recorder, a frame the detector fails on is kept whole rather than lost.
base::Result<TrimCounts> trim_speech(WavReader& in, VoiceActivityDetector& vad, const KeptSamplesSink& keep,
                                     size_t block_frames = kTrimBlockFrames);

}  // namespace velmar::audio_toolkit
