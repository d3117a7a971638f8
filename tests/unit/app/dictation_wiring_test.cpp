// The dictation's wiring hands the flow the registered managers, and names one that is missing instead of
// making a coordinator that would fail at the first dictation.
#include "app/dictation_wiring.h"

#include "dictation/managers.h"
#include "dictation/transcription_coordinator.h"

#include <gtest/gtest.h>

namespace velmar {
namespace {

struct Recorder final : dictation::RecordingControl {
  base::Status try_start_recording(const std::string&) override { return base::ok_status(); }
  std::optional<dictation::StoppedRecording> stop_recording(const std::string&) override { return std::nullopt; }
  void cancel_recording(const std::optional<std::string>&) override {}
  bool is_recording() override { return false; }
  bool is_recording_binding(const std::string&) override { return false; }
  std::optional<std::string> get_recording_binding() override { return std::nullopt; }
  void apply_mute() override {}
  void remove_mute() override {}
  void reopen_after_sleep() override {}
};

TEST(DictationWiring, AMissingManagerIsAnErrorAndNoCoordinatorIsMade) {
  shellkit::AppState state;
  auto started = start_dictation(state);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "the recording manager is not registered");

  state.manage<dictation::RecordingControl>(std::make_shared<Recorder>());
  started = start_dictation(state);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "the transcription manager is not registered");
  EXPECT_EQ(state.try_get<dictation::TranscriptionCoordinator>(), nullptr);
}

}  // namespace
}  // namespace velmar
