// The program's own keystrokes as a keyboard watcher takes them back: each noted event matches one seen event
// of the same key and direction, once, for each watcher, and not after its lifetime.
#include "base/own_keystrokes.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace base {
namespace {

using namespace std::chrono_literals;

struct FakeClock {
  std::chrono::steady_clock::time_point now{};
  OwnKeystrokes::Clock clock() {
    return [this] { return now; };
  }
};

TEST(OwnKeystrokes, EachNotedEventMatchesOneSeenEventOfItsKeyAndDirection) {
  using Event = std::pair<unsigned, bool>;
  struct Case {
    std::string name;
    std::vector<Event> noted;
    std::vector<Event> seen;
    std::vector<bool> own;
  };
  const std::vector<Case> cases = {
      {"a paste's Ctrl+V",
       {{37, true}, {55, true}, {55, false}, {37, false}},
       {{37, true}, {55, true}, {55, false}, {37, false}},
       {true, true, true, true}},
      {"the user's keys between ours",
       {{37, true}, {37, false}},
       {{65, true}, {37, true}, {65, false}, {37, false}},
       {false, true, false, true}},
      {"a second release of the same key is the user's", {{37, false}}, {{37, false}, {37, false}}, {true, false}},
      {"the direction counts", {{37, true}}, {{37, false}, {37, true}}, {false, true}},
      {"nothing noted", {}, {{37, true}}, {false}},
  };
  for (const Case& c : cases) {
    OwnKeystrokes keys;
    auto watch = keys.watch();
    for (auto [keycode, down] : c.noted) keys.note(keycode, down);
    std::vector<bool> own;
    for (auto [keycode, down] : c.seen) own.push_back(watch->take(keycode, down));
    EXPECT_EQ(own, c.own) << c.name;
  }
}

TEST(OwnKeystrokes, EveryWatcherTakesBackItsOwnCopyOfTheKeysNotedSinceItStarted) {
  OwnKeystrokes keys;
  keys.note(37, true);  // before either watcher
  auto first = keys.watch();
  auto second = keys.watch();
  keys.note(55, true);
  EXPECT_FALSE(first->take(37, true));
  EXPECT_TRUE(first->take(55, true));
  EXPECT_TRUE(second->take(55, true));
  second.reset();
  keys.note(55, false);  // a dropped watcher is skipped
  EXPECT_TRUE(first->take(55, false));
}

// A noted key its watcher never saw must not swallow a later key of the user's.
TEST(OwnKeystrokes, ANotedEventOlderThanItsLifetimeNeverMatches) {
  FakeClock time;
  OwnKeystrokes keys(time.clock(), 2s);
  auto watch = keys.watch();
  keys.note(65, true);
  time.now += 1s;
  keys.note(37, true);
  time.now += 1500ms;
  EXPECT_FALSE(watch->take(65, true));
  EXPECT_TRUE(watch->take(37, true));
}

}  // namespace
}  // namespace base
