// The recording manager: recordings and their padding, the two microphone modes with the idle close,
// device choice, the output mute, the level monitor, and the faults it must not have.
#include <future>

#include "manager_fixture.h"
#include "test_support/log_capture.h"

namespace velmar::audio::testing {
namespace {

// A recording shorter than 16000 samples is filled up to 20000, so 15999 becomes 20000 while 16000
// stays as it is. An empty recording stays empty.
TEST_F(ManagerTest, ShortRecordingsArePaddedAndTheCountIsWhatWasRecorded) {
  struct Row {
    size_t recorded;
    size_t returned;
  } rows[] = {{1, 20000}, {15999, 20000}, {16000, 16000}, {0, 0}};
  auto manager = make();
  for (const auto& row : rows) {
    // The detector stops keeping samples at this limit, which makes the count exact although the
    // host goes on feeding.
    script->keep_limit = row.recorded;
    ASSERT_TRUE(manager->try_start_recording("transcribe"));
    // For the row with 0 samples this returns at once, as nothing has to arrive.
    ASSERT_TRUE(recorded_at_least(row.recorded));
    auto stopped = manager->stop_recording("transcribe");
    ASSERT_TRUE(stopped);
    // The second member is the count before padding, the first holds the padded samples. For one
    // recorded sample they give 1 and 20000.
    EXPECT_EQ(stopped->second, row.recorded);
    EXPECT_EQ(stopped->first.size(), row.returned);
    // The padding must be silence placed after the recorded part. Where nothing was padded the
    // range is empty and the check holds trivially.
    EXPECT_TRUE(std::all_of(stopped->first.begin() + static_cast<long>(row.recorded), stopped->first.end(),
                            [](float x) { return x == 0.0f; }));
  }
}

// A recording belongs to the binding id that started it. Stopping or cancelling with another id
// leaves it running, and a second start is refused instead of taking it over.
TEST_F(ManagerTest, BindingIdsDecideWhoStopsOrCancels) {
  auto manager = make();
  ASSERT_TRUE(manager->try_start_recording("transcribe"));
  auto again = manager->try_start_recording("other");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Already recording");
  EXPECT_FALSE(manager->stop_recording("other"));
  manager->cancel_recording(std::string("other"));
  EXPECT_TRUE(manager->is_recording_binding("transcribe"));
  EXPECT_EQ(manager->get_recording_binding(), "transcribe");
  // Without an id the cancel applies to whichever binding is recording.
  manager->cancel_recording(std::nullopt);
  EXPECT_FALSE(manager->is_recording());
  EXPECT_FALSE(manager->get_recording_binding());
  EXPECT_FALSE(manager->stop_recording("transcribe")) << "nothing runs any more";
}

// Walks one manager through the idle close on the fake clock. Each lazy stop schedules a close 30
// s ahead, and a later recording makes that close stale, so it must find out for itself that it no
// longer applies.
TEST_F(ManagerTest, OnDemandStreamClosesAtOnceOrAfterTheIdleDelay) {
  auto manager = make();
  EXPECT_FALSE(manager->stream_open()) << "on demand: nothing is opened at creation";
  ASSERT_TRUE(manager->try_start_recording("a"));
  EXPECT_TRUE(manager->stream_open());
  ASSERT_TRUE(manager->stop_recording("a"));
  EXPECT_FALSE(manager->stream_open()) << "lazy close off: closed at the end of the recording";
  EXPECT_EQ(host->streams_open(), 0u);

  set([](auto& s) { s.lazy_stream_close = true; });
  ASSERT_TRUE(manager->try_start_recording("a"));
  ASSERT_TRUE(manager->stop_recording("a"));
  EXPECT_TRUE(manager->stream_open());
  EXPECT_EQ(timer->pending(), 1u);
  // A recording within the 30 s reuses the stream; the older close then does nothing.
  ASSERT_TRUE(manager->try_start_recording("a"));
  // The first stream was built with lazy close off and the second for the first lazy recording.
  // This third recording found the second still open, so the count stays at 2.
  EXPECT_EQ(host->streams_built(), 2u);
  // Runs the close scheduled by the earlier stop, while the newer recording is still in progress.
  timer->advance(30s);
  EXPECT_TRUE(manager->stream_open()) << "the close of an older generation";
  ASSERT_TRUE(manager->stop_recording("a"));
  // The stop came at 30 s on the fake clock, so the close is due at 60 s. Moving to 59 s and then
  // to 60 s tests both sides of the limit.
  timer->advance(29s);
  EXPECT_TRUE(manager->stream_open());
  timer->advance(1s);
  EXPECT_FALSE(manager->stream_open()) << "idle for 30 s";
  EXPECT_EQ(host->streams_open(), 0u);

  // A close whose 30 s end during a later recording leaves that recording alone.
  ASSERT_TRUE(manager->try_start_recording("a"));
  ASSERT_TRUE(manager->stop_recording("a"));
  ASSERT_TRUE(manager->try_start_recording("b"));
  // The clock goes from 60 s to 90 s, exactly when the close left by recording "a" is due, while
  // "b" is using the stream.
  timer->advance(30s);
  EXPECT_TRUE(manager->stream_open());
  manager->cancel_recording(std::nullopt);
}

TEST_F(ManagerTest, AlwaysOpenStreamOutlivesRecordings) {
  // No manager exists yet to read the settings, so they can be written without set() and its lock.
  settings.always_on_microphone = true;
  auto manager = make();
  EXPECT_TRUE(manager->stream_open());
  ASSERT_TRUE(manager->try_start_recording("a"));
  ASSERT_TRUE(manager->stop_recording("a"));
  EXPECT_TRUE(manager->stream_open());
  EXPECT_EQ(host->streams_built(), 1u);
  // In the always-open mode a stop schedules no idle close at all.
  EXPECT_EQ(timer->pending(), 0u);

  ASSERT_TRUE(manager->update_mode(true));
  EXPECT_FALSE(manager->stream_open()) << "into on-demand while idle closes";
  host->set_inputs({});
  // Going back to always-open has to open the stream at once, which fails without a device. The
  // error is returned and the mode stays on demand.
  auto failed = manager->update_mode(false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "No input device found");
  ASSERT_TRUE(manager->try_start_recording("a").error().find("No input device found") != std::string::npos)
      << "still on demand: the start opens and fails";
}

// A mode change during a recording succeeds at once but leaves the stream alone. The stop then
// closes it, because the mode is on demand by that time.
TEST_F(ManagerTest, ModeChangeDuringARecordingWaitsForItsEnd) {
  settings.always_on_microphone = true;
  auto manager = make();
  ASSERT_TRUE(manager->try_start_recording("a"));
  ASSERT_TRUE(manager->update_mode(true));
  EXPECT_TRUE(manager->stream_open());
  ASSERT_TRUE(manager->stop_recording("a"));
  EXPECT_FALSE(manager->stream_open());
}

// Creation succeeds even when the always-open stream cannot be opened. The failure is logged, and
// the next start tries again and reports its own error.
TEST_F(ManagerTest, NoMicrophoneOrBrokenDetectorNeverPreventsCreation) {
  settings.always_on_microphone = true;
  host->set_inputs({}, std::nullopt);
  test_support::LogCapture log("velmar_lib::managers::audio");
  auto manager = make();
  ASSERT_TRUE(manager);
  EXPECT_FALSE(manager->stream_open());
  EXPECT_NE(log.text().find("Microphone not opened at start: No input device found"), std::string::npos);

  // The microphone appears later: the next start opens it, in the always-open mode too.
  host->set_inputs({FakeAudioHost::simple_input("Mic A")});
  ASSERT_TRUE(manager->try_start_recording("a"));
  EXPECT_TRUE(manager->stream_open());
  EXPECT_TRUE(manager->stop_recording("a"));

  auto missing = silero_detector(base::Result<std::filesystem::path>(std::filesystem::path("/nonexistent/vad.onnx")));
  auto options_with = options();
  options_with.make_detector = missing;
  auto broken = AudioRecordingManager::create(options_with);
  ASSERT_TRUE(broken) << "a broken detector model does not stop the program";
  EXPECT_FALSE(broken.value()->stream_open());
  auto start = broken.value()->try_start_recording("a");
  ASSERT_FALSE(start);
  // Only the beginning is compared, because the rest of the text comes from whatever failed to
  // load the model.
  EXPECT_EQ(start.error().rfind("Failed to create SileroVad: Failed to create VAD: ", 0), 0u) << start.error();
  EXPECT_FALSE(broken.value()->is_recording());

  // A model path that could not be resolved is a different failure from a model that does not
  // load, and the start reports it with its own prefix.
  options_with.make_detector = silero_detector(base::err("no resource folder"));
  auto unresolved = AudioRecordingManager::create(options_with);
  ASSERT_TRUE(unresolved);
  EXPECT_EQ(unresolved.value()->try_start_recording("a").error(), "Failed to resolve VAD path: no resource folder");
}

// A stream that fails during a recording must not be reused. Both modes are tried, with lazy close
// on, so that the stop by itself gives no reason to close the stream and only its failure explains
// the reopening.
TEST_F(ManagerTest, DeadWorkerIsReopenedByTheNextStart) {
  for (bool always_on : {true, false}) {
    set([&](auto& s) {
      s.always_on_microphone = always_on;
      s.lazy_stream_close = true;
    });
    auto manager = make();
    ASSERT_TRUE(manager->try_start_recording("a"));
    // Taken after the start, so that the comparison below counts just the stream built to replace
    // the failed one.
    auto built = host->streams_built();
    ASSERT_TRUE(host->fail_stream("Connection terminated"));
    test_support::LogCapture log("velmar_lib::managers::audio");
    auto lost = manager->stop_recording("a");
    ASSERT_TRUE(lost);
    // The stop still returns a value, with no samples; the stream's failure goes to the log
    // instead of the caller.
    EXPECT_EQ(lost->second, 0u);
    EXPECT_NE(log.text().find("stop() failed: Microphone stream failed: Connection terminated"), std::string::npos);
    script->keep_limit = 480;
    ASSERT_TRUE(manager->try_start_recording("a")) << "always_on=" << always_on;
    EXPECT_EQ(host->streams_built(), built + 1);
    ASSERT_TRUE(recorded_at_least(480));
    auto stopped = manager->stop_recording("a");
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->second, 480u);
    // The script is shared by both passes, so the limit is lifted before the next manager starts.
    script->keep_limit = SIZE_MAX;
    manager->shutdown();
  }
}

TEST_F(ManagerTest, StartInAlwaysOpenModeWithAClosedStreamOpensIt) {
  settings.always_on_microphone = true;
  auto manager = make();
  // Leaves the manager in the always-open mode with no stream, a state in which the start must not
  // take the mode as proof of an open stream.
  manager->stop_microphone_stream();  // as after a failed reopen
  script->keep_limit = 480;
  ASSERT_TRUE(manager->try_start_recording("a"));
  EXPECT_TRUE(manager->stream_open());
  ASSERT_TRUE(recorded_at_least(480));
  EXPECT_EQ(manager->stop_recording("a")->second, 480u) << "never a success that captures nothing";
}

// The choice is compared with the devices present at each opening, and a name that is not found
// falls back to the system default. After a sleep the device last used takes precedence until the
// user's selection is applied again.
TEST_F(ManagerTest, DeviceChoice) {
  auto manager = make();
  // Starts, notes the device id the host was asked for, and cancels. With lazy close off the
  // cancel closes the stream, so each call makes a fresh choice.
  auto opened_with = [&]() {
    EXPECT_TRUE(manager->try_start_recording("a"));
    auto id = host->last_device_id();
    manager->cancel_recording(std::nullopt);
    return id.value_or("");
  };
  EXPECT_EQ(opened_with(), "Mic A") << "the system default";
  set([](auto& s) { s.selected_microphone = "Mic B"; });
  EXPECT_EQ(opened_with(), "Mic B");
  set([](auto& s) { s.selected_microphone = "mic b"; });
  EXPECT_EQ(opened_with(), "Mic A") << "a choice no longer present (or differing in case) gives the default";

  // After sleep the device in use before is kept, also when the system default changed meanwhile.
  set([](auto& s) { s.selected_microphone = "Mic B"; });
  EXPECT_EQ(opened_with(), "Mic B");
  set([](auto& s) { s.selected_microphone.reset(); });
  // The selection is back to the default, but the stream last ran on Mic B. The device is
  // remembered here even though nothing is opened, and the next start uses it.
  manager->reopen_after_sleep();
  EXPECT_FALSE(manager->stream_open()) << "on demand: stays closed after sleep";
  test_support::LogCapture log("velmar_lib::managers::audio");
  EXPECT_EQ(opened_with(), "Mic B");
  EXPECT_NE(log.text().find("Keeping microphone 'Mic B' after sleep instead of the new system default"),
            std::string::npos);
  // Applying the selection drops the device remembered over the sleep, so the default Mic A is
  // chosen again.
  ASSERT_TRUE(manager->update_selected_device());
  EXPECT_EQ(opened_with(), "Mic A") << "the user's choice (the default) applies again";

  host->set_inputs({}, std::nullopt);
  test_support::LogCapture log_failed("velmar_lib::managers::audio");
  EXPECT_EQ(manager->try_start_recording("a").error(), "No input device found") << "the error's own text";
  EXPECT_NE(log_failed.text().find("Failed to open microphone stream: No input device found"), std::string::npos);
}

// Callers tell a missing microphone from a refused one by the error's kind, since the text can be
// the same for both. The kind must survive the way through the manager in both modes.
TEST_F(ManagerTest, AFailedStartKeepsTheRecordersErrorKind) {
  for (bool always_on : {true, false}) {
    set([&](auto& s) { s.always_on_microphone = always_on; });
    host->set_inputs({}, std::nullopt);
    auto manager = make();
    auto none = manager->try_start_recording("a");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "No input device found");
    EXPECT_EQ(none.failure().kind, audio_toolkit::kNoInputDevice) << "always_on=" << always_on;

    auto refused = FakeAudioHost::simple_input("Mic A");
    // This device is listed normally and refuses when its stream starts, so the error carries the
    // texts of the opening steps and the kind for a refusal.
    refused.play_error = base::err("Access denied", platform::kAudioAccessDenied);
    host->set_inputs({refused});
    auto denied = manager->try_start_recording("a");
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error(), "Failed to open recorder: Failed to start microphone stream: Access denied");
    EXPECT_EQ(denied.failure().kind, audio_toolkit::kPermissionDenied) << "always_on=" << always_on;

