/*
 * Runs the dictation actions, cancelling and recovery after sleep against recording fakes, and
 * compares the calls they leave in a shared journal. Because recorder, overlay, tray, sounds and
 * shortcuts write to the same list, it shows how their calls interleave. The feedback work that
 * plays the start sound and then mutes has normally run by the time a start returns. With
 * defer_threads set it waits in `deferred` until the test calls it, which makes a mute arriving
 * after a stop or cancel repeatable. Error payloads, the action table and the check for missing
 * managers are compared by value.
 */
#include "audio_toolkit/audio_recorder.h"
#include "audio_toolkit/decode_limits.h"
#include "base/private_path.h"
#include "dictation/actions.h"
#include "dictation/operation_cancel.h"
#include "dictation/transcription_coordinator.h"
#include "dictation_fixture.h"
#include "managers/post_process/llm_client.h"
#include "platform/child_process.h"
#include "shellkit/instance_client.h"
#include "speech/engine_error.h"

#include <thread>

namespace velmar::dictation::testing {
namespace {

using Lines = std::vector<std::string>;

TEST(RecordingErrorPayload, ErrorTypeFollowsTheKind) {
  // The kind alone decides the type, and the message passes through as the detail. 'No input
  // device found' appears twice: with the recorder's kind it gives 'no_input_device', without a
  // kind 'unknown'.
  const struct {
    base::Error error;
    const char* type;
  } rows[] = {
      {{"Failed to open recorder: Failed to start microphone stream: Access denied", audio_toolkit::kPermissionDenied},
       "microphone_permission_denied"},
      {{"No input device found", audio_toolkit::kNoInputDevice}, "no_input_device"},
      {{"Failed to open recorder: busy", audio_toolkit::kRecorderOther}, "unknown"},
      // A text that merely names the condition, without the recorder's kind, says nothing about it.
      {{"open: permission denied"}, "unknown"},
      {{"Access is denied."}, "unknown"},
      {{"No input device found"}, "unknown"},
      {{"Recorder not available"}, "unknown"},
  };
  for (const auto& row : rows) {
    auto payload = recording_error_payload(row.error);
    EXPECT_EQ(payload.dump(), nlohmann::ordered_json({{"error_type", row.type}, {"detail", row.error.message}}).dump())
        << row.error.message;
  }
}

class ActionsTest : public DictationTest {
 protected:
  // The base fixture is built before this member, so managers() already has its parts to hand out.
  TranscribeAction transcribe{false, managers()};
};

TEST_F(ActionsTest, StartShowsTheRecordingAndMutesAfterTheStartSound) {
  transcribe.start(*state, "transcribe", "ctrl+space");
  // The whole list is compared, so an extra or reordered call fails too. The mute must come last:
  // applied earlier, it would silence the start sound.
  EXPECT_EQ(journal.take(),
            (Lines{"try_start_recording transcribe", "overlay recording", "tray 1", "initiate_model_load",
                   "register cancel", "wait 100", "sound start (waited)", "apply_mute"}));
}

TEST_F(ActionsTest, AlwaysOnMicrophoneStartsTheSoundWithoutWaiting) {
  change_settings([](settings::AppSettings& s) { s.always_on_microphone = true; });
  transcribe.start(*state, "transcribe", "ctrl+space");
  auto lines = journal.take();
  // Just the wait is gone; the sound is still followed by the mute.
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "wait 100"), lines.end());
  EXPECT_EQ(lines.back(), "apply_mute");
}

TEST_F(ActionsTest, FailedStartReportsTheErrorAndChangesNothingElse) {
  recorder->start_error = base::err("Failed to open microphone: Permission denied", audio_toolkit::kPermissionDenied);
  transcribe.start(*state, "transcribe", "ctrl+space");
  // The journal ends at the refused attempt: no overlay, no tray change, no cancel shortcut and no
  // mute that something would later have to undo.
  EXPECT_EQ(journal.take(), (Lines{"try_start_recording transcribe"}));
  ASSERT_EQ(events->all().size(), 1u);
  EXPECT_EQ(events->all()[0].first, "recording-error");
  EXPECT_EQ(events->all()[0].second,
            R"({"error_type":"microphone_permission_denied","detail":"Failed to open microphone: Permission denied"})");
}

