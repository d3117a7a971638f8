#pragma once
// A Whisper network stand-in whose logits come from a script over each slot's token history.

#include <algorithm>
#include <functional>
#include <map>
#include <vector>

#include "speech/whisper/network.h"

namespace sonolith::testing {

class FakeNetwork final : public whisper::Network {
 public:
  // Fills the logits for a slot whose tokens so far (prompt included) are `history`.
  using Script = std::function<void(const std::vector<int>& history, std::vector<float>& logits)>;

  FakeNetwork(int n_vocab, int audio_frames, Script script, int n_text_ctx = 448)
      : n_vocab_(n_vocab), audio_frames_(audio_frames), n_text_ctx_(n_text_ctx), script_(std::move(script)) {}

  int n_vocab() const override { return n_vocab_; }
  int n_text_ctx() const override { return n_text_ctx_; }
  int n_mel_frames() const override { return audio_frames_ + 3000; }
  int n_audio_frames() const override { return audio_frames_; }
  bool encode(int seek, const std::function<bool()>&) override {
    encoded.push_back(seek);
    return true;
  }
  void decode(std::span<const whisper::DecodeEntry> entries, std::vector<float>& logits) override {
    logits.clear();
    ++decodes;
    tokens += static_cast<int>(entries.size());
    int rows = 0;
    for (const auto& e : entries) rows += e.logits ? 1 : 0;
    most_rows = std::max(most_rows, rows);
    for (const auto& e : entries) {
      highest_slot = std::max(highest_slot, e.slot);
      auto& h = history_[e.slot];
      h.resize(static_cast<size_t>(e.pos));
      h.push_back(e.token);
      if (e.pos == 0) ++prompts;
      if (!e.logits) continue;
      std::vector<float> row(static_cast<size_t>(n_vocab_), -10.0f);
      script_(h, row);
      logits.insert(logits.end(), row.begin(), row.end());
    }
  }
  void copy_slot(int src, int dst, int n) override {
    highest_slot = std::max({highest_slot, src, dst});
    auto copy = history_[src];
    copy.resize(static_cast<size_t>(n));
    history_[dst] = copy;
  }

  std::vector<int> encoded;  // seek of every encoded window
  int prompts = 0;           // decodes that started a new prompt
  int decodes = 0;           // decode calls
  int tokens = 0;            // entries over all decode calls
  int most_rows = 0;         // the most logits rows one decode asked for (decoders run side by side)
  int highest_slot = -1;     // the highest cache slot decoded into or copied

 private:
  int n_vocab_;
  int audio_frames_;
  int n_text_ctx_;
  Script script_;
  std::map<int, std::vector<int>> history_;
};

}  // namespace sonolith::testing