    // A sound server that refuses this program already when listing: the known text, the refusal's kind.
    host->set_list_error(
        base::err("could not connect to the sound server: Access denied", platform::kAudioAccessDenied));
    auto unlisted = manager->try_start_recording("a");
    ASSERT_FALSE(unlisted);
    EXPECT_EQ(unlisted.error(), "No input device found");
    EXPECT_EQ(unlisted.failure().kind, audio_toolkit::kPermissionDenied) << "always_on=" << always_on;
    // The same listing failure without the refusal kind: the text is again "No input device
    // found", but now the kind says so too.
    host->set_list_error(base::err("could not connect to the sound server: Connection refused"));
    auto gone = manager->try_start_recording("a");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.failure().kind, audio_toolkit::kNoInputDevice) << "always_on=" << always_on;
    // The host is shared by both passes, so the listing error must be cleared before the next one.
    host->set_list_error(std::nullopt);
    manager->shutdown();
  }
}

TEST_F(ManagerTest, ChangingTheMicrophoneDuringARecordingKeepsIt) {
  settings.always_on_microphone = true;
  auto manager = make();
  // With a limit of 960 the final count is exact, however many samples arrive before the device
  // changes.
  script->keep_limit = 960;
  ASSERT_TRUE(manager->try_start_recording("a"));
  ASSERT_TRUE(recorded_at_least(480));
  set([](auto& s) { s.selected_microphone = "Mic B"; });
  // Succeeds without touching the stream in use, as reopening it now would cut the recording
  // short. The samples still missing arrive from the old device.
  ASSERT_TRUE(manager->update_selected_device());
  EXPECT_TRUE(manager->is_recording_binding("a"));
  ASSERT_TRUE(recorded_at_least(960));
  auto stopped = manager->stop_recording("a");
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->second, 960u) << "the recording was not cut off";
  EXPECT_EQ(host->last_device_id(), "Mic B") << "the new device is open for the next recording";
  EXPECT_TRUE(manager->stream_open());

  // Idle with the stream open: the change applies at once.
  set([](auto& s) { s.selected_microphone.reset(); });
  ASSERT_TRUE(manager->update_selected_device());
  EXPECT_EQ(host->last_device_id(), "Mic A");
}