// Errors of other modules reach the recording path too (a model that failed to load, a program that did not
// start); their kinds share numbers with the recorder's, and must read as the recorder's kinds only.
TEST_F(ActionsTest, FailedStartNamesTheCauseOnlyByTheRecordersOwnKinds) {
  const struct {
    base::Error error;
    const char* type;
  } rows[] = {
      {base::err("model not found: base.bin", sonolith::ErrorKind::ModelNotFound), "unknown"},
      {base::err("inference error: out of memory", sonolith::ErrorKind::Inference), "unknown"},
      {base::err("No such file or directory", platform::kRunStartFailed), "unknown"},
      {base::err("did not confirm the launch", shellkit::kLaunchNotConfirmed), "unknown"},
      {base::err("too long to transcribe", audio_toolkit::kDecodeTooLong), "unknown"},
      {base::err("HTTP request failed", post_process::kNoAnswerFailure), "unknown"},
      {base::err("/run/user/1000 is a link; left as it is", base::kPathNotOurs), "unknown"},
      {base::err("cannot restrict the permissions of /tmp/x", base::kPathModeKept), "unknown"},
      {base::err("No input device found", audio_toolkit::kNoInputDevice), "no_input_device"},
      {base::err("Access denied", audio_toolkit::kPermissionDenied), "microphone_permission_denied"},
  };
  for (const auto& row : rows) {
    // The same action is started for every row, which works because a failed start leaves no
    // recording behind.
    recorder->start_error = row.error;
    transcribe.start(*state, "transcribe", "ctrl+space");
    const auto sent = events->all();
    ASSERT_FALSE(sent.empty()) << row.error.message;
    // Events pile up across the rows, so the last one is read. The messages all differ, so an
    // event left from the previous row cannot pass for this one.
    EXPECT_EQ(sent.back().first, "recording-error") << row.error.message;
    EXPECT_EQ(sent.back().second,
              nlohmann::ordered_json({{"error_type", row.type}, {"detail", row.error.message}}).dump())
        << row.error.message;
  }
}

TEST_F(ActionsTest, StopHandsOverToTheTaskAfterLiftingTheMute) {
  transcribe.start(*state, "transcribe", "k");
  // Drops the lines of the start, so that the six compared below begin with the stop.
  journal.take();
  transcribe.stop(*state, "transcribe", "k");
  ASSERT_TRUE(journal.wait_for("tray 0"));  // the task has ended
  auto lines = journal.take();
  // Guards the iterator arithmetic below. What follows the first six lines is left open; their
  // order matters, as the mute has to be lifted before the stop sound can be heard.
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(Lines(lines.begin(), lines.begin() + 6), (Lines{"unregister cancel", "tray 2", "overlay transcribing",
                                                            "remove_mute", "sound stop", "stop_recording transcribe"}));
}

// The stop comes while the feedback thread still waits for the start sound: the mute that follows must
// not be applied, or the output would stay muted after the recording.
TEST_F(ActionsTest, StopDuringTheStartSoundNeverLeavesTheOutputMuted) {
  defer_threads = true;
  transcribe.start(*state, "transcribe", "k");
  transcribe.stop(*state, "transcribe", "k");
  runtime->shutdown();
  // Only the start has put work aside here; the stop's task does not go through `deferred`.
  ASSERT_EQ(deferred.size(), 1u);
  deferred[0]();  // the start sound ends now
  EXPECT_FALSE(recorder->muted);
  auto lines = journal.take();
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "apply_mute"), lines.end());
}

TEST_F(ActionsTest, CancelDuringTheStartDelayNeverLeavesTheOutputMuted) {
  defer_threads = true;
  transcribe.start(*state, "transcribe", "k");
  // No stop is involved: cancelling alone has to make the pending mute void. The deferred body
  // runs afterwards, as if the start delay had outlasted the recording.
  cancel_current_operation(managers());
  deferred.at(0)();
  EXPECT_FALSE(recorder->muted);
}

TEST_F(ActionsTest, AMuteOfAnEarlierRecordingDoesNotApplyToTheNextOne) {
  defer_threads = true;
  transcribe.start(*state, "transcribe", "k");
  cancel_current_operation(managers());
  // Both recordings use the same binding id, and one is running again when the first thread wakes.
  // Neither the id nor a plain 'is recording' flag could therefore tell the late mute from the
  // valid one; a mute has to belong to the recording that asked for it.
  transcribe.start(*state, "transcribe", "k");
  deferred.at(0)();  // the first recording's late feedback thread
  EXPECT_FALSE(recorder->muted);
  // The counterpart check: refusing the stale mute must not use up or block the one that belongs
  // to the running recording.
  deferred.at(1)();  // the running recording's own
  EXPECT_TRUE(recorder->muted);
}

TEST_F(ActionsTest, TestActionOnlyLogs) {
  LogCapture logs("velmar_lib::actions");
  auto action = find_action("test", managers());
  ASSERT_TRUE(action);
  action->start(*state, "test", "f9");
  action->stop(*state, "test", "f9");
  EXPECT_NE(logs.text().find("info Shortcut ID 'test': Started - f9 (App: Velmar)"), std::string::npos);
  EXPECT_NE(logs.text().find("info Shortcut ID 'test': Stopped - f9 (App: Velmar)"), std::string::npos);
  // An empty journal shows that the test action touches neither recorder, overlay, tray nor
  // sounds.
  EXPECT_TRUE(journal.take().empty());
}

