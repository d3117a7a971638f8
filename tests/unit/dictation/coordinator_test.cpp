/*
 * Checks the dictation state machine in two layers. Most of the tests feed messages straight into
 * a CoordinatorCore on their own thread and read its stage afterwards; the last two run a
 * TranscriptionCoordinator, which handles messages on a thread of its own. The lookup given to
 * either one turns a binding id into a fake action, whose calls land in the fixture's journal.
 * Time is the fixture's clock and moves only when a test moves it, so debounce limits can be hit
 * to the millisecond.
 */
#include "dictation/actions.h"
#include "dictation/transcription_coordinator.h"
#include "dictation_fixture.h"

namespace velmar::dictation::testing {
namespace {

using namespace std::chrono_literals;

// An action that records its calls and starts or stops the fake recording as the real one would.
class RecordingAction final : public ShortcutAction {
 public:
  RecordingAction(Journal& journal, FakeRecorder& recorder) : journal_(journal), recorder_(recorder) {}
  // The order matters: the journal line comes first, so even a start that throws is seen, and the
  // recorder is marked last, so a start that throws or has `records` off leaves it as it was.
  void start(shellkit::AppState&, const std::string& id, const std::string& hotkey) override {
    journal_.add("start " + id + " " + hotkey);
    if (throw_on_start) throw std::runtime_error("secret detail");
    if (records) recorder_.set_recording(id);
  }
  void stop(shellkit::AppState&, const std::string& id, const std::string&) override {
    journal_.add("stop " + id);
    recorder_.set_recording(std::nullopt);
  }
  bool records = true;
  bool throw_on_start = false;

 private:
  Journal& journal_;
  FakeRecorder& recorder_;
};

class CoordinatorTest : public DictationTest {
 protected:
  // The lookup reads `action` through `this` at each call. `action` is declared below and so is
  // built after `core`; a copy of the pointer taken here would read a member that does not exist
  // yet.
  CoordinatorCore core{*state, managers(), [this](const std::string& id) -> std::shared_ptr<ShortcutAction> {
                         return id == "transcribe" || id == "transcribe_with_post_process" ? action : nullptr;
                       }};
  std::shared_ptr<RecordingAction> action = std::make_shared<RecordingAction>(journal, *recorder);

