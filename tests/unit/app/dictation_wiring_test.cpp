// The dictation's wiring hands the flow the registered managers, and names one that is missing instead of
// making a coordinator that would fail at the first dictation.
#include "app/dictation_wiring.h"
#include "fake_recorder.h"

#include "dictation/managers.h"
#include "dictation/transcription_coordinator.h"

#include <gtest/gtest.h>

namespace velmar {
namespace {

TEST(DictationWiring, AMissingManagerIsAnErrorAndNoCoordinatorIsMade) {
  shellkit::AppState state;
  auto started = start_dictation(state);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "the recording manager is not registered");

  state.manage<dictation::RecordingControl>(std::make_shared<testing::FakeRecorder>());
  started = start_dictation(state);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "the transcription manager is not registered");
  EXPECT_EQ(state.try_get<dictation::TranscriptionCoordinator>(), nullptr);
}

}  // namespace
}  // namespace velmar
