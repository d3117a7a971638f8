#include "base/voice_smoother.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Decision = base::VoiceSmoother::Decision;

// How a user hands on the lead-in at a start: the recorder keeps it (and the current frame in it); the
// chunker takes it once, without the current frame.
enum class LeadIn { kept_with_current, taken_once };

struct SmootherCase {
  const char* name;
  std::size_t onset, hangover, lead_in;
  LeadIn rule;
  std::string voiced;                        // '1' voiced, '0' not, one a frame
  std::string decisions;                     // '.' noise, 's' speech, 'S' speech starts
  std::vector<std::vector<float>> lead_ins;  // at each start: the frame numbers handed on
};

class VoiceSmootherRules : public ::testing::TestWithParam<SmootherCase> {};

TEST_P(VoiceSmootherRules, DecisionsAndLeadIns) {
  const auto& c = GetParam();
  base::VoiceSmoother smoother(c.onset, c.hangover, c.lead_in);
  std::string decisions;
  std::vector<std::vector<float>> lead_ins;
  for (std::size_t i = 0; i < c.voiced.size(); ++i) {
    const float frame[] = {static_cast<float>(i)};
    smoother.keep(frame);
    switch (smoother.decide(c.voiced[i] == '1')) {
      case Decision::noise:
        decisions += '.';
        break;
      case Decision::speech:
        decisions += 's';
        break;
      case Decision::speech_starts: {
        decisions += 'S';
        std::vector<float> lead_in;
        smoother.join_kept(lead_in, c.rule == LeadIn::kept_with_current);
        if (c.rule == LeadIn::taken_once) smoother.forget_kept();
        lead_ins.push_back(lead_in);
        break;
      }
    }
  }
  EXPECT_EQ(decisions, c.decisions);
  EXPECT_EQ(lead_ins, c.lead_ins);
}

constexpr auto kKept = LeadIn::kept_with_current;
constexpr auto kTaken = LeadIn::taken_once;

INSTANTIATE_TEST_SUITE_P(
    Table, VoiceSmootherRules,
    ::testing::Values(
        SmootherCase{"onset_and_hangover_kept", 2, 1, 2, kKept, "0111000", "..Sss..", {{0, 1, 2}}},
        SmootherCase{"onset_and_hangover_taken", 2, 1, 2, kTaken, "0111000", "..Sss..", {{0, 1}}},
        SmootherCase{"interrupted_onset", 3, 0, 0, kKept, "110111", ".....S", {{5}}},
        SmootherCase{"zero_onset_starts_at_once", 0, 0, 1, kTaken, "1", "S", {{}}},
        SmootherCase{"hangover_bridges_a_gap", 1, 2, 0, kKept, "1001000", "Ssssss.", {{0}}},
        // A stretch that starts again soon: the recorder's lead-in still holds what it handed on before; the
        // chunker's holds only what came since.
        SmootherCase{"restart_kept", 1, 0, 3, kKept, "101", "S.S", {{0}, {0, 1, 2}}},
        SmootherCase{"restart_taken", 1, 0, 3, kTaken, "101", "S.S", {{}, {1}}},
        SmootherCase{"lead_in_bounded", 1, 0, 2, kKept, "00001", "....S", {{2, 3, 4}}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(VoiceSmoother, ResetForgetsSpeechAndFrames) {
  base::VoiceSmoother smoother(2, 5, 2);
  const float frame[] = {1.0f};
  smoother.keep(frame);
  EXPECT_EQ(smoother.decide(true), Decision::noise);
  smoother.reset();
  smoother.keep(frame);
  // The onset count started again: one voiced frame is not yet speech.
  EXPECT_EQ(smoother.decide(true), Decision::noise);
  std::vector<float> kept;
  smoother.join_kept(kept, true);
  EXPECT_EQ(kept, std::vector<float>{1.0f});
}

}  // namespace
