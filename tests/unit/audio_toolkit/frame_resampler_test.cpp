#include "audio_toolkit/frame_resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using velmar::audio_toolkit::ChunkResampler;
using velmar::audio_toolkit::FrameResampler;
using namespace std::chrono_literals;

namespace {

// A stand-in inner stage: keeps every third sample (48 kHz -> 16 kHz), holds the last `delay` outputs
// back until drain, and records the size of every chunk it is given.
struct FakeStage final : ChunkResampler {
  explicit FakeStage(std::vector<size_t>* call_log, size_t held_back = 0) : calls(call_log), delay(held_back) {}

  base::Status process(std::span<const float> chunk, std::vector<float>& out) override {
    calls->push_back(chunk.size());
    for (float x : chunk) {
      if (phase++ % 3 == 0) held.push_back(x);
    }
    while (held.size() > delay) {
      out.push_back(held.front());
      held.erase(held.begin());
    }
    return base::ok_status();
  }
  base::Status drain(std::vector<float>& out) override {
    calls->push_back(0);
    out.insert(out.end(), held.begin(), held.end());
    held.clear();
    phase = 0;
    return base::ok_status();
  }

  std::vector<size_t>* calls;
  size_t delay;
  size_t phase = 0;
  std::vector<float> held;
};

struct Collector {
  std::vector<std::vector<float>> frames;
  void operator()(std::span<const float> f) { frames.emplace_back(f.begin(), f.end()); }
  std::vector<float> joined() const {
    std::vector<float> all;
    for (const auto& f : frames) all.insert(all.end(), f.begin(), f.end());
    return all;
  }
};

std::vector<float> ramp(size_t n, float start = 1.0f) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = start + static_cast<float>(i);
  return v;
}

FrameResampler make(std::unique_ptr<ChunkResampler> stage) {
  auto r = FrameResampler::with_stage(std::move(stage), 16000, 30ms);
  EXPECT_TRUE(r.ok());
  return std::move(r).value();
}

}  // namespace

TEST(FrameResamplerTest, FrameLengthFollowsDurationAndRate) {
  EXPECT_EQ(FrameResampler::frame_length(30ms, 16000), 480u);
  EXPECT_EQ(FrameResampler::frame_length(30ms, 44100), 1323u);
  EXPECT_EQ(FrameResampler::frame_length(std::chrono::nanoseconds(31'250), 16000), 1u);  // 0.5 rounds up
  for (auto too_short : {std::chrono::nanoseconds(0), std::chrono::nanoseconds(31'000), std::chrono::nanoseconds(-5)}) {
    auto r = FrameResampler::create(48000, 16000, too_short);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "frame duration too short");
  }
}

TEST(FrameResamplerTest, EqualRatesOnlyCutFrames) {
  struct Case {
    size_t pushed;
    size_t frames_on_push;
    size_t frames_on_flush;
  };
  for (Case c : {Case{1000, 2, 1}, Case{480, 1, 0}, Case{0, 0, 0}, Case{479, 0, 1}, Case{1440, 3, 0}}) {
    SCOPED_TRACE(c.pushed);
    auto created = FrameResampler::create(16000, 16000, 30ms);
    ASSERT_TRUE(created.ok());
    FrameResampler r = std::move(created).value();
    Collector out;
    auto input = ramp(c.pushed);
    r.push(input, out);
    EXPECT_EQ(out.frames.size(), c.frames_on_push);
    r.flush(out);
    ASSERT_EQ(out.frames.size(), c.frames_on_push + c.frames_on_flush);
    // Samples pass unchanged; the last frame is filled up with zeros.
    auto all = out.joined();
    ASSERT_EQ(all.size() % 480, 0u);
    for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], i < c.pushed ? input[i] : 0.0f) << i;
    Collector again;
    r.flush(again);
    EXPECT_TRUE(again.frames.empty());
  }
}

TEST(FrameResamplerTest, StageRunsOnWholeChunksAndFlushDrainsIt) {
  std::vector<size_t> calls;
  FrameResampler r = make(std::make_unique<FakeStage>(&calls, 100));
  Collector out;
  auto input = ramp(5000);
  std::span<const float> rest(input);
  r.push(rest.first(1000), out);
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(out.frames.empty());
  r.push(rest.subspan(1000, 24), out);  // completes the first chunk
  EXPECT_EQ(calls, (std::vector<size_t>{1024}));
  r.push(rest.subspan(1024), out);  // 3976 more: three whole chunks, 904 wait
  EXPECT_EQ(calls, (std::vector<size_t>{1024, 1024, 1024, 1024}));
  // 4096 inputs -> 1366 outputs, 100 held back by the stage: 2 frames of 480.
  EXPECT_EQ(out.frames.size(), 2u);

  r.flush(out);
  // The partial chunk goes in as it is (no zeros added), then the stage is drained.
  EXPECT_EQ(calls, (std::vector<size_t>{1024, 1024, 1024, 1024, 904, 0}));
  // 5000 inputs -> 1667 outputs -> 4 frames, the last with 227 real samples.
  ASSERT_EQ(out.frames.size(), 4u);
  auto all = out.joined();
  for (size_t i = 0; i < 1667; ++i) ASSERT_EQ(all[i], input[3 * i]) << i;
  for (size_t i = 1667; i < all.size(); ++i) ASSERT_EQ(all[i], 0.0f) << i;

  Collector after;
  r.flush(after);
  EXPECT_TRUE(after.frames.empty());
  EXPECT_EQ(calls.back(), 0u);  // a flush with nothing held only drains the empty stage
}

namespace {

std::vector<float> sine(double hz, uint32_t rate, size_t n, float amplitude = 0.5f) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) {
    v[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate));
  }
  return v;
}