  static CoordinatorCommand press(const std::string& id, bool ptt = false) {
    return CoordinatorInput{id, "k", true, ptt};
  }
  static CoordinatorCommand release(const std::string& id, bool ptt = false) {
    return CoordinatorInput{id, "k", false, ptt};
  }
  // Each message 40 ms after the one before: beyond the debounce.
  void feed(const std::vector<CoordinatorCommand>& commands) { feed(core, commands); }
  // The clock moves before each message, the first included, so a feed is also clear of what was
  // handled earlier. A new fixture's first two fed presses arrive at 1000.040 s and 1000.080 s.
  void feed(CoordinatorCore& target, const std::vector<CoordinatorCommand>& commands) {
    for (const auto& c : commands) {
      advance(40ms);
      target.handle(c);
    }
  }
  std::string stage_name() { return stage_name(core); }
  static std::string stage_name(const CoordinatorCore& target) {
    if (std::holds_alternative<StageIdle>(target.stage())) return "Idle";
    if (auto* r = std::get_if<StageRecording>(&target.stage())) return "Recording " + r->binding_id;
    return "Processing";
  }
};

// In toggle mode a second press of the same binding stops; in push-to-talk its release does. So
// press(T), press(T) gives start, stop and Processing, while press(T, true), press(T, true) gives
// one start and stays in Recording. In these rows Processing is left by the finished message, not
// by a press, a release or CoordinatorCancel{true}.
TEST_F(CoordinatorTest, TransitionTable) {
  const std::string T = "transcribe", P = "transcribe_with_post_process";
  const struct {
    const char* name;
    std::vector<CoordinatorCommand> messages;
    std::vector<std::string> calls;
    std::string stage;
  } rows[] = {
      {"idle press starts", {press(T)}, {"start transcribe k"}, "Recording transcribe"},
      {"idle ptt press starts", {press(T, true)}, {"start transcribe k"}, "Recording transcribe"},
      {"idle release does nothing", {release(T, true)}, {}, "Idle"},
      {"toggle second press stops", {press(T), press(T)}, {"start transcribe k", "stop transcribe"}, "Processing"},
      {"toggle press of other binding ignored", {press(T), press(P)}, {"start transcribe k"}, "Recording transcribe"},
      {"ptt press while recording ignored",
       {press(T, true), press(T, true)},
       {"start transcribe k"},
       "Recording transcribe"},
      {"ptt release stops",
       {press(T, true), release(T, true)},
       {"start transcribe k", "stop transcribe"},
       "Processing"},
      {"ptt release of other binding ignored",
       {press(T, true), press(P, true), release(P, true)},
       {"start transcribe k"},
       "Recording transcribe"},
      {"toggle release ignored", {press(T), release(T)}, {"start transcribe k"}, "Recording transcribe"},
      {"processing ignores presses",
       {press(T), press(T), press(T), press(T, true), release(T, true)},
       {"start transcribe k", "stop transcribe"},
       "Processing"},
      {"cancel while recording idles", {press(T), CoordinatorCancel{false}}, {"start transcribe k"}, "Idle"},
      {"cancel while processing keeps processing",
       {press(T), press(T), CoordinatorCancel{true}},
       {"start transcribe k", "stop transcribe"},
       "Processing"},
      {"finished returns to idle",
       {press(T), press(T), CoordinatorProcessingFinished{}},
       {"start transcribe k", "stop transcribe"},
       "Idle"},
      {"finished then a new press starts",
       {press(T), press(T), CoordinatorProcessingFinished{}, press(P)},
       {"start transcribe k", "stop transcribe", "start transcribe_with_post_process k"},
       "Recording transcribe_with_post_process"},
      {"unknown binding", {press("other")}, {}, "Idle"},
  };
  for (const auto& row : rows) {
    CoordinatorCore fresh{*state, managers(), [this](const std::string& id) -> std::shared_ptr<ShortcutAction> {
                            return id == "transcribe" || id == "transcribe_with_post_process" ? action : nullptr;
                          }};
    // The core is new for each row, but recorder and journal are shared: a row that ends in
    // Recording leaves the recorder marked, and the next must not begin with it busy.
    recorder->set_recording(std::nullopt);
    journal.take();
    feed(fresh, row.messages);
    std::vector<std::string> calls;
    // Other fakes can write to the same journal. The blank after the word keeps out lines such as
    // "stop_recording transcribe".
    for (auto& line : journal.take())
      if (line.rfind("start ", 0) == 0 || line.rfind("stop ", 0) == 0) calls.push_back(line);
    EXPECT_EQ(calls, row.calls) << row.name;
    EXPECT_EQ(stage_name(fresh), row.stage) << row.name;
  }
}

// A start that returns without an error is not yet a success: the recorder must be recording
// afterwards. Because the stage stays Idle, the next press is a new start and not a stop.
TEST_F(CoordinatorTest, StartThatDoesNotRecordStaysIdleAndTheNextPressTriesAgain) {
  action->records = false;
  LogCapture logs("velmar_lib::transcription_coordinator");
  feed({press("transcribe")});
  EXPECT_EQ(stage_name(), "Idle");
  EXPECT_NE(logs.text().find("Start for 'transcribe' did not begin recording; staying idle"), std::string::npos);
  action->records = true;
  feed({press("transcribe")});
  EXPECT_EQ(stage_name(), "Recording transcribe");
}

// Presses at 0, 29 and 30 ms: the second is dropped, the third accepted, so a gap equal to the
// limit is enough. Had the dropped press moved the reference, the gap would be 1 ms and the stage
// still Recording.
TEST_F(CoordinatorTest, DebounceBoundariesAndClockGoingBack) {
  LogCapture logs("velmar_lib::transcription_coordinator");
  core.handle(press("transcribe"));  // accepted, recording
  advance(29ms);
  core.handle(press("transcribe"));  // debounced
  EXPECT_EQ(stage_name(), "Recording transcribe");
  EXPECT_NE(logs.text().find("Debounced press for 'transcribe'"), std::string::npos);
  advance(1ms);  // exactly 30 ms after the accepted press, not after the dropped one
  core.handle(press("transcribe"));
  EXPECT_EQ(stage_name(), "Processing");

  core.handle(CoordinatorProcessingFinished{});
  {
    std::lock_guard guard(clock_lock);
    // The clock now stands 500 ms before the last accepted press. That negative gap has to count
    // as too short; the stage is Idle again, so nothing but the debounce can hold the next press
    // back.
    clock -= 500ms;  // the clock went back: no time has passed
  }
  journal.take();
  core.handle(press("transcribe"));
  EXPECT_EQ(stage_name(), "Idle");
  EXPECT_TRUE(journal.take().empty());
}

// Presses fall at 0, 10, 40 and 60 ms. The one at 40 is measured from 0 and passes; the one at 60
// is measured from 40 and is dropped. If the busy press did not count, the last one would stop the
// recording and give Processing.
TEST_F(CoordinatorTest, DebounceIsGlobalAndBusyPressesMoveIt) {
  core.handle(press("transcribe"));
  advance(10ms);
  core.handle(press("transcribe_with_post_process"));  // dropped: within 30 ms of another binding's press
  advance(30ms);
  LogCapture logs("velmar_lib::transcription_coordinator");
  core.handle(press("transcribe_with_post_process"));  // accepted, ignored as busy, moves the reference
  EXPECT_NE(logs.text().find("Ignoring press for 'transcribe_with_post_process': pipeline busy"), std::string::npos);
  advance(20ms);  // 50 ms after the first press, 20 ms after the busy one
  core.handle(press("transcribe"));
  EXPECT_EQ(stage_name(), "Recording transcribe");
}

// The last press is 30 ms after the first but 10 ms after the release, so it gets through only if
// the release left the reference alone.
TEST_F(CoordinatorTest, ReleasesDoNotTouchTheDebounce) {
  core.handle(press("transcribe"));
  advance(20ms);
  core.handle(release("transcribe"));
  advance(10ms);
  core.handle(press("transcribe"));  // 30 ms after the press: accepted
  EXPECT_EQ(stage_name(), "Processing");
}

// The exception from start does not leave handle: it turns into a log line, and the second press
// shows that no state is left behind to block a later start.
TEST_F(CoordinatorTest, AFailingActionIsLoggedAndTheCoordinatorGoesOn) {
  LogCapture logs("velmar_lib::transcription_coordinator");
  action->throw_on_start = true;
  feed({press("transcribe")});
  EXPECT_EQ(stage_name(), "Idle");
  auto text = logs.text();
  EXPECT_NE(text.find("error Transcription coordinator panicked: "), std::string::npos);
  EXPECT_EQ(text.find("secret detail"), std::string::npos);  // the content is not shown
  action->throw_on_start = false;
  feed({press("transcribe")});
  EXPECT_EQ(stage_name(), "Recording transcribe");
}

// Messages are handled on another thread, so each check comes after wait_until_handled; without it
// dictation_running could still give the answer from before the message.
TEST_F(CoordinatorTest, ThreadHandlesMessagesInOrderAndRefusesAfterShutdown) {
  TranscriptionCoordinator coordinator(*state, managers(), [this](const std::string&) { return action; });
  EXPECT_FALSE(coordinator.dictation_running());
  coordinator.send_input("transcribe", "CLI", true, false);
  coordinator.wait_until_handled();
  EXPECT_TRUE(coordinator.dictation_running()) << "recording";
  advance(40ms);
  coordinator.send_input("transcribe", "CLI", true, false);
  coordinator.wait_until_handled();
  EXPECT_TRUE(coordinator.dictation_running()) << "processing";
  coordinator.notify_processing_finished();
  coordinator.wait_until_handled();
  EXPECT_FALSE(coordinator.dictation_running());
  std::vector<std::string> calls;
  for (auto& line : journal.take())
    if (line.rfind("start ", 0) == 0 || line.rfind("stop ", 0) == 0) calls.push_back(line);
  EXPECT_EQ(calls, (std::vector<std::string>{"start transcribe CLI", "stop transcribe"}));

  LogCapture logs("velmar_lib::transcription_coordinator");
  coordinator.shutdown();
  coordinator.send_input("transcribe", "k", true, false);
  coordinator.notify_cancel(false);
  EXPECT_NE(logs.text().find("warning Transcription coordinator channel closed"), std::string::npos);
  EXPECT_TRUE(journal.take().empty());
}

// An action that runs a function of the test when it starts.
class CallingAction final : public ShortcutAction {
 public:
  explicit CallingAction(std::function<void()> on_start) : on_start_(std::move(on_start)) {}
  void start(shellkit::AppState&, const std::string&, const std::string&) override { on_start_(); }
  void stop(shellkit::AppState&, const std::string&, const std::string&) override {}

