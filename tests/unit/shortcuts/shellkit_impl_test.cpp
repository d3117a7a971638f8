// The shell implementation over a stand-in facility: the validation rules, the registration errors and the
// callback's texts.
#include "shortcuts/shellkit_impl.h"
#include "shortcut_fixture.h"

namespace velmar::shortcut::testing {
namespace {

// The facility as a table of grabs; a shortcut in `taken` is held by another program.
class FakeFacility final : public platform::GlobalShortcuts {
 public:
  // Looks only at the grabs made through this object. A shortcut named in `taken` still counts as
  // free here, so its conflict shows up only as an error from `register_shortcut`.
  bool is_registered(const platform::GlobalShortcut& s) override { return find(s) != grabs.end(); }
  // The comparison uses the formatted text, so `taken` must be written in that form: "alt+F5"
  // matches, "alt+f5" would not. A shortcut grabbed twice is not refused but gets a second entry,
  // which leaves the check for duplicates to the caller.
  base::Status register_shortcut(const platform::GlobalShortcut& s, Callback callback) override {
    if (platform::global_shortcut_text(s) == taken) return base::err("grabbed by another X client");
    grabs.emplace_back(s, std::move(callback));
    return base::ok_status();
  }
  base::Status unregister_shortcut(const platform::GlobalShortcut& s) override {
    auto it = find(s);
    if (it == grabs.end()) return base::err("the shortcut is not registered");
    grabs.erase(it);
    return base::ok_status();
  }
  // Calls the callback of every grab, whichever shortcut it was made for, so each callback has to
  // compare the shortcut it is given with its own. The text must parse, and a callback must not
  // register or unregister, since that would change `grabs` during the loop.
  void fire(const std::string& text, bool pressed) {
    auto s = platform::parse_global_shortcut(text).value();
    for (auto& [grab, callback] : grabs) callback(s, pressed);
  }
  std::vector<std::pair<platform::GlobalShortcut, Callback>>::iterator find(const platform::GlobalShortcut& s) {
    return std::find_if(grabs.begin(), grabs.end(), [&](const auto& g) { return g.first == s; });
  }
  std::vector<std::pair<platform::GlobalShortcut, Callback>> grabs;
  std::string taken;
};

// An empty second text means the shortcut is accepted. The padded and mixed-case entries show that
// spaces and letter case do not affect the result.
TEST(ShellValidation, Texts) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ctrl+shift+a", ""},
      {"ctrl+space", ""},
      {" Ctrl + Shift ",
       "Shellkit shortcuts must include a main key (letter, number, F-key, etc.) in addition to modifiers"},
      {"fn+f1", "The 'fn' key is not supported by Shellkit global shortcuts"},
      {"Function+A", "The 'fn' key is not supported by Shellkit global shortcuts"},
      {"", "Shortcut cannot be empty"},
      {"   ", "Shortcut cannot be empty"},
      {"ctrl++", ""},  // left to the parser
  };
  for (const auto& [text, error] : cases) {
    auto valid = validate_shortcut_for_shell(text);
    EXPECT_EQ(valid ? "" : valid.error(), error) << text;
  }
}

// Parses each text and formats it again; "error" stands for a failed parse. Modifiers come out in
// a fixed order whatever the input order, so "Control + Shift + F5" becomes "shift+control+F5".
// "ctrl++" passes the validation above and fails only here.
TEST(ShellParse, TextsAndTheirForm) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ctrl+space", "control+space"},
      {"Control + Shift + F5", "shift+control+F5"},
      {"super+A", "super+a"},
      {"alt+esc", "alt+Escape"},
      {"escape", "Escape"},
      {"ctrl++", "error"},
      {"ctrl_left+a", "error"},
      {"a+b", "error"},
      {"ctrl+shift", "error"},
  };
  for (const auto& [text, form] : cases) {
    auto parsed = platform::parse_global_shortcut(text);
    EXPECT_EQ(parsed ? platform::global_shortcut_text(parsed.value()) : "error", form) << text;
  }
}

class ShellShortcutsTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeFacility> facility = std::make_shared<FakeFacility>();
  RecordedHandler handler;
  // Declared last because it takes `facility` when it is built and its callback uses `handler`;
  // being destroyed first, it never outlives either.
  ShellShortcuts shell{facility, [this](const std::string& id, const std::string& text, bool pressed) {
                         handler.handle(id, text, pressed);
                       }};
};

TEST_F(ShellShortcutsTest, RegistrationErrors) {
  ASSERT_TRUE(shell.register_shortcut({"transcribe", "", "", "", "ctrl+space"}));
  // The two spellings parse to the same shortcut, so the second is a conflict, yet the message
  // quotes the text as the binding gave it.
  EXPECT_EQ(shell.register_shortcut({"other", "", "", "", "Ctrl+Space"}).error(),
            "Shortcut 'Ctrl+Space' is already in use");
  EXPECT_EQ(shell.register_shortcut({"other", "", "", "", "ctrl++"}).error(),
            "Failed to parse shortcut 'ctrl++': empty part in shortcut");
  facility->taken = "alt+F5";
  EXPECT_EQ(shell.register_shortcut({"other", "", "", "", "alt+f5"}).error(),
            "Couldn't register shortcut 'alt+f5': grabbed by another X client");
  EXPECT_EQ(shell.unregister_shortcut({"other", "", "", "", "f9"}).error(),
            "Failed to unregister shortcut 'f9': the shortcut is not registered");
  // None of the failed calls left a grab behind or removed the first one.
  EXPECT_EQ(facility->grabs.size(), 1u);
}

TEST_F(ShellShortcutsTest, PressAndReleaseReachTheHandler) {
  ASSERT_TRUE(shell.register_shortcut({"transcribe", "", "", "", "ctrl+space"}));
  ASSERT_TRUE(shell.register_shortcut({"cancel", "", "", "", "escape"}));
  // The "cancel" callback is called for this press too; its absence from the events shows that it
  // ignores shortcuts other than its own.
  facility->fire("ctrl+space", true);
  facility->fire("ctrl+space", false);
  EXPECT_EQ(handler.events(),
            (std::vector<std::string>{"transcribe control+space pressed", "transcribe control+space released"}));
}

// A binding registered again under another shortcut gives up the old one: no stale grab keeps firing.
TEST_F(ShellShortcutsTest, RegisteringARegisteredBindingReplacesItsOldShortcut) {
  ASSERT_TRUE(shell.register_shortcut({"transcribe", "", "", "", "ctrl+space"}));
  ASSERT_TRUE(shell.register_shortcut({"transcribe", "", "", "", "alt+f8"}));
  ASSERT_EQ(facility->grabs.size(), 1u);
  EXPECT_EQ(platform::global_shortcut_text(facility->grabs[0].first), "alt+F8");
  ASSERT_TRUE(shell.register_shortcut({"transcribe", "", "", "", "alt+f8"}));  // the same again is fine
  EXPECT_EQ(facility->grabs.size(), 1u);
}

}  // namespace
}  // namespace velmar::shortcut::testing