// In the table the output is muted during a recording when it was muted before, or when the
// setting is on and the stream is open. Lifting the mute must bring back the earlier state, so an
// output the user had muted stays muted.
TEST_F(ManagerTest, MuteRestoresExactlyWhatItFound) {
  struct Row {
    const char* what;
    bool setting;
    bool stream_open;
    bool muted_before;
    bool muted_while;
  } rows[] = {
      {"setting off", false, true, false, false},
      {"stream closed", true, false, false, false},
      {"muted for the recording", true, true, false, true},
      {"already muted by the user", true, true, true, true},
  };
  for (const auto& row : rows) {
    host->set_output_muted("speaker", row.muted_before);
    set([&](auto& s) {
      s.mute_while_recording = row.setting;
      s.always_on_microphone = row.stream_open;
    });
    auto manager = make();
    manager->apply_mute();
    EXPECT_EQ(host->output_muted("speaker"), row.muted_while) << row.what;
    manager->remove_mute();
    EXPECT_EQ(host->output_muted("speaker"), row.muted_before) << row.what;
    manager->shutdown();
  }
  set([](auto& s) {
    s.mute_while_recording = true;
    s.always_on_microphone = true;
  });
  host->set_output_muted("speaker", false);
  auto manager = make();
  // Counting the calls catches a needless unmute, which the output's state alone would not show,
  // as it is already unmuted.
  auto calls = host->mute_calls();
  manager->remove_mute();
  EXPECT_EQ(host->mute_calls(), calls) << "nothing to lift before a mute";
  manager->apply_mute();
  manager->stop_microphone_stream();
  EXPECT_FALSE(host->output_muted("speaker")) << "closing the stream lifts the mute";
}