 private:
  std::function<void()> on_start_;
};

// The last owner dropped inside a message, on the coordinator's own thread: the message is handled to its
// end and the thread lets go of everything it used, with nothing touched after it was freed, and logs
// nothing on its way out (nobody waits for it: the process may be ending).
TEST_F(CoordinatorTest, DroppedInsideAMessageOnItsOwnThreadTheThreadFinishesAndEnds) {
  LogCapture logs("velmar_lib::transcription_coordinator");
  std::promise<void> released;
  // The integer is never used; its deleter is the signal. It runs when the last copy of the token
  // goes, which is when the coordinator's lookup has been destroyed.
  std::shared_ptr<int> token(new int(0), [&released](int* p) {
    delete p;
    released.set_value();
  });
  std::unique_ptr<TranscriptionCoordinator> coordinator;
  auto dropping = std::make_shared<CallingAction>([&] {
    // Marked as recording before the drop, so the rest of the message sees a start that worked.
    recorder->set_recording("transcribe");
    coordinator.reset();
  });
  coordinator = std::make_unique<TranscriptionCoordinator>(
      *state, managers(),
      [dropping, token](const std::string&) -> std::shared_ptr<ShortcutAction> { return dropping; });
  token.reset();  // the coordinator's action table holds the last one
  coordinator->send_input("transcribe", "k", true, false);
  ASSERT_EQ(released.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(logs.text(), "") << "logged after its owner had let it go";
}

}  // namespace
}  // namespace velmar::dictation::testing
