#pragma once
// One dictation at a time: every request (a press or release of a dictation shortcut, a forwarded toggle, a
// cancel, the end of a dictation task) is a message on one channel, handled in order by one thread that
// keeps the stage, filters key bounce, applies the push-to-talk or toggle rule and calls the bound action.
#include "dictation/environment.h"
#include "dictation/managers.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>

namespace shellkit {
class AppState;
}

namespace velmar::dictation {

class ShortcutAction;

struct CoordinatorInput {
  std::string binding_id;
  std::string hotkey_string;
  bool is_pressed = false;
  bool push_to_talk = false;
};
struct CoordinatorCancel {
  bool recording_was_active = false;
};
struct CoordinatorProcessingFinished {};
using CoordinatorCommand = std::variant<CoordinatorInput, CoordinatorCancel, CoordinatorProcessingFinished>;

struct StageIdle {};
struct StageRecording {
  std::string binding_id;
};
struct StageProcessing {};
using CoordinatorStage = std::variant<StageIdle, StageRecording, StageProcessing>;

inline constexpr auto kDebounce = std::chrono::milliseconds(30);

// The coordinator's rules without its thread: the stage, the debounce and the dispatch.
class CoordinatorCore {
 public:
  using FindAction = std::function<std::shared_ptr<ShortcutAction>(const std::string& binding_id)>;
  // `find_action`: the action table (make_action_map's over `managers` when empty).
  CoordinatorCore(shellkit::AppState& state, DictationManagers managers, FindAction find_action = {});

  // Handles one message completely. An exception out of an action is caught and logged, and the stage
  // returns to idle: one failing dictation does not end dictation for the rest of the run.
  void handle(const CoordinatorCommand& command);
  const CoordinatorStage& stage() const { return stage_; }
  const DictationManagers& managers() const { return managers_; }

 private:
  void dispatch(const CoordinatorCommand& command);
  void on_press(const CoordinatorInput& input);
  void start(const CoordinatorInput& input);
  void stop(const CoordinatorInput& input);

  shellkit::AppState& state_;
  DictationManagers managers_;
  FindAction find_action_;
  CoordinatorStage stage_ = StageIdle{};
  std::optional<TimePoint> last_press_;
};

class TranscriptionCoordinator {
 public:
  // Starts the coordinator thread. The managers' `cancelled` and `processing_finished` become this
  // coordinator's notify_cancel and notify_processing_finished.
  TranscriptionCoordinator(shellkit::AppState& state, DictationManagers managers,
                           CoordinatorCore::FindAction find_action = {});
  ~TranscriptionCoordinator();  // shutdown()
  TranscriptionCoordinator(const TranscriptionCoordinator&) = delete;
  TranscriptionCoordinator& operator=(const TranscriptionCoordinator&) = delete;

  // From any thread; never blocks. After shutdown each logs "Transcription coordinator channel closed".
  void send_input(const std::string& binding_id, const std::string& hotkey_string, bool is_pressed, bool push_to_talk);
  void notify_cancel(bool recording_was_active);
  void notify_processing_finished();

  // Closes the channel, lets the message in hand finish and joins the thread; later sends are dropped. Called
  // before the state the actions use goes away. Idempotent.
  void shutdown();
  // Waits until every message sent before the call has been handled (for tests and orderly hand-overs).
  void wait_until_handled();
  // A dictation is recording or being processed (the stage after the last handled message is not idle).
  // From any thread.
  bool dictation_running() const;
  // What the flow was handed (with the two notices set); unchanged for the coordinator's life.
  const DictationManagers& managers() const;

 private:
  // The core and the channel, held by the coordinator and by its thread: a coordinator dropped inside a
  // message, on its own thread, leaves the thread all it still uses.
  struct Shared;

  static std::shared_ptr<Shared> make_shared_part(shellkit::AppState& state, DictationManagers managers,
                                                  CoordinatorCore::FindAction find_action);
  void send(CoordinatorCommand command);
  static void post(Shared& shared, CoordinatorCommand command);
  static void run(Shared& shared);

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace velmar::dictation