// The output belongs to the whole system, so a mute left behind would outlast the program. Both
// ways of ending are tried in the middle of a recording: an explicit shutdown, and the destructor
// alone.
TEST_F(ManagerTest, ExitWhileRecordingRestoresTheOutput) {
  settings.mute_while_recording = true;
  auto manager = make();
  ASSERT_TRUE(manager->try_start_recording("a"));
  manager->apply_mute();
  ASSERT_TRUE(host->output_muted("speaker"));
  manager->shutdown();
  EXPECT_FALSE(host->output_muted("speaker"));
  EXPECT_EQ(host->streams_open(), 0u);
  manager.reset();

  // Dropped without shutdown (the process ending another way): the destructor restores too.
  auto second = make();
  ASSERT_TRUE(second->try_start_recording("a"));
  second->apply_mute();
  second.reset();
  EXPECT_FALSE(host->output_muted("speaker"));
}

// The monitor needs a stream even when nothing is recorded, so in the on-demand mode it opens one
// and closes it again when stopped.
TEST_F(ManagerTest, LevelMonitorOpensTheOnDemandStream) {
  auto manager = make();
  ASSERT_TRUE(manager->start_mic_level_monitor());
  EXPECT_TRUE(manager->stream_open());
  EXPECT_TRUE(eventually([&] { return events->levels.load() > 0; })) << "mic-level flows without a recording";
  manager->stop_mic_level_monitor();
  EXPECT_FALSE(manager->stream_open());
  manager->stop_mic_level_monitor();  // a second stop changes nothing

  ASSERT_TRUE(manager->try_start_recording("a"));
  // Starting the monitor during a recording reports success without switching it on, so callers
  // cannot take success to mean that the monitor runs.
  ASSERT_TRUE(manager->start_mic_level_monitor());
  EXPECT_FALSE(manager->level_monitor_on()) << "while recording it does nothing";
  manager->cancel_recording(std::nullopt);

  host->set_inputs({}, std::nullopt);
  // The flag is set although the opening failed, so an error here does not mean that the monitor
  // is off.
  auto failed = manager->start_mic_level_monitor();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "No input device found");
  EXPECT_TRUE(manager->level_monitor_on()) << "the flag stays set";
}

