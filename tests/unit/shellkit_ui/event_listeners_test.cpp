/*
 * Checks how listeners are kept by window and event name, and how the script that delivers an
 * event to them is built. Ids come back in the order of registration, and a window's listeners can
 * be dropped singly or all together.
 */
#include "shellkit/event_listeners.h"

#include <gtest/gtest.h>

namespace {

TEST(EventListeners, IdsFollowWindowAndEvent) {
  shellkit::EventListeners listeners;
  auto a = listeners.listen("main", "mic-level");
  auto b = listeners.listen("main", "mic-level");
  auto c = listeners.listen("recording_overlay", "mic-level");
  // Gives forget_window() below a second event of the same window to clear.
  listeners.listen("main", "settings-changed");
  EXPECT_EQ(listeners.ids("main", "mic-level"), (std::vector<std::uint32_t>{a, b}));
  EXPECT_EQ(listeners.ids("recording_overlay", "mic-level"), (std::vector<std::uint32_t>{c}));
  listeners.unlisten("main", "mic-level", a);
  EXPECT_EQ(listeners.ids("main", "mic-level"), (std::vector<std::uint32_t>{b}));
  listeners.forget_window("main");
  EXPECT_TRUE(listeners.ids("main", "settings-changed").empty());
  EXPECT_EQ(listeners.ids("recording_overlay", "mic-level").size(), 1u);
}

TEST(EventListeners, DeliveryScriptCannotBreakOutOfItsLiteral) {
  // A closing script tag can end a script early, and so can a bare quote end its string; older
  // engines also end a string at U+2028.
  nlohmann::json payload = {{"text", "</script>\u2028\"); alert(1); (\""}};
  auto script = shellkit::event_delivery_script("history-update-payload", payload, {3, 7});
  EXPECT_EQ(script.find("\u2028"), std::string::npos) << "line separators are escaped";
  // The raw string expects a backslash before both quotes.
  EXPECT_NE(script.find(R"(\"); alert(1); (\")"), std::string::npos) << "quotes stay inside the string";
  EXPECT_NE(script.find(",[3,7]);"), std::string::npos);
  EXPECT_TRUE(script.starts_with("window.__SHELLKIT_INTERNALS__&&window.__SHELLKIT_INTERNALS__.deliverEvent({"));
}

}  // namespace
