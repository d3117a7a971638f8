#pragma once
// DebouncedVad smooths another detector's decisions: speech starts after `onset_frames` speech frames in a
// row, lasts `hangover_frames` non-speech frames past the last speech frame, and on its start hands back up
// to `prefill_frames` frames that came before it.

#include <memory>

#include "base/voice_smoother.h"
#include "speech/chunking/chunking_vad.h"

namespace sonolith {

class DebouncedVad final : public ChunkingVad {
 public:
  DebouncedVad(std::unique_ptr<ChunkingVad> inner, size_t onset_frames, size_t hangover_frames, size_t prefill_frames);

  size_t frame_size() const override { return inner_->frame_size(); }
  Result<bool> push_frame(std::span<const float> frame) override;
  // Once per start of speech: the kept frames before the current one, oldest first.
  std::vector<float> take_prefill() override;
  void reset() override;

 private:
  std::unique_ptr<ChunkingVad> inner_;
  base::VoiceSmoother smoother_;
  bool just_started_ = false;
};

}  // namespace sonolith