TEST_F(ManagerTest, AStopInProgressRefusesANewStart) {
  auto manager = make();
  ASSERT_TRUE(manager->try_start_recording("a"));
  {
    std::lock_guard guard(script->mutex);
    // Holding the detector keeps the stop from finishing, which leaves the manager between
    // recording and idle for as long as the test needs.
    script->hold = true;
  }
  auto stopping = std::async(std::launch::async, [&] { return manager->stop_recording("a"); });
  // is_recording() turns false as soon as the stop has begun, so this shows that the other thread
  // is inside it. A false answer therefore does not promise that a start will succeed.
  ASSERT_TRUE(eventually([&] { return !manager->is_recording(); }));
  auto refused = manager->try_start_recording("b");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Already recording");
  {
    std::lock_guard guard(script->mutex);
    script->hold = false;
  }
  // The flag is changed under the mutex first and the waiters are woken afterwards, so that they
  // see the new value.
  script->changed.notify_all();
  EXPECT_TRUE(stopping.get());
  EXPECT_TRUE(manager->try_start_recording("b")) << "once the stop has finished";
  manager->cancel_recording(std::nullopt);
}

// A microphone that takes long to open: the queries answer at once meanwhile, and a stop or cancel waits
// for the start to finish rather than missing it.
TEST_F(ManagerTest, QueriesAnswerWhileTheStreamOpens) {
  auto manager = make();
  host->hold_play(true);
  auto starting = std::async(std::launch::async, [&] { return manager->try_start_recording("a"); });
  // The stream is counted as built before it plays, so a count of 1 means that the start is now
  // held in play.
  ASSERT_TRUE(eventually([&] { return host->streams_built() == 1; }));
  auto asked = std::async(std::launch::async, [&] {
    return std::make_tuple(manager->is_recording(), manager->is_recording_binding("a"),
                           manager->get_recording_binding().has_value());
  });
  // The wait has a limit, so queries that block on the opening give a failed check here rather
  // than a test that hangs.
  const bool answered = asked.wait_for(2s) == std::future_status::ready;
  EXPECT_TRUE(answered) << "is_recording waits for the microphone";
  auto cancelling = std::async(std::launch::async, [&] { manager->cancel_recording(std::nullopt); });
  EXPECT_EQ(cancelling.wait_for(100ms), std::future_status::timeout) << "a cancel waits for the start";
  EXPECT_FALSE(manager->try_start_recording("b")) << "a second start is refused while one opens";
  // Lets the start finish, after which the waiting cancel can go ahead. Both results are collected
  // below.
  host->hold_play(false);
  ASSERT_TRUE(starting.get());
  if (answered) {
    // The queries ran while the stream was still opening, when no recording existed yet: not
    // recording, no match for the binding, and no binding at all.
    EXPECT_EQ(asked.get(), std::make_tuple(false, false, false));
  }
  cancelling.get();
  EXPECT_FALSE(manager->is_recording()) << "the cancel applied to the started recording";
  EXPECT_FALSE(manager->stream_open());
}

// A device with audio ready the moment it starts: that first block is the user's first words.
TEST_F(ManagerTest, StreamOpenedForARecordingKeepsItsFirstBlock) {
  // Turns the steady feed off, so that the queued block is the only source of the 480 samples
  // awaited below.
  host->set_feed(0ms, 0);
  host->deliver_on_play(true);
  host->queue_block(velmar::test::block_of(velmar::test::ramp(480)));
  auto manager = make();
  ASSERT_TRUE(manager->try_start_recording("a"));
  ASSERT_TRUE(recorded_at_least(480)) << "the first block was dropped";
  // The feed comes back after the 480 samples have arrived, so its silence cannot have counted
  // towards them.
  host->set_feed(2ms, 160 * sizeof(float));
  auto stopped = manager->stop_recording("a");
  ASSERT_TRUE(stopped);
  // The first recorded sample must be the first of the ramp, which shows that nothing was lost or
  // put in front of it.
  EXPECT_EQ(stopped->first.front(), velmar::test::ramp(1).front());
}

}  // namespace
}  // namespace velmar::audio::testing
