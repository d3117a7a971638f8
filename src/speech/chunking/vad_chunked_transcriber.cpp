/*
 * Cuts a stream of samples into detector frames, gathers the speech frames in speech_buffer_ and
 * sends that buffer to the model at a pause or at the maximum length. feed() drives
 * process_frame(), which ends a chunk through cut_whole_buffer() or force_cut(); both hand over to
 * transcribe_chunk(), which keeps a copy of the result in results_. samples_fed_ is the clock in
 * whole frames and chunk_start_ the position of the first buffered sample, so buffer and start
 * must change together. finish() flushes the rest, joins results_ and resets the state.
 */
#include "speech/chunking/vad_chunked_transcriber.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "base/log.h"
#include "base/unicode.h"

namespace sonolith {
namespace {

constexpr float kRate = 16000.0f;

std::shared_ptr<spdlog::logger> logger() { return base::log::get("sonolith::transcriber::vad_chunked"); }

float seconds(uint64_t samples) { return static_cast<float>(samples) / kRate; }

// Truncation toward zero that saturates: negative or NaN gives 0, too large the largest value.
template <class T>
T saturating_cast(float value) {
  // Negated because comparisons with NaN are false, so NaN ends up here as well.
  if (!(value > 0.0f)) return 0;
  // The largest uint32_t becomes 2^32 as a float, so the test needs >=: casting 2^32 itself would
  // be undefined.
  if (value >= static_cast<float>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(value);
}

// Keeps an unsigned difference from wrapping round to a huge position or length.
uint64_t minus_or_zero(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

}  // namespace

VadChunkedTranscriber::VadChunkedTranscriber(std::unique_ptr<ChunkingVad> vad, VadChunkedConfig config,
                                             TranscribeOptions options)
    : vad_(std::move(vad)), config_(std::move(config)), options_(std::move(options)) {}

Result<std::vector<TranscriptionResult>> VadChunkedTranscriber::feed(SpeechModel& model,
                                                                     std::span<const float> samples) {
  const size_t frame = vad_->frame_size();
  // A frame of 0 would keep the loop below from advancing, and force_cut() takes a remainder by
  // it.
  if (frame == 0) return EngineError::config("the voice-activity detector has a frame size of 0");
  std::vector<float> joined;
  std::span<const float> input = samples;
  // Samples left from the last call go in front. `input` then views `joined`, which therefore has
  // to outlive the loop.
  if (!pending_.empty()) {
    joined = std::move(pending_);
    pending_.clear();
    joined.insert(joined.end(), samples.begin(), samples.end());
    input = joined;
  }
  std::vector<TranscriptionResult> completed;
  size_t at = 0;
  for (; at + frame <= input.size(); at += frame) {
    if (auto status = process_frame(model, input.subspan(at, frame), completed); !status) return status.failure();
  }
  // Less than one frame is left here. With frames of 480, a block of 1000 leaves 40 samples, and
  // the next block of 1000 then starts from 1040 and leaves 80.
  pending_.insert(pending_.end(), input.begin() + static_cast<std::ptrdiff_t>(at), input.end());
  return completed;
}

base::Status VadChunkedTranscriber::process_frame(SpeechModel& model, std::span<const float> frame,
                                                  std::vector<TranscriptionResult>& completed) {
  auto speech = vad_->push_frame(frame);
  if (!speech) return speech.failure();
  // Counted before the speech branch, so samples_fed_ marks the end of the current frame there.
  samples_fed_ += frame.size();

  if (speech.value()) {
    if (!in_speech_) {
      const std::vector<float> prefill = vad_->take_prefill();
      // A start already set belongs to speech carried forward and must stay. Otherwise count back
      // over this frame and the prefill: at 4800 samples fed, with a frame of 480 and a prefill of
      // 960, the chunk starts at 3360.
      if (!chunk_start_) chunk_start_ = minus_or_zero(samples_fed_, frame.size() + prefill.size());
      speech_buffer_.insert(speech_buffer_.end(), prefill.begin(), prefill.end());
    }
    speech_buffer_.insert(speech_buffer_.end(), frame.begin(), frame.end());
    // Stays set through a forced cut, so the next speech frame continues the same speech and asks
    // for no second prefill.
    in_speech_ = true;
    // Tested with the frame already in the buffer, so the maximum can be passed by part of a
    // frame: 30 s is 480000 samples, reached with frames of 512 only at 938 frames, or 480256
    // samples.
    if (seconds(speech_buffer_.size()) >= config_.max_chunk_secs) {
      auto result = force_cut(model);
      if (!result) return result.failure();
      completed.push_back(std::move(result).value());
    }
    return base::ok_status();
  }
  if (!in_speech_) return base::ok_status();  // silence outside speech is dropped
  in_speech_ = false;
  // Empty when a forced cut took the whole buffer just before this pause.
  if (speech_buffer_.empty()) return base::ok_status();
  const float buffered = seconds(speech_buffer_.size());
  // Buffer and chunk_start_ both stay in place. With a minimum of 1 s, 0.6 s before the pause and
  // 0.7 s after it go out as one chunk of 1.3 s, dated from the first part.
  if (buffered < config_.min_chunk_secs) {
    // The pause is left out; the next speech joins this stretch.
    logger()->debug("carrying forward short chunk ({:.2f}s < min {:.2f}s)", buffered, config_.min_chunk_secs);
    return base::ok_status();
  }
  logger()->info("speech->silence at {:.2f}s, chunk buffered={:.2f}s", seconds(samples_fed_), buffered);
  auto result = cut_whole_buffer(model);
  if (!result) return result.failure();
  completed.push_back(std::move(result).value());
  return base::ok_status();
}

// Empties the buffer and its start before the engine runs, so after an engine error the next
// speech begins a new chunk instead of sending this audio again.
Result<TranscriptionResult> VadChunkedTranscriber::cut_whole_buffer(SpeechModel& model) {
  std::vector<float> chunk = std::move(speech_buffer_);
  speech_buffer_.clear();
  const uint64_t start = chunk_start_ ? *chunk_start_ : minus_or_zero(samples_fed_, chunk.size());
  chunk_start_.reset();
  return transcribe_chunk(model, std::move(chunk), seconds(start));
}

// Without a split window the whole buffer goes out. Otherwise the cut falls after the quietest
// frame of the window and the rest stays buffered. For 480000 samples, a window of 80000 and
// frames of 480, the search starts at 399840; if the frame at 432000 is quietest, 432480 samples
// go out and 47520 remain.
Result<TranscriptionResult> VadChunkedTranscriber::force_cut(SpeechModel& model) {
  logger()->info("force-splitting at {:.2f}s (max_chunk_secs={:.2f})", seconds(samples_fed_), config_.max_chunk_secs);
  if (!config_.smart_split_window_secs) return cut_whole_buffer(model);

  const float window_secs = *config_.smart_split_window_secs;
  const size_t frame = vad_->frame_size();
  const size_t length = speech_buffer_.size();
  const size_t window = saturating_cast<size_t>(window_secs * kRate);
  size_t s = length > window ? length - window : 0;
  // Rounds down to a frame boundary counted from the buffer's start, which widens the window by
  // less than one frame.
  s -= s % frame;
  // Stays the full length when no level compares as lower, as with NaN samples, so a cut still
  // empties the buffer.
  size_t best_cut = length;
  float best_level = std::numeric_limits<float>::max();
  for (; s + frame <= length; s += frame) {
    float squares = 0.0f;
    for (size_t i = s; i < s + frame; ++i) squares += speech_buffer_[i] * speech_buffer_[i];
    const float level = std::sqrt(squares / static_cast<float>(frame));
    if (level < best_level) {  // the earliest of equally quiet frames wins
      best_level = level;
      best_cut = s + frame;
    }
  }
  logger()->info("smart split: search window {:.2f}s, best split at {:.2f}s (rms={:.4f}), buffer={:.2f}s", window_secs,
                 seconds(best_cut), best_level, seconds(length));

  std::vector<float> chunk(speech_buffer_.begin(), speech_buffer_.begin() + static_cast<std::ptrdiff_t>(best_cut));
  speech_buffer_.erase(speech_buffer_.begin(), speech_buffer_.begin() + static_cast<std::ptrdiff_t>(best_cut));
  // The erase has already happened, so chunk and remainder together give the length before the
  // cut.
  const uint64_t start =
      chunk_start_ ? *chunk_start_ : minus_or_zero(samples_fed_, chunk.size() + speech_buffer_.size());
  // The remainder begins best_cut samples later. With nothing left the start is dropped, as it
  // would describe an empty buffer.
  if (chunk_start_) {
    *chunk_start_ += best_cut;
    if (speech_buffer_.empty()) chunk_start_.reset();
  }
  return transcribe_chunk(model, std::move(chunk), seconds(start));
}

Result<TranscriptionResult> VadChunkedTranscriber::transcribe_chunk(SpeechModel& model, std::vector<float> chunk,
                                                                    float start_secs) {
  const size_t n = chunk.size();
  logger()->info("chunk {}: start={:.2f}s duration={:.2f}s samples={} padding={:.0f}ms", chunks_transcribed_,
                 start_secs, seconds(n), n, config_.padding_secs * 1000.0f);
  ++chunks_transcribed_;

  // At 16 samples per millisecond on two sides, each millisecond of padding counts for 32 samples.
  // A minimum of 1 s with 250 ms of padding gives a target of 16000 - 8000 = 8000. The 64-bit
  // factor keeps a saturated padding from overflowing.
  const uint32_t padding_ms = saturating_cast<uint32_t>(config_.padding_secs * 1000.0f);
  // The engine's padding counts toward the minimum length.
  const size_t target =
      minus_or_zero(saturating_cast<size_t>(config_.min_chunk_secs * kRate), uint64_t{32} * padding_ms);
  // The zeros go at the end, so the chunk's start time still holds.
  if (n < target) chunk.resize(target, 0.0f);

  TranscribeOptions options;
  options.language = options_.language;
  options.translate = options_.translate;
  options.leading_silence_ms = padding_ms;
  options.trailing_silence_ms = padding_ms;
  auto result = model.transcribe_padded(chunk, options);
  if (!result) return result;
  // Moves segment times from the chunk to the recording: with a start of 12.5 s, a segment from
  // 0.4 to 1.9 s becomes 12.9 to 14.4 s.
  if (start_secs > 0.0f && result.value().segments) {
    for (auto& segment : *result.value().segments) {
      segment.start = std::max(segment.start + start_secs, 0.0f);
      segment.end = std::max(segment.end + start_secs, 0.0f);
    }
  }
  logger()->info("  -> \"{}\"", base::unicode::trim_white_space(result.value().text, base::utf8::Check::structure));
  results_.push_back(result.value());
  return result;
}

Result<TranscriptionResult> VadChunkedTranscriber::finish(SpeechModel& model) {
  // A tail shorter than a frame cannot go through the detector, so it is taken as speech. Its
  // start has to be recorded before samples_fed_ moves past it.
  if (!pending_.empty()) {
    if (speech_buffer_.empty() && !chunk_start_) chunk_start_ = samples_fed_;
    speech_buffer_.insert(speech_buffer_.end(), pending_.begin(), pending_.end());
    samples_fed_ += pending_.size();
    pending_.clear();
  }
  // No minimum is tested here: a short remainder is still transcribed, after transcribe_chunk()
  // has extended it.
  if (!speech_buffer_.empty()) {
    logger()->info("finish: transcribing remaining buffer ({:.2f}s)", seconds(speech_buffer_.size()));
    auto last = cut_whole_buffer(model);
    if (!last) {
      reset();
      return last;
    }
  }
  logger()->info("session complete: {} chunks transcribed", chunks_transcribed_);
  // Must come before reset(), which clears results_.
  TranscriptionResult joined = join_results();
  reset();
  return joined;
}

TranscriptionResult VadChunkedTranscriber::join_results() const {
  TranscriptionResult joined;
  std::vector<TranscriptionSegment> segments;
  for (const auto& result : results_) {
    const std::string_view text = base::unicode::trim_white_space(result.text, base::utf8::Check::structure);
    // Blank texts are skipped together with their separator, so "one", " " and "two" join to "one
    // two". Their segments are still added below.
    if (!text.empty()) {
      if (!joined.text.empty()) joined.text += config_.separator;
      joined.text += text;
    }
    if (result.segments) segments.insert(segments.end(), result.segments->begin(), result.segments->end());
  }
  if (!segments.empty()) joined.segments = std::move(segments);
  return joined;
}

// Clears the detector along with the counters, since its state belongs to the same recording.
// Configuration and options stay.
void VadChunkedTranscriber::reset() {
  results_.clear();
  speech_buffer_.clear();
  pending_.clear();
  chunk_start_.reset();
  samples_fed_ = 0;
  chunks_transcribed_ = 0;
  in_speech_ = false;
  vad_->reset();
}

}  // namespace sonolith
