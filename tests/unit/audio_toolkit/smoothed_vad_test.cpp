/*
 * Drives the smoothing detector with scripted answers and checks which frames it hands back at
 * each step. Frame i is filled with the value i, so a returned run of samples can be turned into a
 * short text such as "S6-21" and compared with a table. The scripted detector uses one answer per
 * frame, which ties each letter of a script to one push. Smoothing adds a lead-in at the onset, a
 * tail after the last voiced frame and a minimum number of voiced frames, and the state between
 * pushes is what the tables examine.
 */
#include "audio_toolkit/smoothed_vad.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

using velmar::audio_toolkit::SmoothedVad;
using velmar::audio_toolkit::VadFrame;
using velmar::audio_toolkit::VoiceActivityDetector;

namespace {

// Answers from a script: 'v' voiced, '.' unvoiced, 'e' an error. Counts resets.
struct ScriptedDetector final : VoiceActivityDetector {
  ScriptedDetector(std::string answers, int* reset_count) : script(std::move(answers)), resets(reset_count) {}
  base::Result<bool> is_voice(std::span<const float>) override {
    // Asking for more answers than the script holds throws, so a detector that consulted its inner
    // stage twice per frame would soon be noticed.
    char c = script.at(at++);
    if (c == 'e') return base::err("model broke");
    return c == 'v';
  }
  base::Result<VadFrame> push_frame(std::span<const float> frame) override {
    auto v = is_voice(frame);
    if (!v) return base::err(v.error());
    return v.value() ? VadFrame::speech(frame) : VadFrame::noise();
  }
  // Counts the call but does not rewind the script, so answers go on from where they were.
  void reset() override { ++*resets; }

  std::string script;
  size_t at = 0;
  // Points to the test's own counter, because the detector is moved into the object under test and
  // cannot be reached afterwards; the counter must outlive it.
  int* resets;
};

constexpr size_t kFrame = 480;

// Frame i holds the value i in every sample, so handed-back runs show which frames they contain.
std::vector<float> frame(size_t i) { return std::vector<float>(kFrame, static_cast<float>(i)); }

// One answer per frame: "N" noise, "E" error, or "S" followed by the first and last frame index handed back.
std::string describe(const base::Result<VadFrame>& r) {
  if (!r) return "E";
  if (!r.value().is_speech()) return "N";
  auto s = r.value().samples();
  if (s.size() % kFrame != 0) return "bad size";
  for (size_t i = 0; i < s.size(); ++i) {
    // The index i / kFrame * kFrame is the first sample of the frame that holds i: for 500 it is
    // 480. A run cut at the wrong place shows up as a mixed frame.
    if (s[i] != s[i / kFrame * kFrame]) return "mixed frame";
  }
  return "S" + std::to_string(static_cast<int>(s.front())) + "-" + std::to_string(static_cast<int>(s.back()));
}

std::vector<std::string> run(SmoothedVad& vad, size_t first, size_t count) {
  std::vector<std::string> out;
  for (size_t i = first; i < first + count; ++i) {
    auto f = frame(i);
    // Described while f is still alive, since the returned samples may refer to it.
    out.push_back(describe(vad.push_frame(f)));
  }
  return out;
}

std::vector<std::string> repeat(const std::string& s, size_t n) { return std::vector<std::string>(n, s); }
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

TEST(SmoothedVadTest, StateMachineAsTable) {
  struct Case {
    const char* name;
    std::string scores;
    std::vector<std::string> expected;
  };
  // Lead-in case: after 20 unvoiced frames the voiced ones are 20 and 21, and the onset returns
  // the latest 16 frames, 6 to 21. In the case with two stretches, the onset at frame 19 returns 4
  // to 19, although 4 to 16 went out before as tail, so a caller joining the runs gets them twice.
  // In the error case frame 1 comes back in S0-2, so a failed frame is still stored and does not
  // break the onset count; frame 3, failing during speech, is not handed back.
  const Case cases[] = {
      {"onset after two voiced frames hands back both", "vv", {"N", "S0-1"}},
      {"an unvoiced frame restarts the onset count", "v.v", {"N", "N", "N"}},
      {"lead-in is the last 16 frames", std::string(20, '.') + "vv",
       repeat("N", 21) + std::vector<std::string>{"S6-21"}},
      {"15 frames of tail, the 16th ends the stretch", "vv" + std::string(16, '.'),
       std::vector<std::string>{"N", "S0-1"} + std::vector<std::string>{"S2-2", "S3-3", "S4-4", "S5-5", "S6-6", "S7-7",
                                                                        "S8-8", "S9-9", "S10-10", "S11-11", "S12-12",
                                                                        "S13-13", "S14-14", "S15-15", "S16-16", "N"}},
      {"a voiced frame in the tail restores it", "vv" + std::string(10, '.') + "v" + std::string(16, '.'),
       std::vector<std::string>{"N", "S0-1"} + repeat("S", 10) + std::vector<std::string>{"S12-12"} + repeat("S", 15) +
           std::vector<std::string>{"N"}},
      {"an onset soon after a stretch hands back the tail again", "vv" + std::string(16, '.') + "vv",
       std::vector<std::string>{"N", "S0-1"} + repeat("S", 15) + std::vector<std::string>{"N", "N", "S4-19"}},
      {"errors change nothing but the ring", "vevev", {"N", "E", "S0-2", "E", "S"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int resets = 0;
    // A fresh detector for each case, so no history carries over. The onset needs two voiced
    // frames.
    SmoothedVad vad(std::make_unique<ScriptedDetector>(c.scores, &resets), 15, 15, 2);
    auto got = run(vad, 0, c.scores.size());
    ASSERT_EQ(got.size(), c.expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      // "S" alone stands for "this frame on its own".
      std::string want = c.expected[i] == "S" ? "S" + std::to_string(i) + "-" + std::to_string(i) : c.expected[i];
      EXPECT_EQ(got[i], want) << "frame " << i;
    }
  }
}

TEST(SmoothedVadTest, ErrorTextPassesThroughUnchanged) {
  int resets = 0;
  SmoothedVad vad(std::make_unique<ScriptedDetector>("e", &resets), 15, 15, 2);
  auto f = frame(0);
  auto r = vad.push_frame(f);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "model broke");
}

TEST(SmoothedVadTest, ResetStartsOverAndIsVoiceAdvancesTheSameWay) {
  int resets = 0;
  // Five answers for five frames: three before the reset and two after it.
  SmoothedVad vad(std::make_unique<ScriptedDetector>("vvv"
                                                     "vv",
                                                     &resets),
                  15, 15, 2);
  EXPECT_EQ(run(vad, 0, 3), (std::vector<std::string>{"N", "S0-1", "S2-2"}));
  vad.reset();
  EXPECT_EQ(resets, 1);
  // After the reset only the frames pushed since count: first voiced frame is noise, the second hands
  // back exactly two frames.
  auto f10 = frame(10);
  // Although this call returns only a yes or no, it stores the frame and counts towards the onset:
  // the next push starts its run at frame 10.
  auto first = vad.is_voice(f10);
  ASSERT_TRUE(first.ok());
  EXPECT_FALSE(first.value());
  EXPECT_EQ(run(vad, 11, 1), (std::vector<std::string>{"S10-11"}));
}
