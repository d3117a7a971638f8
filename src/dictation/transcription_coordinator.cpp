/*
 * Serialises dictation requests into a small state machine that goes from idle to recording to
 * processing and back. Senders on other threads append messages to a locked queue; one thread
 * takes them out in order and lets the core dispatch each to a press, stop, cancel or finish rule.
 * The actions run on that thread, and the notices they cause come back through the same queue
 * instead of changing the stage directly. The queue and its counters are shared under one lock,
 * while the stage belongs to the coordinator thread alone.
 */
#include "dictation/transcription_coordinator.h"

#include "base/log.h"
#include "base/thread_name.h"
#include "dictation/actions.h"
#include "dictation/managers.h"
#include "shellkit/app_state.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace velmar::dictation {
namespace {

std::shared_ptr<spdlog::logger> log() { return base::log::get("velmar_lib::transcription_coordinator"); }

}  // namespace

CoordinatorCore::CoordinatorCore(shellkit::AppState& state, DictationManagers managers, FindAction find_action)
    : state_(state), managers_(std::move(managers)), find_action_(std::move(find_action)) {
  if (!find_action_) {
    // Built from managers_, since the parameter has already been moved from. The lambda shares
    // ownership of the table, so copies of the function stay valid and use the same one.
    auto actions = std::make_shared<const ActionMap>(make_action_map(managers_));
    find_action_ = [actions](const std::string& id) -> std::shared_ptr<ShortcutAction> {
      auto it = actions->find(id);
      return it == actions->end() ? nullptr : it->second;
    };
  }
}

void CoordinatorCore::handle(const CoordinatorCommand& command) {
  try {
    dispatch(command);
  } catch (...) {
    // The caught object's content is not shown: it may carry anything.
    log()->error("Transcription coordinator panicked: {}", "an exception escaped the handling of a message");
    stage_ = StageIdle{};
  }
}

void CoordinatorCore::dispatch(const CoordinatorCommand& command) {
  if (const auto* input = std::get_if<CoordinatorInput>(&command)) {
    if (input->is_pressed) {
      on_press(*input);
    } else if (input->push_to_talk) {
      // Releases matter only in push-to-talk mode, and only for the binding that records.
      const auto* recording = std::get_if<StageRecording>(&stage_);
      if (recording && recording->binding_id == input->binding_id) stop(*input);
    }
  } else if (const auto* cancel = std::get_if<CoordinatorCancel>(&command)) {
    // A cancel does not end the processing stage; the finish notice does. Until then a new press
    // cannot start a second dictation beside the running task.
    bool processing = std::holds_alternative<StageProcessing>(stage_);
    if (!processing && (std::holds_alternative<StageRecording>(stage_) || cancel->recording_was_active))
      stage_ = StageIdle{};
  } else {
    stage_ = StageIdle{};
  }
}

// Debounce measures from the last accepted press, whatever its binding, and a rejected press does
// not move that time. With presses at 0, 20 and 45 ms, the second is dropped and the third passes,
// being 45 ms after the first. Releases are not filtered.
void CoordinatorCore::on_press(const CoordinatorInput& input) {
  const TimePoint now = managers_.environment->now();
  if (last_press_) {
    // A clock that went backwards counts as no time at all.
    auto since = now > *last_press_ ? now - *last_press_ : MonotonicClock::duration::zero();
    if (since < kDebounce) {
      log()->debug("Debounced press for '{}'", input.binding_id);
      return;
    }
  }
  last_press_ = now;
  if (std::holds_alternative<StageIdle>(stage_)) {
    start(input);
    return;
  }
  // In push-to-talk mode only a release stops, so a repeated press while the key is held is
  // ignored.
  if (input.push_to_talk) return;
  const auto* recording = std::get_if<StageRecording>(&stage_);
  if (recording && recording->binding_id == input.binding_id) {
    stop(input);
    return;
  }
  log()->debug("Ignoring press for '{}': pipeline busy", input.binding_id);
}

void CoordinatorCore::start(const CoordinatorInput& input) {
  auto action = find_action_(input.binding_id);
  if (!action) {
    log()->warn("No action in ACTION_MAP for '{}'", input.binding_id);
    return;
  }
  action->start(state_, input.binding_id, input.hotkey_string);
  const auto& recorder = managers_.recorder;
  // The action returns no outcome, so the recorder is asked whether recording really began.
  // Otherwise the stage stays idle and the next press can try again.
  if (recorder && recorder->is_recording()) {
    stage_ = StageRecording{input.binding_id};
  } else {
    log()->debug("Start for '{}' did not begin recording; staying idle", input.binding_id);
  }
}

void CoordinatorCore::stop(const CoordinatorInput& input) {
  auto action = find_action_(input.binding_id);
  if (!action) {
    log()->warn("No action in ACTION_MAP for '{}'", input.binding_id);
    return;
  }
  action->stop(state_, input.binding_id, input.hotkey_string);
  // Set after the action returns. A finish notice posted before this line is not lost: it waits in
  // the queue, and this same thread reads it only once the stage is processing.
  stage_ = StageProcessing{};
}

