#pragma once
// The recorder's voice-activity detector interface. push_frame answers which samples of a frame to keep:
// Speech with a borrowed run of samples (the caller's frame, or a buffer of the detector valid until the
// next call on it), or Noise. Not safe for concurrent use: one detector belongs to one worker thread.
#include <span>

#include "base/result.h"

namespace velmar::audio_toolkit {

class VadFrame {
 public:
  static VadFrame speech(std::span<const float> samples) { return VadFrame(true, samples); }
  static VadFrame noise() { return VadFrame(false, {}); }

  bool is_speech() const { return speech_; }
  // The samples to keep; empty for Noise.
  std::span<const float> samples() const { return samples_; }

 private:
  VadFrame(bool speech, std::span<const float> samples) : speech_(speech), samples_(samples) {}
  bool speech_;
  std::span<const float> samples_;
};

class VoiceActivityDetector {
 public:
  virtual ~VoiceActivityDetector() = default;
  virtual base::Result<VadFrame> push_frame(std::span<const float> frame) = 0;
  virtual base::Result<bool> is_voice(std::span<const float> frame) = 0;
  virtual void reset() = 0;
};

}  // namespace velmar::audio_toolkit
