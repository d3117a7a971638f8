// The overlay and tray that a file's transcription borrows: given back at its end only when no dictation
// started meanwhile, whose state they then show.
#include "app/file_transcription_wiring.h"
#include "fake_recorder.h"

#include "dictation/managers.h"
#include "dictation/outputs.h"
#include "commands/file_transcription.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmar {
namespace {

struct Outputs final : dictation::OverlayControl, dictation::TrayControl {
  std::vector<std::string> seen;
  void show_recording_overlay() override { seen.push_back("overlay recording"); }
  void show_transcribing_overlay() override { seen.push_back("overlay transcribing"); }
  void show_processing_overlay() override { seen.push_back("overlay processing"); }
  void hide_recording_overlay() override { seen.push_back("overlay hidden"); }
  void change_tray_icon(dictation::TrayState state) override {
    seen.push_back("tray " + std::to_string(static_cast<int>(state)));
  }
};

using Recorder = testing::FakeRecorder;

TEST(FileTranscriptionOutputs, AreGivenBackOnlyWhenNoDictationRuns) {
  shellkit::AppState state;
  auto outputs = std::make_shared<Outputs>();
  auto recorder = std::make_shared<Recorder>();
  state.manage<dictation::OverlayControl>(outputs);
  state.manage<dictation::TrayControl>(outputs);
  state.manage<dictation::RecordingControl>(recorder);
  install_file_transcription_services(state);
  auto indicator = state.try_get<commands::TranscribingIndicator>();
  ASSERT_TRUE(indicator);

  indicator->show_transcribing();
  recorder->recording = true;  // a dictation starts while the file is transcribed
  outputs->seen.clear();
  indicator->show_idle();
  EXPECT_EQ(outputs->seen, std::vector<std::string>{}) << "the dictation's overlay and tray stay";

  recorder->recording = false;
  indicator->show_idle();
  EXPECT_EQ(outputs->seen, (std::vector<std::string>{"overlay hidden", "tray 0"}));
}

}  // namespace
}  // namespace velmar
