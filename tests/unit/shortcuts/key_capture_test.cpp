// Key capture for the settings page: the event payloads, the start and stop rules, and the end by itself.
#include "shortcuts/key_capture.h"
#include "shortcut_fixture.h"

namespace velmar::shortcut::testing {
namespace {

using zorla_keys::Key;
using M = zorla_keys::Modifiers;

TEST(KeyCapturePayload, Examples) {
  struct Case {
    zorla_keys::KeyEvent event;
    const char* payload;
  };
  // An event holds the modifier that changed, the modifiers now held, whether it is a press, and
  // the key. A one-sided modifier shows up in hotkey_string but not in the modifiers list:
  // SHIFT_LEFT with A gives [] and "shift_left+a". With both sides set, as in CTRL, it is plain
  // "ctrl" in both places. FN is the reverse: listed, but absent from the string. OPT and CMD come
  // out as "alt" and "super".
  const std::vector<Case> cases = {
      {{M::CTRL_LEFT, M::CTRL_LEFT, true, std::nullopt},
       R"({"modifiers":[],"key":null,"is_key_down":true,"hotkey_string":"ctrl_left"})"},
      {{M::CTRL_RIGHT, M::CTRL, true, std::nullopt},
       R"({"modifiers":["ctrl"],"key":null,"is_key_down":true,"hotkey_string":"ctrl"})"},
      {{std::nullopt, M::SHIFT_LEFT, true, Key::A},
       R"({"modifiers":[],"key":"a","is_key_down":true,"hotkey_string":"shift_left+a"})"},
      {{M::CTRL_LEFT, M(), false, std::nullopt},
       R"({"modifiers":[],"key":null,"is_key_down":false,"hotkey_string":""})"},
      {{M::FN, M::FN, true, std::nullopt}, R"({"modifiers":["fn"],"key":null,"is_key_down":true,"hotkey_string":""})"},
      {{std::nullopt, M::CTRL | M::OPT | M::SHIFT | M::CMD, true, Key::Space},
       R"({"modifiers":["ctrl","alt","shift","super"],"key":"space","is_key_down":true,"hotkey_string":"ctrl+alt+shift+super+space"})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(native_keys_event_payload(c.event).dump(), c.payload) << zorla_keys::debug_string(c.event);
}

class KeyCaptureTest : public ::testing::Test {
 protected:
  // Replaces the three things a capture takes from outside: the keyboard, the clock and the
  // polling interval.
  KeyCaptureOptions options() {
    KeyCaptureOptions o;
    // Runs when a capture starts and makes a new pair: the capture gets the listener, the test
    // keeps the feeding end. After a restart, input belongs to the new capture.
    o.make_listener = [this]() -> zorla_keys::Result<zorla_keys::KeyListener> {
      if (refuse) return base::err("no display");
      auto [listener, fed] = zorla_keys::FedInput::make();
      input = fed;
      return std::move(listener);
    };
    // Time stands still at zero until a test moves it, so the time limit can be reached without
    // waiting for it.
    o.now = [this] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(clock.load())); };
    o.poll = 1ms;
    return o;
  }
  // Waits (at most 10 s) for `count` events.
  std::vector<std::pair<std::string, std::string>> wait_for_events(std::size_t count) {
    for (int i = 0; i < 10000 && events->sent().size() < count; ++i) std::this_thread::sleep_for(1ms);
    return events->sent();
  }

  std::shared_ptr<RecordedEvents> events = std::make_shared<RecordedEvents>();
  std::shared_ptr<zorla_keys::FedInput> input;
  // Atomic because the capture may read it from another thread while the test writes.
  std::atomic<long> clock{0};
  bool refuse = false;
};

TEST_F(KeyCaptureTest, ReportsKeysUntilStopped) {
  KeyCapture capture(options(), events);
  ASSERT_TRUE(capture.start("transcribe"));
  EXPECT_EQ(capture.start("transcribe").error(), "Already recording");
  input->modifier_key(M::CTRL_LEFT, true);
  input->key(Key::Space, true);
  auto sent = wait_for_events(2);
  // Guards the access to sent[1] below.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1], (std::pair<std::string, std::string>{
                         "native-keys-event",
                         R"({"modifiers":[],"key":"space","is_key_down":true,"hotkey_string":"ctrl_left+space"})"}));
  capture.stop();
  EXPECT_FALSE(capture.active());
  input->key(Key::Space, false);  // after the stop nothing is reported
  // Twenty polls of 1 ms fit in here, enough for a late event to show itself.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(events->sent().size(), 2u);
  capture.stop();  // a second stop is fine
  ASSERT_TRUE(capture.start("transcribe"));
}

TEST_F(KeyCaptureTest, EndsByItselfWithoutAStop) {
  KeyCapture capture(options(), events);
  ASSERT_TRUE(capture.start("transcribe"));
  // A minute passes at once on the test's clock. The loop then gives the capture up to ten real
  // seconds to notice.
  clock = 60000;
  for (int i = 0; i < 10000 && capture.active(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(capture.active());
  ASSERT_TRUE(capture.start("transcribe"));  // a new capture may start
  EXPECT_TRUE(capture.active());
}

TEST_F(KeyCaptureTest, AListenerThatCannotStartLeavesNoCapture) {
  refuse = true;
  KeyCapture capture(options(), events);
  // The listener's own error is appended to the capture's text, and no half-started capture is
  // left active.
  EXPECT_EQ(capture.start("transcribe").error(), "Failed to create keyboard listener: no display");
  EXPECT_FALSE(capture.active());
}

TEST_F(KeyCaptureTest, KeyEventsAreNeverLoggedAboveDebug) {
  test_support::LogCapture log("velmar_lib::shortcut::native_keys");
  // At this level debug lines are dropped, so what is left in the capture is what a normal log
  // would hold.
  base::log::get("velmar_lib::shortcut::native_keys")->set_level(spdlog::level::info);
  KeyCapture capture(options(), events);
  ASSERT_TRUE(capture.start("transcribe"));
  input->key(Key::Q, true);
  // Waits until the key has passed through the capture. Without it the log could be checked before
  // the key was handled.
  wait_for_events(1);
  capture.stop();
  EXPECT_EQ(log.text().find("Q"), std::string::npos) << log.text();
}

}  // namespace
}  // namespace velmar::shortcut::testing
