#pragma once
// The one voice-activity smoother: turns a detector's per-frame answers into speech stretches. A stretch
// starts after `onset_frames` voiced frames in a row and lasts `hangover_frames` unvoiced frames past the last
// voiced one. It keeps the newest `lead_in_frames` + 1 frames (the current one included), which a caller
// hands on as the stretch's lead-in when it starts.
#include <cstddef>
#include <deque>
#include <span>
#include <vector>

namespace base {

class VoiceSmoother {
 public:
  VoiceSmoother(std::size_t onset_frames, std::size_t hangover_frames, std::size_t lead_in_frames);

  enum class Decision { noise, speech, speech_starts };

  // Keeps the frame among the newest; before decide(), so a detector's failure still leaves it kept.
  void keep(std::span<const float> frame);
  // The answer for the current frame, given the detector's.
  Decision decide(bool voiced);

  // The kept frames, oldest first, one after the other; `with_current` includes the newest.
  void join_kept(std::vector<float>& out, bool with_current) const;
  void forget_kept();

  // Back to outside speech with nothing kept.
  void reset();

 private:
  std::deque<std::vector<float>> kept_;
  std::size_t onset_frames_;
  std::size_t hangover_frames_;
  std::size_t lead_in_frames_;
  std::size_t hangover_left_ = 0;
  std::size_t onset_count_ = 0;
  bool in_speech_ = false;
};

}  // namespace base
