/*
 * Checks a meter that turns windows of samples into band levels between 0 and 1, and the function
 * that sends such levels out as events. A table ties each sample rate to its window size and
 * expected band edges; the tests build meters from it and feed them constants or sines placed on
 * whole bins. A meter keeps samples between calls until a window is full, so independent inputs
 * get a fresh one. The last test replaces the event sink with one that records its calls.
 */
#include "audio_toolkit/audio_visualiser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using velmar::audio_toolkit::AudioVisualiser;

namespace {

using Bands = std::vector<std::pair<uint32_t, uint32_t>>;

// Bin ranges with the end excluded, so {17, 18} is one bin. At 48 kHz and 2048 samples a bin is
// 23.4375 Hz wide: 400 Hz falls at 17.07 and 4000 Hz at 170.67, hence the outer edges 17 and 170.
// Bands 0 and 1 share bin 17.
const Bands kBands48k = {{17, 18}, {17, 19}, {19, 22}, {22, 26},  {26, 32},   {32, 38},   {38, 46},   {46, 55},
                         {55, 65}, {65, 77}, {77, 89}, {89, 103}, {103, 118}, {118, 134}, {134, 152}, {152, 170}};
// Serves three rates, because 16000/512, 8000/256 and 32000/1024 all give 31.25 Hz per bin. 4000
// Hz is then bin 128, which at 8 kHz is exactly N / 2.
const Bands kBands16k = {{12, 13}, {13, 14}, {14, 16}, {16, 20}, {20, 24}, {24, 29},  {29, 34},   {34, 41},
                         {41, 49}, {49, 57}, {57, 67}, {67, 77}, {77, 88}, {88, 101}, {101, 114}, {114, 128}};

struct Rate {
  uint32_t hz;
  size_t n;
  const Bands* bands;
};
const Rate kRates[] = {
    {48000, 2048, &kBands48k}, {16000, 512, &kBands16k}, {8000, 256, &kBands16k}, {32000, 1024, &kBands16k}};

AudioVisualiser meter(const Rate& r, size_t bands = 16) { return AudioVisualiser(r.hz, r.n, bands, 400.0f, 4000.0f); }

std::vector<float> tone_at_bin(double bin, const Rate& r, float amplitude) {
  std::vector<float> v(r.n);
  for (size_t i = 0; i < r.n; ++i) {
    // A whole `bin` completes that many full cycles in the window, so the tone has no jump where
    // the window wraps round.
    v[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * bin * static_cast<double>(i) / r.n));
  }
  return v;
}

}  // namespace

TEST(AudioVisualiserTest, BandTablePerRate) {
  for (const Rate& r : kRates) {
    SCOPED_TRACE(r.hz);
    EXPECT_EQ(meter(r).bands(), *r.bands);
  }
  // At 800 Hz and below the speech band lies above Nyquist: every band collapses onto N / 2 and stays 0.
  AudioVisualiser low(800, 256, 16, 400.0f, 4000.0f);
  for (auto [start, end] : low.bands()) EXPECT_EQ(std::pair(start, end), std::pair(128u, 128u));
  // The null band table is harmless here: the tone needs only the window size.
  auto levels = low.feed(tone_at_bin(100, {800, 256, nullptr}, 1.0f));
  ASSERT_TRUE(levels);
  for (float l : *levels) EXPECT_EQ(l, 0.0f);
}

TEST(AudioVisualiserTest, ResultOncePerWindowAndSurplusDropped) {
  AudioVisualiser m = meter(kRates[1]);  // N = 512
  std::vector<float> chunk(300, 0.1f);
  EXPECT_FALSE(m.feed(chunk));
  auto levels = m.feed(chunk);  // 600 >= 512: a result, the 88 beyond are dropped
  ASSERT_TRUE(levels);
  EXPECT_EQ(levels->size(), 16u);
  // Had the 88 surplus samples been kept, these 511 would make 599 and complete a window.
  EXPECT_FALSE(m.feed(std::vector<float>(511, 0.1f)));
  m.reset();
  EXPECT_FALSE(m.feed(std::vector<float>(1, 0.1f)));  // the 511 were discarded by reset
  EXPECT_FALSE(m.feed(std::vector<float>(510, 0.1f)));
  EXPECT_TRUE(m.feed(std::vector<float>(1, 0.1f)));
}

TEST(AudioVisualiserTest, SilenceDcAndToneAtEachRate) {
  for (const Rate& r : kRates) {
    SCOPED_TRACE(r.hz);
    for (float dc : {0.0f, 0.25f, -1.0f}) {
      auto m = meter(r);
      auto levels = m.feed(std::vector<float>(r.n, dc));
      ASSERT_TRUE(levels);
      for (float l : *levels) EXPECT_EQ(l, 0.0f) << "dc " << dc;
    }
    // A tone in the middle of band 10 lights that band and leaves the far ends dark.
    auto [start, end] = (*r.bands)[10];
    auto m = meter(r);
    // Integer division keeps the tone on a whole bin: 83 for {77, 89}, 62 for {57, 67}.
    auto levels = m.feed(tone_at_bin((start + end) / 2, r, 0.5f));
    ASSERT_TRUE(levels);
    size_t loudest = 0;
    for (size_t i = 0; i < levels->size(); ++i) {
      EXPECT_GE((*levels)[i], 0.0f);
      EXPECT_LE((*levels)[i], 1.0f);
      if ((*levels)[i] > (*levels)[loudest]) loudest = i;
    }
    EXPECT_EQ(loudest, 10u);
    EXPECT_GT((*levels)[10], 0.5f);  // about -27 dB spread over the band, then smoothed
    EXPECT_EQ((*levels)[0], 0.0f);
    EXPECT_EQ((*levels)[15], 0.0f);
  }
}

TEST(AudioVisualiserTest, FullScaleToneAtLowestBin) {
  const Rate& r = kRates[0];
  // Bin 17 at 48 kHz (398.4375 Hz), amplitude 1: -12 dB in the one-bin band 0, level 1 (not smoothed).
  auto m = meter(r);
  auto levels = m.feed(tone_at_bin(17, r, 1.0f));
  ASSERT_TRUE(levels);
  EXPECT_FLOAT_EQ((*levels)[0], 1.0f);
}

namespace {

struct RecordingEmitter final : base::EventEmitter {
  struct Sent {
    std::string window, event;
    nlohmann::json payload;
  };
  std::vector<Sent> sent;
  void emit(const std::string& event, const nlohmann::ordered_json& payload) override {
    // The empty window name marks an event sent without a target, which tells it apart from
    // `emit_to`.
    sent.push_back({"", event, payload});
  }
  void emit_to(const std::string& window, const std::string& event, const nlohmann::ordered_json& payload) override {
    sent.push_back({window, event, payload});
  }
};

}  // namespace

TEST(AudioVisualiserTest, LevelsGoToEveryPageAndThroughTheOverlay) {
  RecordingEmitter events;
  std::vector<float> levels(16, 0.0f);
  levels[3] = 0.5f;
  velmar::audio_toolkit::emit_levels(events, levels);
  ASSERT_EQ(events.sent.size(), 2u);
  EXPECT_EQ(events.sent[0].window, "");
  EXPECT_EQ(events.sent[1].window, "recording_overlay");
  for (const auto& s : events.sent) {
    EXPECT_EQ(s.event, "mic-level");
    ASSERT_TRUE(s.payload.is_array());
    EXPECT_EQ(s.payload.size(), 16u);
    // 0.5 is exact in binary, so it can be compared for equality after passing through JSON.
    EXPECT_EQ(s.payload[3].get<float>(), 0.5f);
  }
}