// The lock guards the queue, both counters and the closed flag. The core is not under it: only the
// coordinator thread changes it. The running flag is atomic so other threads can read it without
// the lock.
struct TranscriptionCoordinator::Shared {
  Shared(shellkit::AppState& state, DictationManagers managers, CoordinatorCore::FindAction find_action)
      : core(state, std::move(managers), std::move(find_action)) {}

  CoordinatorCore core;
  std::mutex lock;
  std::condition_variable wake;
  std::condition_variable handled;
  std::deque<CoordinatorCommand> queue;
  std::uint64_t sent = 0, done = 0;
  bool closed = false;
  std::atomic<bool> running{false};
};

std::shared_ptr<TranscriptionCoordinator::Shared> TranscriptionCoordinator::make_shared_part(
    shellkit::AppState& state, DictationManagers managers, CoordinatorCore::FindAction find_action) {
  // The notices reach the shared part weakly: the managers live inside it.
  auto target = std::make_shared<std::weak_ptr<Shared>>();
  // The notices must be in the managers before the shared part is built from them, so they capture
  // a holder that is filled afterwards. A notice sent before that, or after the shared part is
  // gone, is dropped silently.
  managers.cancelled = [target](bool recording_was_active) {
    if (auto shared = target->lock()) post(*shared, CoordinatorCancel{recording_was_active});
  };
  managers.processing_finished = [target] {
    if (auto shared = target->lock()) post(*shared, CoordinatorProcessingFinished{});
  };
  auto shared = std::make_shared<Shared>(state, std::move(managers), std::move(find_action));
  *target = shared;
  return shared;
}

TranscriptionCoordinator::TranscriptionCoordinator(shellkit::AppState& state, DictationManagers managers,
                                                   CoordinatorCore::FindAction find_action)
    : shared_(make_shared_part(state, std::move(managers), std::move(find_action))),
      thread_([shared = shared_] { run(*shared); }) {}

TranscriptionCoordinator::~TranscriptionCoordinator() { shutdown(); }

bool TranscriptionCoordinator::dictation_running() const { return shared_->running.load(); }

const DictationManagers& TranscriptionCoordinator::managers() const { return shared_->core.managers(); }

void TranscriptionCoordinator::send_input(const std::string& binding_id, const std::string& hotkey_string,
                                          bool is_pressed, bool push_to_talk) {
  send(CoordinatorInput{binding_id, hotkey_string, is_pressed, push_to_talk});
}

void TranscriptionCoordinator::notify_cancel(bool recording_was_active) {
  send(CoordinatorCancel{recording_was_active});
}

void TranscriptionCoordinator::notify_processing_finished() { send(CoordinatorProcessingFinished{}); }

void TranscriptionCoordinator::send(CoordinatorCommand command) { post(*shared_, std::move(command)); }

// Only queues the command, so an action may post from the coordinator thread itself without
// deadlock.
void TranscriptionCoordinator::post(Shared& shared, CoordinatorCommand command) {
  {
    std::lock_guard guard(shared.lock);
    if (!shared.closed) {
      shared.queue.push_back(std::move(command));
      ++shared.sent;
      shared.wake.notify_one();
      return;
    }
  }
  log()->warn("Transcription coordinator channel closed");
}

void TranscriptionCoordinator::run(Shared& shared) {
  base::name_this_thread("dictation-coord");
  for (;;) {
    CoordinatorCommand command;
    {
      std::unique_lock guard(shared.lock);
      shared.wake.wait(guard, [&] { return shared.closed || !shared.queue.empty(); });
      // Reached with an empty queue only after closing, as the wait admits no other case.
      if (shared.queue.empty()) break;
      command = std::move(shared.queue.front());
      shared.queue.pop_front();
    }
    shared.core.handle(command);
    // Published before the message is counted as done, so whoever returns from wait_until_handled
    // sees the stage that message left.
    shared.running.store(!std::holds_alternative<StageIdle>(shared.core.stage()));
    std::lock_guard guard(shared.lock);
    ++shared.done;
    shared.handled.notify_all();
  }
}

void TranscriptionCoordinator::shutdown() {
  {
    std::lock_guard guard(shared_->lock);
    if (shared_->closed && !thread_.joinable()) return;
    shared_->closed = true;
    shared_->queue.clear();
    // The cleared messages will never be counted one by one, so waiters are released here. A
    // message still in hand adds one more later: with 5 sent, done becomes 5 and then 6, which is
    // why the wait compares with >=.
    shared_->done = shared_->sent;
    shared_->handled.notify_all();
    shared_->wake.notify_all();
  }
  if (!thread_.joinable()) return;
  // The last handle went away inside a message: the loop ends by itself after it, on its own share, and
  // touches nothing else on its way out (the process may be ending: no log).
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
    return;
  }
  thread_.join();
  log()->debug("Transcription coordinator exited");
}

// The target is fixed on entry, so later sends do not prolong the wait. It must not be called from
// an action on the coordinator thread: the message in hand counts only after it returns.
void TranscriptionCoordinator::wait_until_handled() {
  std::unique_lock guard(shared_->lock);
  auto target = shared_->sent;
  shared_->handled.wait(guard, [&] { return shared_->done >= target; });
}

}  // namespace velmar::dictation
