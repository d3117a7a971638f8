/*
 * Lets the dictation flow drive the shared recording manager through its own interface. The calls
 * go straight through and no recording state is kept here, so the answers are the manager's at
 * that moment.
 */
#pragma once
// The dictation flow's RecordingControl over the application's real recording manager.
#include "dictation/managers.h"
#include "managers/audio/audio_recording_manager.h"

#include <memory>

namespace velmar::dictation {

class RecordingManagerControl final : public RecordingControl {
 public:
  explicit RecordingManagerControl(std::shared_ptr<audio::AudioRecordingManager> manager)
      : manager_(std::move(manager)) {}

  base::Status try_start_recording(const std::string& binding_id) override {
    return manager_->try_start_recording(binding_id);
  }
  std::optional<StoppedRecording> stop_recording(const std::string& binding_id) override;
  // An absent id is handed on as it is; the manager decides what it covers.
  void cancel_recording(const std::optional<std::string>& binding_id) override {
    manager_->cancel_recording(binding_id);
  }
  bool is_recording() override { return manager_->is_recording(); }
  bool is_recording_binding(const std::string& binding_id) override {
    return manager_->is_recording_binding(binding_id);
  }
  std::optional<std::string> get_recording_binding() override { return manager_->get_recording_binding(); }
  void apply_mute() override { manager_->apply_mute(); }
  void remove_mute() override { manager_->remove_mute(); }
  void reopen_after_sleep() override { manager_->reopen_after_sleep(); }

 private:
  // Shared ownership keeps the manager alive as long as this object. It is used without a check,
  // so it must not be null.
  std::shared_ptr<audio::AudioRecordingManager> manager_;
};

}  // namespace velmar::dictation
