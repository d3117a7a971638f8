#include "dictation/actions.h"
#include "dictation/shortcut_handler.h"
#include "dictation/transcription_coordinator.h"
#include "dictation_fixture.h"

namespace velmar::dictation::testing {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// What reaches the coordinator's actions, as "start <id> <hotkey>" / "stop <id>".
class Seen final : public ShortcutAction {
 public:
  Seen(Journal& j, FakeRecorder& r) : journal_(j), recorder_(r) {}
  void start(shellkit::AppState&, const std::string& id, const std::string& hotkey) override {
    journal_.add("start " + id + " " + hotkey);
    // Marks the fake recorder as busy, since cancelling and finishing look at the recorder to
    // learn whether something is being recorded. The stop below only writes its line and leaves
    // that mark in place.
    recorder_.set_recording(id);
  }
  void stop(shellkit::AppState&, const std::string& id, const std::string&) override { journal_.add("stop " + id); }

 private:
  Journal& journal_;
  FakeRecorder& recorder_;
};

class HandlerTest : public DictationTest {
 protected:
  HandlerTest() {
    state->manage(coordinator);
    change_settings([](settings::AppSettings& s) { s.push_to_talk = false; });
  }
  // Stops the coordinator before the members go: its action factory captures this fixture, and its
  // actions write to the journal.
  ~HandlerTest() override { coordinator->shutdown(); }
  void event(const std::string& id, const std::string& hotkey, bool pressed) {
    // Moves the test clock on, so that a press and the release after it do not fall on the same
    // moment. Waiting at the end makes the journal complete when the caller reads it.
    advance(40ms);
    handle_shortcut_event(*state, id, hotkey, pressed);
    coordinator->wait_until_handled();
  }
  std::shared_ptr<Seen> seen = std::make_shared<Seen>(journal, *recorder);
  // The factory ignores the id and hands out the same action for every binding, so all starts and
  // stops end up in one journal in their order.
  std::shared_ptr<TranscriptionCoordinator> coordinator =
      std::make_shared<TranscriptionCoordinator>(*state, managers(), [this](const std::string&) { return seen; });
};

TEST_F(HandlerTest, TranscriptionBindingsGoToTheCoordinatorWithThePushToTalkSetting) {
  change_settings([](settings::AppSettings& s) { s.push_to_talk = true; });
  event("transcribe", "ctrl+space", true);
  event("transcribe", "ctrl+space", false);  // a release is forwarded and, in push-to-talk, stops
  EXPECT_EQ(journal.take(), (Lines{"start transcribe ctrl+space", "stop transcribe"}));
}

// The press alone starts the recording, and the release adds no line; in this mode it takes a
// second press to stop.
TEST_F(HandlerTest, ToggleModeIgnoresReleases) {
  event("transcribe_with_post_process", "k", true);
  event("transcribe_with_post_process", "k", false);
  EXPECT_EQ(journal.take(), (Lines{"start transcribe_with_post_process k"}));
}

TEST_F(HandlerTest, CancelActsOnlyOnAPressWhileRecording) {
  event("cancel", "escape", true);  // nothing records
  event("cancel", "escape", false);
  EXPECT_TRUE(journal.take().empty());
  recorder->set_recording("transcribe");
  event("cancel", "escape", false);  // a release does nothing even while recording
  EXPECT_TRUE(journal.take().empty());
  event("cancel", "escape", true);
  auto lines = journal.take();
  // Looks for this one line and does not compare the whole journal, as a cancel may note other
  // steps too.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "cancel_recording (any)"), lines.end());
  EXPECT_FALSE(recorder->is_recording());
}

// Ids are matched with their case, so "Transcribe" is not the binding "transcribe". The warning
// carries the id, the hotkey and the pressed state.
TEST_F(HandlerTest, UnknownBindingsAreLoggedAndDropped) {
  LogCapture logs("velmar_lib::shortcut::handler");
  event("Transcribe", "ctrl+space", true);
  EXPECT_TRUE(journal.take().empty());
  EXPECT_NE(logs.text().find("warning No action defined in ACTION_MAP for shortcut ID 'Transcribe'. Shortcut: "
                             "'ctrl+space', Pressed: true"),
            std::string::npos);
}

TEST_F(HandlerTest, WithoutACoordinatorTheEventIsDropped) {
  state = std::make_shared<shellkit::AppState>();
  rebuild_state();
  LogCapture logs("velmar_lib::shortcut::handler");
  // Called directly, because the event() helper would wait on the fixture's coordinator, which
  // this new state does not contain.
  handle_shortcut_event(*state, "transcribe", "k", true);
  EXPECT_NE(logs.text().find("warning TranscriptionCoordinator is not initialized"), std::string::npos);
}

TEST_F(HandlerTest, FinishRecordingEndsTheRecordingInEitherMode) {
  finish_recording(*state);  // nothing records: nothing happens
  coordinator->wait_until_handled();
  EXPECT_TRUE(journal.take().empty());

  event("transcribe", "k", true);
  // finish_recording is called without the event() helper, so the clock has to be moved by hand,
  // and the wait below is needed for the same reason.
  advance(40ms);
  finish_recording(*state);  // toggle: a second press
  coordinator->wait_until_handled();
  EXPECT_EQ(journal.take(), (Lines{"start transcribe k", "stop transcribe"}));
}

// The journal reads the same as in toggle mode, but here the stop comes from a release, since in
// push-to-talk a release is what ends a recording.
TEST_F(HandlerTest, FinishRecordingInPushToTalkSendsARelease) {
  change_settings([](settings::AppSettings& s) { s.push_to_talk = true; });
  event("transcribe", "k", true);
  advance(40ms);
  finish_recording(*state);
  coordinator->wait_until_handled();
  EXPECT_EQ(journal.take(), (Lines{"start transcribe k", "stop transcribe"}));
}

// The recorder's id is sent on as if it were a shortcut, and "dictation_test" is no transcription
// binding, so it ends in the warning for unknown ids. The hotkey reads 'UI', and toggle mode makes
// it a press.
TEST_F(HandlerTest, FinishRecordingOfADictationTestOnlyWarns) {
  recorder->set_recording("dictation_test");
  LogCapture logs("velmar_lib::shortcut::handler");
  finish_recording(*state);
  EXPECT_NE(logs.text().find("Shortcut: 'UI', Pressed: true"), std::string::npos);
  EXPECT_TRUE(recorder->is_recording());
}

}  // namespace
}  // namespace velmar::dictation::testing