// Frequency from the spacing of the upward zero crossings.
double zero_crossing_hz(std::span<const float> x, uint32_t rate) {
  size_t first = 0, last = 0, count = 0;
  for (size_t i = 1; i < x.size(); ++i) {
    if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
      if (count == 0) first = i;
      last = i;
      ++count;
    }
  }
  if (count < 2) return 0.0;
  return static_cast<double>(count - 1) * rate / static_cast<double>(last - first);
}

}  // namespace

TEST(FrameResamplerTest, RealStageKeepsLengthFrequencyAndBothEnds) {
  for (uint32_t rate : {48000u, 44100u, 22050u, 8000u}) {
    SCOPED_TRACE(rate);
    auto created = FrameResampler::create(rate, 16000, 30ms);
    ASSERT_TRUE(created.ok()) << created.error();
    FrameResampler r = std::move(created).value();
    auto input = sine(1000.0, rate, rate);  // one second
    Collector out;
    for (size_t at = 0; at < input.size(); at += 777) {
      r.push(std::span<const float>(input).subspan(at, std::min<size_t>(777, input.size() - at)), out);
    }
    r.flush(out);
    // One second is 16,000 output samples: 33 whole frames and one of 160 real samples plus zeros.
    ASSERT_EQ(out.frames.size(), 34u);
    auto all = out.joined();
    EXPECT_NEAR(zero_crossing_hz(std::span<const float>(all).first(16000), 16000), 1000.0, 1.0);
    // The tone is there from the first output samples to the last: no delay at the start, nothing lost
    // at the end.
    auto peak = [&](size_t from, size_t to) {
      float m = 0;
      for (size_t i = from; i < to; ++i) m = std::max(m, std::fabs(all[i]));
      return m;
    };
    EXPECT_GT(peak(0, 16), 0.4f);
    EXPECT_GT(peak(15984, 16000), 0.4f);
    EXPECT_LT(peak(16010, all.size()), 0.05f);

    // After a flush the next stream starts fresh and comes out the same length.
    Collector second;
    r.push(input, second);
    r.flush(second);
    EXPECT_EQ(second.frames.size(), 34u);
  }
}
