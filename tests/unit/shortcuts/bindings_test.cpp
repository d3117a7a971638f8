// The settings page's binding commands and the switch between the keyboard implementations, over the
// recording shell implementation and the fed native one.
#include "shortcuts/bindings.h"
#include "shortcut_fixture.h"

namespace velmar::shortcut::testing {
namespace {

using Registered = std::map<std::string, std::string>;

class BindingCommandsTest : public ShortcutTest {
 protected:
  // Runs before each test body: with the shell implementation chosen and the start-up set
  // registered, the shell holds transcribe on ctrl+space.
  BindingCommandsTest() {
    use(KeyboardImplementation::Shellkit);
    shortcuts->init_shortcuts();
  }
  // Folds two kinds of failure into one comparable string. A command that fails gives "error: "
  // and its text, while a refusal the page can show is a normal response with success false.
  std::string answer(const base::Result<BindingResponse>& r) {
    return r ? to_command_value(r.value()).dump() : "error: " + r.error();
  }
};

TEST_F(BindingCommandsTest, ChangeBinding) {
  struct Case {
    const char* name;
    std::string id, text;
    std::string answer;  // the page's answer, or "error: " and the text
    // What the shell holds after the call, by binding id. It is compared apart from the stored
    // text because the two can differ: see the f13 row.
    Registered registered;
    std::string stored_transcribe;
  };
  const std::string accepted =
      R"({"success":true,"binding":{"id":"transcribe","name":"Transcribe","description":"Converts your speech into text.","default_binding":"ctrl+space","current_binding":"alt+f8"},"error":null})";
  // The blank text and the unknown id are turned down before the shell is touched, so its
  // registration stays. In the next two rows the old registration is already gone when the new
  // text is refused: the shell holds nothing, yet the stored binding is still ctrl+space. Just the
  // accepted row changes both.
  const std::vector<Case> cases = {
      {"blank", "transcribe", " \t", "error: Binding cannot be empty", {{"transcribe", "ctrl+space"}}, "ctrl+space"},
      {"unknown id",
       "nope",
       "f1",
       R"({"success":false,"binding":null,"error":"Binding with id 'nope' not found in defaults"})",
       {{"transcribe", "ctrl+space"}},
       "ctrl+space"},
      {"no main key for the shell",
       "transcribe",
       "ctrl+shift",
       "error: Shellkit shortcuts must include a main key (letter, number, F-key, etc.) in addition to modifiers",
       {},
       "ctrl+space"},
      {"refused by the shell",
       "transcribe",
       "f13",
       R"({"success":false,"binding":null,"error":"Failed to register shortcut: refused f13"})",
       {},
       "ctrl+space"},
      {"accepted", "transcribe", "alt+f8", accepted, {{"transcribe", "alt+f8"}}, "alt+f8"},
  };
  // The recording shell turns this one down, which gives the row with f13 its error text.
  shell->refused = {"f13"};
  // Stored binding and registration are put back before each case, since a refused case leaves the
  // shell empty and an accepted one leaves alt+f8 in both places.
  for (const auto& c : cases) {
    set([](settings::AppSettings& s) { s.bindings["transcribe"].current_binding = "ctrl+space"; });
    shell->registered = {{"transcribe", "ctrl+space"}};
    auto got = change_binding(*shortcuts, c.id, c.text);
    EXPECT_EQ(answer(got), c.answer) << c.name;
    EXPECT_EQ(shell->snapshot(), c.registered) << c.name;
    EXPECT_EQ(stored().bindings["transcribe"].current_binding, c.stored_transcribe) << c.name;
  }
}

TEST_F(BindingCommandsTest, CancelIsStoredWithoutTouchingItsRegistration) {
  // Drops the calls made by the fixture's constructor, so the check below sees those of
  // change_binding alone.
  shell->calls.clear();
  auto got = change_binding(*shortcuts, "cancel", "f10");
  ASSERT_TRUE(got && got.value().success);
  EXPECT_TRUE(shell->calls.empty());
  EXPECT_EQ(stored().bindings["cancel"].current_binding, "f10");
}

TEST_F(BindingCommandsTest, AMissingDefaultBindingIsCreatedFromTheDefaults) {
  set([](settings::AppSettings& s) {
    // The entry is taken out of the stored settings, so change_binding has to fetch it from the
    // defaults before it can set the new text.
    s.bindings.erase("transcribe_with_post_process");
    // Post-processing has to be on for this binding to be registered; while it is off, the shell
    // would not hold it.
    s.post_process_enabled = true;
  });
  auto got = change_binding(*shortcuts, "transcribe_with_post_process", "alt+f2");
  ASSERT_TRUE(got && got.value().success);
  // The new text goes to current_binding only: default_binding still carries ctrl+shift+space from
  // the defaults.
  EXPECT_EQ(stored().bindings["transcribe_with_post_process"].default_binding, "ctrl+shift+space");
  EXPECT_EQ(shell->snapshot()["transcribe_with_post_process"], "alt+f2");
}

// Escape typed into the capture must not become the dictation shortcut: a shortcut that another binding
// holds is refused, registered or not at this moment, and the binding keeps its own registration.
TEST_F(BindingCommandsTest, AShortcutAnotherBindingHoldsIsRefused) {
  struct Case {
    const char* name;
    // The holder is the display name of the clashing binding, as the answer quotes it, not its id.
    std::string id, text, holder;
  };
  // The comparison is made on the meaning of a shortcut, not on its letters: "esc" and " Escape "
  // are the same key, shift+ctrl+space equals the stored ctrl+shift+space, and "Control+Space"
  // equals ctrl+space.
  const std::vector<Case> cases = {
      {"the cancel shortcut, registered only while recording", "transcribe", "esc", "Cancel"},
      {"the same in other letters", "transcribe", " Escape ", "Cancel"},
      {"the post-processing shortcut, unregistered while post-processing is off", "transcribe", "shift+ctrl+space",
       "Transcribe with Post-Processing"},
      {"cancel onto the dictation shortcut", "cancel", "Control+Space", "Transcribe"},
  };
  // The order matters: the second pass switches to the native implementation and nothing switches
  // back, which the tap after the loop relies on.
  for (auto implementation : {KeyboardImplementation::Shellkit, KeyboardImplementation::NativeKeys}) {
    const std::string in = debug_name(implementation);
    if (implementation == KeyboardImplementation::NativeKeys)
      change_keyboard_implementation_setting(*shortcuts, "native_keys");
    // While the native implementation is in force the shell holds nothing, so that is what must
    // remain after a refusal.
    const Registered shell_holds =
        implementation == KeyboardImplementation::Shellkit ? Registered{{"transcribe", "ctrl+space"}} : Registered{};
    for (const auto& c : cases) {
      // A copy of the whole map, so a change to some other binding would be noticed too.
      const auto before = stored().bindings;
      shell->calls.clear();
      auto got = change_binding(*shortcuts, c.id, c.text);
      // The text is quoted as it was typed: for " Escape " the answer keeps both blanks and the
      // capital letter.
      EXPECT_EQ(answer(got), R"({"success":false,"binding":null,"error":"The shortcut ')" + c.text +
                                 "' is already used by '" + c.holder + R"('"})")
          << in << ": " << c.name;
      EXPECT_EQ(stored().bindings, before) << in << ": " << c.name;
      EXPECT_TRUE(shell->calls.empty()) << in << ": " << c.name;
      EXPECT_EQ(shell->snapshot(), shell_holds) << in << ": " << c.name;
    }
    // A binding's own shortcut is no clash.
    auto same = change_binding(*shortcuts, "transcribe", "ctrl+space");
    EXPECT_TRUE(same && same.value().success) << in;
  }
  // The native implementation still fires the dictation binding on its shortcut.
  managers.tap("ctrl+space");
  // A tap gives two entries, the press and the release, so this waits for two.
  EXPECT_EQ(handler.wait_for(2),
            (std::vector<std::string>{"transcribe ctrl+space pressed", "transcribe ctrl+space released"}));
}

TEST_F(BindingCommandsTest, ResetSuspendResume) {
  set([](settings::AppSettings& s) { s.bindings["transcribe"].current_binding = "alt+f8"; });
  auto reset = reset_binding(*shortcuts, "transcribe");
  ASSERT_TRUE(reset && reset.value().success);
  // The default replaces the stored alt+f8.
  EXPECT_EQ(stored().bindings["transcribe"].current_binding, "ctrl+space");
  // Suspending takes the shortcut out of the shell, and resuming brings it back with the stored
  // text, which the reset above made ctrl+space.
  ASSERT_TRUE(suspend_binding(*shortcuts, "transcribe"));
  EXPECT_EQ(shell->snapshot(), Registered{});
  ASSERT_TRUE(resume_binding(*shortcuts, "transcribe"));
  EXPECT_EQ(shell->snapshot(), (Registered{{"transcribe", "ctrl+space"}}));
  shell->calls.clear();
  // An unknown id counts as success and leaves the shell alone, so the page may suspend and resume
  // without checking first.
  EXPECT_TRUE(suspend_binding(*shortcuts, "nope"));
  EXPECT_TRUE(resume_binding(*shortcuts, "nope"));
  EXPECT_TRUE(shell->calls.empty());
}

// The switch: what it answers, stores, announces and registers, by the implementation in force and the
// text the page sends.
TEST_F(BindingCommandsTest, SwitchTable) {
  struct Case {
    const char* name;
    KeyboardImplementation from;
    std::string text;
    KeyboardImplementation to;
    std::string event;  // the "settings-changed" payload, or empty when none is sent
    bool warned;
  };
  // The rows form a chain in which each starts from the implementation the previous one left, so
  // they cannot be reordered or run alone. Names are case-sensitive: "NATIVE_KEYS" and
  // "Native_Keys" are unknown and fall back to the shell. On the shell that changes nothing and
  // sends no event, while from the native side it is a real switch. Its event carries the text as
  // sent, "Native_Keys", and not the name of the implementation that was chosen.
  const std::vector<Case> cases = {
      {"same", KeyboardImplementation::Shellkit, "shellkit", KeyboardImplementation::Shellkit, "", false},
      {"unknown while on the shell", KeyboardImplementation::Shellkit, "NATIVE_KEYS", KeyboardImplementation::Shellkit,
       "", true},
      {"older name", KeyboardImplementation::Shellkit, "zorla_keys", KeyboardImplementation::NativeKeys, "", false},
      {"same native", KeyboardImplementation::NativeKeys, "native_keys", KeyboardImplementation::NativeKeys, "", false},
      {"unknown while native", KeyboardImplementation::NativeKeys, "Native_Keys", KeyboardImplementation::Shellkit,
       R"({"setting":"keyboard_implementation","value":"Native_Keys","reset_bindings":[]})", true},
      {"back to native", KeyboardImplementation::Shellkit, "native_keys", KeyboardImplementation::NativeKeys,
       R"({"setting":"keyboard_implementation","value":"native_keys","reset_bindings":[]})", false},
  };
  for (const auto& c : cases) {
    // Guards the chain: a row that left the wrong implementation behind stops the test here,
    // before later rows fail for that reason.
    ASSERT_EQ(stored().keyboard_implementation, c.from) << c.name;
    // Events pile up over the rows, so a row is judged by how many it adds.
    const auto sent_before = events->sent().size();
    // A new capture per row keeps an earlier row's warning from counting for this one.
    test_support::LogCapture log("velmar_lib::shortcut");
    auto result = change_keyboard_implementation_setting(*shortcuts, c.text);
    EXPECT_EQ(to_command_value(result).dump(), R"({"success":true,"reset_bindings":[]})") << c.name;
    EXPECT_EQ(stored().keyboard_implementation, c.to) << c.name;
    auto sent = events->sent();
    if (c.event.empty()) {
      EXPECT_EQ(sent.size(), sent_before) << c.name;
    } else {
      // Asserted and not merely expected, because back() on an empty list would be undefined.
      ASSERT_EQ(sent.size(), sent_before + 1) << c.name;
      EXPECT_EQ(sent.back(), (std::pair<std::string, std::string>{"settings-changed", c.event})) << c.name;
    }
    // Compares presence with expectation, so a warning that should not be there fails as well.
    EXPECT_EQ(log.text().find("Invalid keyboard implementation '" + c.text + "', defaulting to shellkit") !=
                  std::string::npos,
              c.warned)
        << c.name;
  }
  // After the round trip the native implementation holds the start-up set again.
  managers.tap("ctrl+space");
  EXPECT_EQ(handler.wait_for(2),
            (std::vector<std::string>{"transcribe ctrl+space pressed", "transcribe ctrl+space released"}));
  EXPECT_EQ(shell->snapshot(), Registered{});
}

TEST_F(BindingCommandsTest, SwitchResetsWhatTheNewImplementationRefuses) {
  // Starts from the native side, so that asking for "shellkit" below is a real switch and the
  // bindings are checked against the shell's rules.
  change_keyboard_implementation_setting(*shortcuts, "native_keys");
  set([](settings::AppSettings& s) {
    s.bindings["transcribe"].current_binding = "ctrl+shift";               // modifiers only: the shell refuses it
    s.bindings["transcribe_with_post_process"].current_binding = "fn+f1";  // post-processing off: untouched
  });
  auto result = change_keyboard_implementation_setting(*shortcuts, "shellkit");
  // The answer lists just the bindings that were put back to their default. The one with fn+f1 is
  // missing from it because it is not registered while post-processing is off, so it is never
  // tried.
  EXPECT_EQ(to_command_value(result).dump(), R"({"success":true,"reset_bindings":["transcribe"]})");
  EXPECT_EQ(events->sent().back().second,
            R"({"setting":"keyboard_implementation","value":"shellkit","reset_bindings":["transcribe"]})");
  EXPECT_EQ(stored().bindings["transcribe"].current_binding, "ctrl+space");
  EXPECT_EQ(stored().bindings["transcribe_with_post_process"].current_binding, "fn+f1");
  // The default that replaced ctrl+shift is registered as well, not just stored, so dictation
  // works right after the switch.
  EXPECT_EQ(shell->snapshot(), (Registered{{"transcribe", "ctrl+space"}}));
  EXPECT_EQ(get_keyboard_implementation(*store), "shellkit");
}

}  // namespace
}  // namespace velmar::shortcut::testing
