#pragma once
// What a binding id does when its shortcut is pressed (start) and released or pressed again (stop), and
// the process-wide table that binds the settings' binding ids to those actions.
#include "base/result.h"
#include "dictation/managers.h"

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace shellkit {
class AppState;
}

namespace velmar::dictation {

class ShortcutAction {
 public:
  virtual ~ShortcutAction() = default;
  virtual void start(shellkit::AppState& app, const std::string& binding_id, const std::string& hotkey_string) = 0;
  virtual void stop(shellkit::AppState& app, const std::string& binding_id, const std::string& hotkey_string) = 0;
};

// Records on start; on stop hands the recording to a dictation task on the runtime.
class TranscribeAction final : public ShortcutAction {
 public:
  TranscribeAction(bool post_process, DictationManagers managers)
      : post_process_(post_process), managers_(std::move(managers)) {}
  void start(shellkit::AppState& app, const std::string& binding_id, const std::string& hotkey_string) override;
  void stop(shellkit::AppState& app, const std::string& binding_id, const std::string& hotkey_string) override;

 private:
  bool post_process_;
  DictationManagers managers_;
};

class CancelAction final : public ShortcutAction {
 public:
  explicit CancelAction(DictationManagers managers) : managers_(std::move(managers)) {}
  void start(shellkit::AppState& app, const std::string& binding_id, const std::string& hotkey_string) override;
  void stop(shellkit::AppState&, const std::string&, const std::string&) override {}

 private:
  DictationManagers managers_;
};

class TestAction final : public ShortcutAction {
 public:
  void start(shellkit::AppState& app, const std::string& binding_id, const std::string& hotkey_string) override;
  void stop(shellkit::AppState& app, const std::string& binding_id, const std::string& hotkey_string) override;
};

using ActionMap = std::map<std::string, std::shared_ptr<ShortcutAction>>;
// "transcribe", "transcribe_with_post_process" (on `managers`), "cancel", "test".
ActionMap make_action_map(const DictationManagers& managers);
// The actions outside the coordinator's table ("cancel", "test"); nothing for another binding id.
std::shared_ptr<ShortcutAction> find_action(const std::string& binding_id, const DictationManagers& managers);

// The payload of "recording-error": `error_type` by the recorder's error kind ("microphone_permission_denied",
// "no_input_device" or "unknown") and the text as `detail`.
nlohmann::ordered_json recording_error_payload(const base::Error& error);

// The output mute of one recording. A stop (or cancel) may come while the start sound still plays, before
// the mute: the gate makes sure a mute that comes after its recording's stop is never applied, so the
// output is never left muted. One per process, handed to the flow with its managers.
class MuteGate {
 public:
  // A new recording began; the number names it.
  std::uint64_t begin();
  // Applies the mute only while recording `generation` has not been stopped.
  void apply_if_current(std::uint64_t generation, const std::function<void()>& apply_mute);
  // The recording stopped (or was cancelled): ends its generation and lifts a mute.
  void end(const std::function<void()>& remove_mute);

 private:
  std::mutex lock_;
  std::uint64_t generation_ = 0;
  bool active_ = false;
};

}  // namespace velmar::dictation
