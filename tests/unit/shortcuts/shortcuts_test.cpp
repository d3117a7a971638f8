// Registration life cycle: the start-up set, the refresh rules, the cancel shortcut's strand and the
// native implementation's manager thread.
#include "shortcuts/native_keys.h"
#include "shortcut_fixture.h"

namespace velmar::shortcut::testing {
namespace {

using Registered = std::map<std::string, std::string>;

TEST_F(ShortcutTest, StartWithTheShellRegistersTheDefaultSetWithoutCancel) {
  use(KeyboardImplementation::Shellkit);
  for (bool post_process : {false, true}) {
    shell->registered.clear();
    set([&](settings::AppSettings& s) {
      s.post_process_enabled = post_process;
      s.bindings["transcribe"].current_binding = "alt+f9";
      s.bindings["mine"] = {"mine", "Mine", "", "f7", "f7"};  // not a default id: left alone
    });
    shortcuts->init_shell_shortcuts();
    Registered expected{{"transcribe", "alt+f9"}};
    if (post_process) expected["transcribe_with_post_process"] = "ctrl+shift+space";
    EXPECT_EQ(shell->snapshot(), expected) << "post-processing " << post_process;
  }
}

struct RefreshCase {
  const char* name;
  KeyboardImplementation implementation;
  bool recording;
  bool post_process;
  Registered expected;
};

// The set after a refresh, for both implementations. The shell's old registrations (an id that is no
// default among them) are removed first; the native implementation replaces all of its own.
TEST_F(ShortcutTest, RefreshRegistersTheDefaultIdsAsStored) {
  const std::vector<RefreshCase> cases = {
      {"shell idle", KeyboardImplementation::Shellkit, false, false, {{"transcribe", "ctrl+space"}}},
      {"shell recording",
       KeyboardImplementation::Shellkit,
       true,
       false,
       {{"transcribe", "ctrl+space"}, {"cancel", "escape"}}},
      {"shell post-processing",
       KeyboardImplementation::Shellkit,
       false,
       true,
       {{"transcribe", "ctrl+space"}, {"transcribe_with_post_process", "ctrl+shift+space"}}},
  };
  for (const auto& c : cases) {
    use(c.implementation);
    set([&](settings::AppSettings& s) {
      s.post_process_enabled = c.post_process;
      s.bindings["mine"] = {"mine", "Mine", "", "f7", "f7"};
    });
    shell->registered = {{"mine", "f7"}, {"transcribe", "ctrl+space"}};
    recording = c.recording;
    shortcuts->mark_initialized();
    shortcuts->refresh_shortcuts();
    EXPECT_EQ(shell->snapshot(), c.expected) << c.name;
  }
}

TEST_F(ShortcutTest, NativeRefreshReplacesEveryRegistration) {
  shortcuts->init_shortcuts();  // native by default
  ASSERT_TRUE(shortcuts->native_state());
  ASSERT_TRUE(shortcuts->native_state()->send_native_register({"mine", "", "", "f7", "f7"}));
  recording = true;
  shortcuts->mark_initialized();
  test_support::LogCapture log("velmar_lib::shortcut");
  shortcuts->refresh_shortcuts();
  EXPECT_NE(log.text().find("info Refreshing keyboard shortcuts (NativeKeys)"), std::string::npos);
  // The refresh built a new manager: "mine" is gone, "cancel" joined because a recording runs.
  managers.tap("f7");
  managers.tap("escape");
  managers.tap("ctrl+space");
  EXPECT_EQ(handler.wait_for(4),
            (std::vector<std::string>{"cancel escape pressed", "cancel escape released",
                                      "transcribe ctrl+space pressed", "transcribe ctrl+space released"}));
}

TEST_F(ShortcutTest, RefreshBeforeInitialisationDoesNothing) {
  use(KeyboardImplementation::Shellkit);
  test_support::LogCapture log("velmar_lib::shortcut");
  shortcuts->refresh_shortcuts();
  EXPECT_TRUE(shell->calls.empty());
  EXPECT_EQ(log.text(), "");
}

TEST_F(ShortcutTest, ASecondRefreshWhileOneRunsIsSkipped) {
  use(KeyboardImplementation::Shellkit);
  shortcuts->mark_initialized();
  shell->hold_unregister = true;
  auto entered = shell->hold_entered.get_future();
  std::thread first([&] { shortcuts->refresh_shortcuts(); });
  entered.wait();
  test_support::LogCapture log("velmar_lib::shortcut");
  log_level_debug();
  const auto calls_before = shell->calls.size();
  shortcuts->refresh_shortcuts();
  EXPECT_EQ(shell->calls.size(), calls_before);
  shell->hold_release.set_value();
  first.join();
  EXPECT_NE(log.text().find("Shortcut refresh already in progress, skipping"), std::string::npos);
}

TEST_F(ShortcutTest, ShellRefreshListsTheBindingsItCouldNotRegister) {
  use(KeyboardImplementation::Shellkit);
  set([](settings::AppSettings& s) {
    s.post_process_enabled = true;
    s.bindings["transcribe"].current_binding = "f1";
  });
  shell->refused = {"f1"};
  shortcuts->mark_initialized();
  test_support::LogCapture log("velmar_lib::shortcut");
  shortcuts->refresh_shortcuts();
  EXPECT_NE(log.text().find("error Failed to refresh Shellkit shortcuts: transcribe: refused f1"), std::string::npos);
  EXPECT_EQ(shell->snapshot(), (Registered{{"transcribe_with_post_process", "ctrl+shift+space"}}));
}

// The cancel shortcut's tasks run one after another, in the order asked for, and a registration whose
// recording is over by the time it runs registers nothing: Escape is never left grabbed while idle.
TEST_F(ShortcutTest, CancelShortcutTasksRunInOrderAndNeverLeaveEscapeGrabbed) {
  use(KeyboardImplementation::Shellkit);
  struct Step {
    const char* name;
    bool recording_when_run;  // whether the recording still runs when the queued tasks run
    bool unregister_too;
    Registered expected;
  };
  const std::vector<Step> steps = {
      {"start", true, false, {{"cancel", "escape"}}},
      {"start and stop", true, true, {}},
      {"stopped before the registration ran", false, false, {}},
  };
  for (const auto& step : steps) {
    shell->registered.clear();
    std::promise<void> gate;
    shortcuts->after_cancel_tasks([f = gate.get_future().share()] { f.wait(); });
    recording = true;
    shortcuts->register_cancel_shortcut();
    if (step.unregister_too) shortcuts->unregister_cancel_shortcut();
    recording = step.recording_when_run;
    gate.set_value();
    drain_cancel_tasks();
    EXPECT_EQ(shell->snapshot(), step.expected) << step.name;
  }
}

TEST_F(ShortcutTest, CancelTasksDoNothingWithoutACancelBinding) {
  use(KeyboardImplementation::Shellkit);
  set([](settings::AppSettings& s) { s.bindings.erase("cancel"); });
  recording = true;
  shortcuts->register_cancel_shortcut();
  shortcuts->unregister_cancel_shortcut();
  drain_cancel_tasks();
  EXPECT_TRUE(shell->calls.empty());
}

TEST_F(ShortcutTest, UnregisterAllSkipsCancelAndGoesOnAfterAFailure) {
  use(KeyboardImplementation::NativeKeys);  // the settings say native; the shell is asked all the same
  shell->registered = {{"transcribe", "ctrl+space"}, {"cancel", "escape"}};
  shortcuts->unregister_all_bindings(KeyboardImplementation::Shellkit);
  EXPECT_EQ(shell->snapshot(), (Registered{{"cancel", "escape"}}));
  test_support::LogCapture log("velmar_lib::shortcut");
  shortcuts->unregister_all_bindings(KeyboardImplementation::NativeKeys);  // never started
  EXPECT_NE(log.text().find("warning Failed to unregister shortcut 'transcribe' during switch: "
                            "NativeKeysState not initialized"),
            std::string::npos);
}

// ---- the native implementation's manager thread ----

class NativeKeysTest : public ShortcutTest {
 protected:
  std::shared_ptr<NativeKeysState> state = start_native();
};

TEST_F(NativeKeysTest, PressAndReleaseReachTheHandlerWithTheRegisteredText) {
  ASSERT_TRUE(state->send_native_register({"transcribe", "", "", "ctrl+space", "Ctrl + Space"}));
  managers.tap("ctrl+space");
  EXPECT_EQ(handler.wait_for(2),
            (std::vector<std::string>{"transcribe Ctrl + Space pressed", "transcribe Ctrl + Space released"}));
}

TEST_F(NativeKeysTest, RegisteringARegisteredBindingReplacesItsOldHotkey) {
  ASSERT_TRUE(state->send_native_register({"transcribe", "", "", "", "ctrl+space"}));
  ASSERT_TRUE(state->send_native_register({"transcribe", "", "", "", "alt+f5"}));
  // The old hotkey is free again: another binding can take it, and it no longer fires "transcribe".
  ASSERT_TRUE(state->send_native_register({"other", "", "", "", "ctrl+space"}));
  managers.tap("ctrl+space");
  managers.tap("alt+f5");
  EXPECT_EQ(handler.wait_for(4), (std::vector<std::string>{"other ctrl+space pressed", "other ctrl+space released",
                                                           "transcribe alt+f5 pressed", "transcribe alt+f5 released"}));
}

TEST_F(NativeKeysTest, RequestAnswers) {
  EXPECT_TRUE(state->send_native_unregister("never-registered"));
  ASSERT_TRUE(state->send_native_register({"a", "", "", "", "ctrl+space"}));
  auto taken = state->send_native_register({"b", "", "", "", "ctrl+space"});
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().rfind("Failed to register hotkey: ", 0), 0u) << taken.error();
  auto bad = state->send_native_register({"c", "", "", "", "ctrl+nope"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("Failed to parse hotkey 'ctrl+nope': ", 0), 0u) << bad.error();
  auto refreshed = state->send_native_refresh({{"a", "ctrl+space"}, {"b", "ctrl+nope"}, {"c", "f7"}});
  ASSERT_FALSE(refreshed);
  EXPECT_EQ(
      refreshed.error().rfind("Re-registered 2/3 shortcuts; failures: b: Failed to parse hotkey 'ctrl+nope': ", 0), 0u)
      << refreshed.error();
  EXPECT_TRUE(state->send_native_refresh({}));
}

// A handler that asks the manager thread for something fails at once instead of waiting for itself.
// These tests start a second state beside the fixture's; each gets managers of its own, so a tap reaches the
// input of the state under test whichever manager thread creates its manager last.
TEST_F(NativeKeysTest, ARequestFromTheManagerThreadFailsAtOnce) {
  FedManagers own_managers;
  std::promise<std::string> answer;
  NativeKeysState::Options options;
  options.make_manager = own_managers.factory();
  std::shared_ptr<NativeKeysState>* self = nullptr;
  options.on_event = [&](const std::string&, const std::string&, bool pressed) {
    if (pressed) answer.set_value((*self)->send_native_unregister("cancel").error());
  };
  auto own = std::make_shared<NativeKeysState>(std::move(options));
  self = &own;
  ASSERT_TRUE(own->send_native_register({"transcribe", "", "", "", "ctrl+space"}));
  own_managers.tap("ctrl+space");
  auto result = answer.get_future();
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(result.get(), "Cannot wait for a unregister response on the native-keys manager thread");
}

// A manager thread held up by a handler answers nobody: requests give up after the reply time-out.
TEST_F(NativeKeysTest, RequestsGiveUpAfterTheReplyTimeOut) {
  std::promise<void> release, entered;
  auto released = release.get_future().share();
  std::atomic<bool> first{true};
  FedManagers own_managers;
  NativeKeysState::Options options;
  options.make_manager = own_managers.factory();
  options.reply_timeout = 50ms;
  options.on_event = [&, released](const std::string&, const std::string&, bool) {
    if (first.exchange(false)) entered.set_value();
    released.wait();
  };
  auto busy = std::make_shared<NativeKeysState>(std::move(options));
  // The thread's start may take longer than the short time-out: the registration is asked for again until
  // it is answered (a registration made twice replaces the first).
  auto registered = busy->send_native_register({"transcribe", "", "", "", "ctrl+space"});
  while (!registered && registered.error() == "Timed out waiting for register response")
    registered = busy->send_native_register({"transcribe", "", "", "", "ctrl+space"});
  ASSERT_TRUE(registered) << registered.error();
  own_managers.tap("ctrl+space");
  entered.get_future().wait();
  auto waited = busy->send_native_register({"other", "", "", "", "f7"});
  release.set_value();
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error(), "Timed out waiting for register response");
}

// The last owner dropped from a handler on the manager thread: the thread ends by itself and lets go of
// everything it used, with nothing touched after it was freed.
TEST_F(NativeKeysTest, DroppedFromAHandlerOnItsOwnThreadTheManagerThreadEnds) {
  FedManagers own_managers;
  std::promise<void> released;
  std::shared_ptr<int> token(new int(0), [&released](int* p) {
    delete p;
    released.set_value();
  });
  NativeKeysState::Options options;
  options.make_manager = own_managers.factory();
  std::shared_ptr<NativeKeysState> own;
  options.on_event = [&own, token](const std::string&, const std::string&, bool pressed) {
    if (pressed) own.reset();
  };
  token.reset();  // the handler holds the last one
  own = std::make_shared<NativeKeysState>(std::move(options));
  ASSERT_TRUE(own->send_native_register({"transcribe", "", "", "", "ctrl+space"}));
  own_managers.tap("ctrl+space");
  ASSERT_EQ(released.get_future().wait_for(10s), std::future_status::ready);
}

TEST_F(NativeKeysTest, WithoutAManagerEveryRequestFails) {
  managers.fail = true;
  auto failed = start_native();
  auto answer = failed->send_native_register({"transcribe", "", "", "", "ctrl+space"});
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error() == "Failed to send register command" ||
              answer.error() == "Failed to receive register response")
      << answer.error();
}

TEST(NativeValidation, Texts) {
  EXPECT_TRUE(validate_shortcut_for_native("ctrl+shift"));
  EXPECT_TRUE(validate_shortcut_for_native("Ctrl + Space"));
  EXPECT_EQ(validate_shortcut_for_native(" \t ").error(), "Shortcut cannot be empty");
  EXPECT_EQ(validate_shortcut_for_native("ctrl+nope").error(), "Invalid shortcut for NativeKeys: Unknown key: nope");
}

}  // namespace
}  // namespace velmar::shortcut::testing
