/*
 * Gives the wiring tests a recording manager with no audio behind it, where a start reports
 * success and a stop returns nothing.
 */
#pragma once
// A recording manager that records nothing: `recording` is what it answers.
#include "dictation/managers.h"

namespace velmar::testing {

struct FakeRecorder final : dictation::RecordingControl {
  // Changed by the test alone: a successful start leaves it as it was. is_recording_binding
  // answers it too, whatever binding it is asked about.
  bool recording = false;
  base::Status try_start_recording(const std::string&) override { return base::ok_status(); }
  std::optional<dictation::StoppedRecording> stop_recording(const std::string&) override { return std::nullopt; }
  void cancel_recording(const std::optional<std::string>&) override {}
  bool is_recording() override { return recording; }
  bool is_recording_binding(const std::string&) override { return recording; }
  std::optional<std::string> get_recording_binding() override { return std::nullopt; }
  void apply_mute() override {}
  void remove_mute() override {}
  void reopen_after_sleep() override {}
};

}  // namespace velmar::testing