TEST(ActionMap, BindsTheSettingsBindingIds) {
  // Empty managers are enough to build the table. The size check below catches an added id, and
  // at() throws for a missing one.
  const auto actions = make_action_map({});
  EXPECT_NE(dynamic_cast<TranscribeAction*>(actions.at("transcribe").get()), nullptr);
  EXPECT_NE(dynamic_cast<TranscribeAction*>(actions.at("transcribe_with_post_process").get()), nullptr);
  EXPECT_NE(dynamic_cast<CancelAction*>(actions.at("cancel").get()), nullptr);
  EXPECT_NE(dynamic_cast<TestAction*>(actions.at("test").get()), nullptr);
  EXPECT_EQ(actions.size(), 4u);
  // Outside the table: the cancel and test actions alone.
  EXPECT_NE(dynamic_cast<CancelAction*>(find_action("cancel", {}).get()), nullptr);
  EXPECT_NE(dynamic_cast<TestAction*>(find_action("test", {}).get()), nullptr);
  // The transcribe actions are reached through the table alone, so this lookup gives null for them
  // as it does for an unknown id.
  EXPECT_EQ(find_action("transcribe", {}), nullptr);
  EXPECT_EQ(find_action("Transcribe", {}), nullptr);
}

TEST_F(ActionsTest, AMissingManagerIsNamed) {
  // The complete set must pass first; otherwise a row could fail over a manager that was missing
  // from the start.
  const auto all = managers();
  ASSERT_TRUE(check_dictation_managers(all));
  const struct {
    // A null `error` marks a member that may be absent.
    void (*drop)(DictationManagers&);
    const char* error;
  } rows[] = {
      {[](DictationManagers& m) { m.recorder.reset(); }, "the recording manager is not registered"},
      {[](DictationManagers& m) { m.transcription.reset(); }, "the transcription manager is not registered"},
      {[](DictationManagers& m) { m.history.reset(); }, "the history manager is not registered"},
      {[](DictationManagers& m) { m.runtime.reset(); }, "the runtime is not registered"},
      {[](DictationManagers& m) { m.environment.reset(); }, "the dictation environment is not registered"},
      {[](DictationManagers& m) { m.settings.reset(); }, "the settings store is not registered"},
      {[](DictationManagers& m) { m.events.reset(); }, "the event bus is not registered"},
      {[](DictationManagers& m) { m.overlay.reset(); }, "the overlay is not registered"},
      {[](DictationManagers& m) { m.tray.reset(); }, "the tray icon is not registered"},
      {[](DictationManagers& m) { m.sounds.reset(); }, "the feedback sounds is not registered"},
      {[](DictationManagers& m) { m.shortcuts.reset(); }, "the shortcut control is not registered"},
      {[](DictationManagers& m) { m.mute_gate.reset(); }, "the mute gate is not registered"},
      {[](DictationManagers& m) { m.counter.reset(); }, "the dictation counter is not registered"},
      // Optional: without a post-processor the text passes unchanged; the coordinator sets the notices.
      {[](DictationManagers& m) { m.post_processor.reset(); }, nullptr},
      {[](DictationManagers& m) { m.processing_finished = nullptr; }, nullptr},
  };
  for (const auto& row : rows) {
    // A fresh copy per row keeps `all` complete, so exactly one member is missing and the error
    // must name that one.
    auto managers = all;
    row.drop(managers);
    auto checked = check_dictation_managers(managers);
    if (!row.error) {
      EXPECT_TRUE(checked);
      continue;
    }
    ASSERT_FALSE(checked) << row.error;
    EXPECT_EQ(checked.error(), row.error);
  }
}

TEST_F(ActionsTest, CancelDiscardsAnyRecordingAndTellsTheCoordinator) {
  // The binding id is not one of the action table's, which shows that cancelling is not tied to
  // the binding that started the recording.
  recorder->set_recording("dictation_test");
  auto coordinator = std::make_shared<TranscriptionCoordinator>(*state, managers());
  state->manage(coordinator);
  cancel_current_operation(*state);
  // Shut down before the journal is read. The exact list then also shows that the coordinator adds
  // no calls of its own.
  coordinator->shutdown();
  EXPECT_EQ(journal.take(), (Lines{"unregister cancel", "cancel_recording (any)", "remove_mute", "tray 0",
                                   "overlay hidden", "maybe_unload cancel"}));
  EXPECT_FALSE(recorder->is_recording());
}

TEST_F(ActionsTest, RecoveryAfterSleepCancelsReopensAndRefreshes) {
  // Nothing is being recorded here, yet the cancel sequence still runs first, beginning with
  // 'unregister cancel'. The microphone is reopened and the shortcuts refreshed after it; the
  // lines between are left open.
  recover_after_sleep(managers());
  auto lines = journal.take();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(Lines(lines.end() - 2, lines.end()), (Lines{"reopen_after_sleep", "refresh shortcuts"}));
  EXPECT_EQ(lines.front(), "unregister cancel");
}

TEST_F(ActionsTest, BeforeTheFlowIsWiredCancelAndRecoveryOnlyLog) {
  LogCapture logs("velmar_lib::utils");
  // Unlike the cancel test above, no coordinator is registered in the state before this call. Both
  // functions must then return without touching a fake, leaving one log line each.
  cancel_current_operation(*state);
  recover_after_sleep(*state);
  EXPECT_TRUE(journal.take().empty());
  EXPECT_NE(logs.text().find("Cancel before dictation is wired: nothing to do"), std::string::npos);
  EXPECT_NE(logs.text().find("Recovery after sleep before dictation is wired: nothing to do"), std::string::npos);
}

}  // namespace
}  // namespace velmar::dictation::testing
