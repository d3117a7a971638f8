/*
 * Cuts a stream of samples into equal frames, converting the rate on the way if there is an inner
 * stage. push() gathers input in in_buf_ until a chunk is full, run_stage() converts it into
 * out_buf_, and assemble() fills frame_buf_ from that and hands each full frame to the sink.
 * Without a stage, push() goes straight to assemble(). Whatever fills neither a chunk nor a frame
 * stays held between calls until flush().
 */
#include "audio_toolkit/frame_resampler.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/log.h"

namespace velmar::audio_toolkit {
namespace {

auto logger() { return base::log::get("velmar_lib::audio_toolkit::audio::resampler"); }

}  // namespace

size_t FrameResampler::frame_length(std::chrono::nanoseconds frame_dur, uint32_t out_hz) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(frame_dur);
  auto nanos = frame_dur - secs;
  double samples = (static_cast<double>(secs.count()) + static_cast<double>(nanos.count()) / 1e9) * out_hz;
  double rounded = std::round(samples);
  // Zero and negative durations end here, before the cast to an unsigned type. So do very short
  // ones: 0.03 ms at 16 kHz is 0.48 samples, which rounds to 0.
  if (!(rounded > 0)) return 0;
  // Casting a double beyond the range of size_t is undefined, so such lengths are capped first.
  if (rounded >= static_cast<double>(std::numeric_limits<size_t>::max())) return std::numeric_limits<size_t>::max();
  return static_cast<size_t>(rounded);
}

base::Result<FrameResampler> FrameResampler::create(uint32_t in_hz, uint32_t out_hz,
                                                    std::chrono::nanoseconds frame_dur) {
  if (frame_length(frame_dur, out_hz) == 0) return base::err("frame duration too short");
  std::unique_ptr<ChunkResampler> stage;
  if (in_hz != out_hz) {
    auto made = make_soxr_resampler(in_hz, out_hz);
    if (!made) {
      logger()->error("{}", made.error());
      return base::err("Failed to create resampler");
    }
    stage = std::move(made).value();
  }
  return with_stage(std::move(stage), out_hz, frame_dur);
}

base::Result<FrameResampler> FrameResampler::with_stage(std::unique_ptr<ChunkResampler> stage, uint32_t out_hz,
                                                        std::chrono::nanoseconds frame_dur) {
  size_t frame = frame_length(frame_dur, out_hz);
  if (frame == 0) return base::err("frame duration too short");
  return FrameResampler(std::move(stage), frame);
}

FrameResampler::FrameResampler(std::unique_ptr<ChunkResampler> stage, size_t frame_samples)
    : resampler_(std::move(stage)), frame_samples_(frame_samples) {
  if (resampler_) in_buf_.reserve(kChunkIn);
  frame_buf_.reserve(frame_samples_);
}

void FrameResampler::assemble(std::span<const float> samples, FrameSink emit) {
  while (!samples.empty()) {
    // frame_buf_ is shorter than a frame here, since a full one is emitted and cleared at once;
    // take is therefore at least 1 and the loop ends. With frames of 480, 1000 samples give two
    // frames and leave 40 held.
    size_t take = std::min(samples.size(), frame_samples_ - frame_buf_.size());
    frame_buf_.insert(frame_buf_.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(take));
    samples = samples.subspan(take);
    if (frame_buf_.size() == frame_samples_) {
      emit(frame_buf_);
      frame_buf_.clear();
    }
  }
}

void FrameResampler::run_stage(std::span<const float> chunk, FrameSink emit) {
  out_buf_.clear();
  auto status = resampler_->process(chunk, out_buf_);
  // What the stage produced before a failure is still real audio: keep it.
  if (!status) logger()->warn("{}", status.error());
  assemble(out_buf_, emit);
}

void FrameResampler::drain_stage(FrameSink emit) {
  out_buf_.clear();
  auto status = resampler_->drain(out_buf_);
  if (!status) logger()->warn("{}", status.error());
  assemble(out_buf_, emit);
}

void FrameResampler::push(std::span<const float> samples, FrameSink emit) {
  if (!resampler_) {
    assemble(samples, emit);
    return;
  }
  while (!samples.empty()) {
    size_t take = std::min(samples.size(), kChunkIn - in_buf_.size());
    in_buf_.insert(in_buf_.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(take));
    samples = samples.subspan(take);
    if (in_buf_.size() == kChunkIn) {
      run_stage(in_buf_, emit);
      in_buf_.clear();
    }
  }
}

void FrameResampler::flush(FrameSink emit) {
  if (resampler_) {
    if (!in_buf_.empty()) {
      run_stage(in_buf_, emit);
      in_buf_.clear();
    }
    // The drain comes after the last partial chunk, which would otherwise reach the stage too
    // late, and runs even when in_buf_ was empty.
    drain_stage(emit);
  }
  if (!frame_buf_.empty()) {
    frame_buf_.resize(frame_samples_, 0.0f);
    emit(frame_buf_);
    frame_buf_.clear();
  }
}

}  // namespace velmar::audio_toolkit
