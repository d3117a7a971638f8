// The hotkey manager and its matching rule: the matcher scenarios as tables over the neutral listener logic,
// and the manager itself (ids, errors, its block set, its thread) over a fed listener.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "zorla-keys/fed_input.h"
#include "zorla-keys/hotkey_manager.h"
#include "zorla-keys/listener_state.h"

namespace zorla_keys {
namespace {

using M = Modifiers;

// Gives texts such as "Pressed 0", the form used in the expected lists.
std::string describe(const HotkeyEvent& event) {
  return std::string(debug_name(event.state)) + " " + std::to_string(event.id.value);
}

// A step: "+name" presses, "-name" releases a modifier, key or button named as in hotkey texts;
// "sync" or "sync:<modifiers>" resynchronises with those modifiers physically held.
template <class Input>
void apply_step(Input& input, const std::string& step) {
  // "sync:" is five characters long, so for "sync:ctrl_left" the modifiers start at position 5.
  // Plain "sync" is shorter and means that no modifier is held.
  if (step.rfind("sync", 0) == 0) {
    input.resync(step.size() > 5 ? Hotkey::parse(step.substr(5)).value().modifiers : M());
    return;
  }
  const bool down = step[0] == '+';
  const Hotkey named = Hotkey::parse(step.substr(1)).value();
  // A name such as "ctrl_left" parses to modifiers without a key, which marks the step as a
  // modifier change. Because the input type is a template parameter, the same steps drive a bare
  // ListenerState and a manager's FedInput.
  if (!named.key) {
    input.modifier_key(named.modifiers, down);
  } else if (is_mouse_button(*named.key)) {
    input.mouse_button(*named.key, down);
  } else {
    input.key(named.key, down);
  }
}

// One row of the matcher table. The numbers in the expected texts are the ids given by
// registration order, so "Pressed 1" belongs to the second hotkey.
struct Scenario {
  const char* name;
  std::vector<const char*> hotkeys;  // registered in this order: ids 0, 1, ...
  std::vector<std::string> steps;
  std::vector<std::string> expected;
};

TEST(HotkeyMatcher, Scenarios) {
  // The modifiers must match exactly. In the f13 row the first press comes with Shift held and
  // fires nothing; the second, after Shift is released, gives the one pair. A repeated press gives
  // no second Pressed. Once pressed, a hotkey survives a further modifier, but ends when a resync
  // shows its own modifier gone.
  const std::vector<Scenario> scenarios = {
      {"press, repeat, release",
       {"ctrl+space"},
       {"+ctrl_left", "+space", "+space", "-space", "-ctrl_left"},
       {"Pressed 0", "Released 0"}},
      {"modifier released first",
       {"ctrl+space"},
       {"+ctrl_left", "+space", "-ctrl_left", "-space"},
       {"Pressed 0", "Released 0"}},
      {"a further modifier keeps it held",
       {"ctrl+space"},
       {"+ctrl_right", "+space", "+shift_left", "-space"},
       {"Pressed 0", "Released 0"}},
      {"extra modifiers prevent the match", {"ctrl+space"}, {"+ctrl_left", "+shift_left", "+space", "-space"}, {}},
      {"modifier-only",
       {"ctrl+shift"},
       {"+ctrl_left", "+shift_left", "+a", "-a", "-shift_left", "-ctrl_left"},
       {"Pressed 0", "Released 0"}},
      {"modifier-only, other side joins and leaves",
       {"shift"},
       {"+shift_left", "+shift_right", "-shift_left", "-shift_right"},
       {"Pressed 0", "Released 0"}},
      {"key-only needs no modifier held",
       {"f13"},
       {"+shift_left", "+f13", "-f13", "-shift_left", "+f13", "-f13"},
       {"Pressed 0", "Released 0"}},
      {"exact registrations both fire",
       {"ctrl+a", "ctrl_left+a"},
       {"+ctrl_left", "+a", "-a", "-ctrl_left"},
       {"Pressed 0", "Pressed 1", "Released 0", "Released 1"}},
      {"one side satisfies only the pair",
       {"ctrl+a", "ctrl_left+a"},
       {"+ctrl_right", "+a", "-a"},
       {"Pressed 0", "Released 0"}},
      {"a resync release ends it", {"ctrl+space"}, {"+ctrl_left", "+space", "sync"}, {"Pressed 0", "Released 0"}},
      {"a resync keeping the match does not",
       {"ctrl+space"},
       {"+ctrl_left", "+space", "sync:ctrl_left", "-space"},
       {"Pressed 0", "Released 0"}},
      {"mouse button with modifier",
       {"ctrl+mouseleft"},
       {"+ctrl_left", "+mouseleft", "-mouseleft"},
       {"Pressed 0", "Released 0"}},
      {"plain left click is nothing", {"mouseleft"}, {"+mouseleft", "-mouseleft"}, {}},
      {"fn never fires", {"fn+f1", "fn"}, {"+f1", "-f1"}, {}},
      {"a release of another key releases nothing",
       {"ctrl+space"},
       {"+ctrl_left", "+space", "+a", "-a"},
       {"Pressed 0"}},
  };
  // Registry, block set and listener state are new for each scenario, so nothing held in one
  // carries over to the next.
  for (const Scenario& scenario : scenarios) {
    HotkeyRegistry registry;
    auto blocked = std::make_shared<BlockSet>();
    for (const char* text : scenario.hotkeys) {
      const Hotkey hotkey = Hotkey::parse(text).value();
      registry.hotkeys.emplace(HotkeyId{registry.next_id++}, hotkey);
      // The block set takes "ctrl+a" and "ctrl_left+a" as two entries, although the left Ctrl key
      // satisfies both.
      ASSERT_TRUE(blocked->insert(hotkey));
    }
    std::vector<std::string> fired;
    // The callback runs within the step that causes it, with no thread between, so the list is
    // complete when the steps are done. One key event can yield several hotkey events, as when
    // both exact registrations fire.
    ListenerState state(
        [&](const KeyEvent& event) {
          for (const HotkeyEvent& hotkey_event : match_event(registry, event)) fired.push_back(describe(hotkey_event));
        },
        blocked);
    for (const std::string& step : scenario.steps) apply_step(state, step);
    EXPECT_EQ(fired, scenario.expected) << scenario.name;
  }
}

// A manager over a fed listener; `input` feeds it.
struct FedManager {
  FedManager() {
    // The factory runs inside create(). It passes the manager's block set on to the fed listener,
    // so both work on the same set, and keeps the input end for the test.
    auto created = HotkeyManager::create([this](std::shared_ptr<BlockSet> blocked) {
      auto [listener, fed] = FedInput::make(std::move(blocked));
      input = fed;
      return Result<KeyListener>(std::move(listener));
    });
    EXPECT_TRUE(created);
    manager.emplace(std::move(created).value());
  }

  // Presses and releases F24 as a sentinel, registered for the modifiers held now, and collects every other
  // event before the sentinel's Released: everything fed earlier has then been matched.
  std::vector<std::string> events_until_sentinel(Modifiers held) {
    // Extra held modifiers prevent a match, so a plain F24 would not fire while Ctrl is down. The
    // sentinel therefore has to name the modifiers held at this moment.
    const Hotkey sentinel_hotkey{held, Key::F24};
    // Registering an equal hotkey twice is an error, so a sentinel is registered once for each
    // modifier set and then kept. It takes an id from the same counter as the test's own hotkeys.
    if (!sentinels.contains(sentinel_hotkey))
      sentinels[sentinel_hotkey] = manager->register_hotkey(sentinel_hotkey).value();
    const HotkeyId sentinel = sentinels[sentinel_hotkey];
    input->key(Key::F24, true);
    input->key(Key::F24, false);
    std::vector<std::string> seen;
    // A lost event ends as a test failure after ten seconds and not as a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto event = manager->try_recv()) {
        if (event->id == sentinel) {
          if (event->state == HotkeyState::Released) return seen;
          // The sentinel's own Pressed is passed over; its Released marks the end.
          continue;
        }
        seen.push_back(describe(*event));
      } else {
        // try_recv does not wait, so a short sleep keeps the loop from spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    ADD_FAILURE() << "the sentinel never came back";
    return seen;
  }

  std::unordered_map<Hotkey, HotkeyId> sentinels;
  std::shared_ptr<FedInput> input;
  // Optional because the manager exists only once create() has succeeded, and so that a test can
  // destroy it early with reset(). As the last member it is also destroyed first, before the
  // input.
  std::optional<HotkeyManager> manager;
};

TEST(HotkeyManager, IdsAndRegistrationErrors) {
  FedManager f;
  HotkeyManager& manager = *f.manager;
  const Hotkey ctrl_space = Hotkey::parse("ctrl+space").value();
  EXPECT_EQ(manager.register_hotkey(ctrl_space).value(), HotkeyId{0});
  // Not a duplicate of "ctrl+space": registrations collide when the parsed hotkeys are equal, not
  // when one key press satisfies both.
  EXPECT_EQ(manager.register_hotkey(Hotkey::parse("ctrl_left+space").value()).value(), HotkeyId{1});

  // Another spelling of the first hotkey, which parses to the same value. The error names the
  // hotkey by its display text, not as typed, along with the id that holds it.
  Result<HotkeyId> again = manager.register_hotkey(Hotkey::parse("Control + SPACE").value());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Hotkey already registered: Ctrl+Space (id: HotkeyId(0))");

  Status missing = manager.unregister(HotkeyId{9});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Hotkey with id HotkeyId(9) not found");

  EXPECT_TRUE(manager.unregister(HotkeyId{0}));
  Status twice = manager.unregister(HotkeyId{0});
  ASSERT_FALSE(twice);
  EXPECT_EQ(hotkey_error_kind(twice.failure()), HotkeyErrorKind::HotkeyNotFound);
  EXPECT_EQ(manager.register_hotkey(ctrl_space).value(), HotkeyId{2});  // ids are not reused
}

TEST(HotkeyManager, BlockSetFollowsTheRegistrations) {
  FedManager f;
  const HotkeyId id = f.manager->register_hotkey(Hotkey::parse("ctrl+space").value()).value();
  f.input->modifier_key(M::CTRL_LEFT, true);
  // The input itself answers whether the key is swallowed, so the block set has to be current when
  // the key comes in and does not wait for the matcher thread.
  EXPECT_TRUE(f.input->key(Key::Space, true).swallow);
  f.input->key(Key::Space, false);
  ASSERT_TRUE(f.manager->unregister(id));
  // Ctrl is still held, so the same press as before now passes through just because the
  // registration is gone.
  EXPECT_FALSE(f.input->key(Key::Space, true).swallow);
}

TEST(HotkeyManager, EventsComeThroughTheMatcherThread) {
  FedManager f;
  ASSERT_EQ(f.manager->register_hotkey(Hotkey::parse("ctrl+space").value()).value(), HotkeyId{0});
  apply_step(*f.input, "+ctrl_left");
  apply_step(*f.input, "+space");
  apply_step(*f.input, "+space");
  apply_step(*f.input, "-space");
  apply_step(*f.input, "-ctrl_left");
  // Ctrl has been released by now, so the sentinel needs no modifiers. The second "+space" is a
  // repeat and adds no event.
  EXPECT_EQ(f.events_until_sentinel(M()), (std::vector<std::string>{"Pressed 0", "Released 0"}));

  // Unregistered while held: no Released.
  apply_step(*f.input, "+ctrl_left");
  apply_step(*f.input, "+space");
  // Waiting for the sentinel also makes sure that the press has been matched before the hotkey is
  // unregistered on the next line.
  EXPECT_EQ(f.events_until_sentinel(M::CTRL_LEFT), (std::vector<std::string>{"Pressed 0"}));
  ASSERT_TRUE(f.manager->unregister(HotkeyId{0}));
  apply_step(*f.input, "-space");
  EXPECT_EQ(f.events_until_sentinel(M::CTRL_LEFT), std::vector<std::string>{});
}

// Registrations change while the matcher works through a stream of presses of those very hotkeys.
TEST(HotkeyManager, RegistrationsChangeWhileEventsFlow) {
  FedManager f;
  std::atomic<bool> feeding{true};
  std::thread feeder([&] {
    // The feeder goes through the same press and release over and over, without any timing agreed
    // with the registering thread, so registrations fall at arbitrary points of the cycle.
    while (feeding) {
      apply_step(*f.input, "+ctrl_left");
      apply_step(*f.input, "+space");
      apply_step(*f.input, "-ctrl_left");
      apply_step(*f.input, "-space");
    }
  });
  const Hotkey ctrl_space = Hotkey::parse("ctrl+space").value();
  std::vector<HotkeyEvent> events;
  // Runs at least 300 rounds and goes on until 20 events have been seen, so a slow feeder does not
  // leave the checks below without data. The limit of 200,000 rounds ends the loop if events fail
  // to come.
  for (int i = 0; i < 300 || (events.size() < 20 && i < 200000); ++i) {
    const HotkeyId id = f.manager->register_hotkey(ctrl_space).value();
    while (auto event = f.manager->try_recv()) events.push_back(*event);
    ASSERT_TRUE(f.manager->unregister(id));
  }
  feeding = false;
  // The feeder is joined before the manager is destroyed, so no key is fed during the shutdown.
  feeder.join();
  f.manager.reset();  // the matcher has handed over everything
  // Every Released belongs to a Pressed before it; an unregistered hotkey is never released.
  std::set<std::uint32_t> held;
  for (const HotkeyEvent& event : events) {
    if (event.state == HotkeyState::Pressed) {
      // Ids are not reused, so each registration has its own entry. A second Pressed for an id
      // without a Released between them fails here, and a Released without its Pressed fails in
      // the other branch. Ids left over at the end are allowed.
      EXPECT_TRUE(held.insert(event.id.value).second);
    } else {
      EXPECT_EQ(held.erase(event.id.value), 1u);
    }
  }
  EXPECT_FALSE(events.empty());
}

TEST(HotkeyManager, EndedListenerEndsTheEventsButNotTheRegistry) {
  FedManager f;
  const HotkeyId id = f.manager->register_hotkey(Hotkey::parse("f13").value()).value();
  // Pressed before the input is closed, so the event is already queued when the listener ends.
  f.input->key(Key::F13, true);
  f.input->close();
  // The queued event is still delivered, then nothing more.
  std::optional<HotkeyEvent> first;
  // Up to 10,000 tries of about one millisecond each, so roughly ten seconds at most.
  for (int i = 0; i < 10000 && !first; ++i) {
    first = f.manager->try_recv();
    if (!first) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (HotkeyEvent{id, HotkeyState::Pressed}));
  // The registry works without a listener: ids can still be removed and given out, and the counter
  // goes on from 0 to 1.
  EXPECT_TRUE(f.manager->unregister(id));
  EXPECT_EQ(f.manager->register_hotkey(Hotkey::parse("f13").value()).value(), HotkeyId{1});
}

TEST(HotkeyManager, DropWhileHeldAndListenerErrors) {
  {
    FedManager f;
    ASSERT_TRUE(f.manager->register_hotkey(Hotkey::parse("ctrl+space").value()));
    apply_step(*f.input, "+ctrl_left");
    apply_step(*f.input, "+space");
    f.manager.reset();  // returns with the thread joined; the held hotkey gets no Released
  }
  // An error from the factory becomes the result of create(), and no manager is made. The prefix
  // "Platform error: " belongs to the error kind, and the rest is the text given here.
  auto failed = HotkeyManager::create([](std::shared_ptr<BlockSet>) -> Result<KeyListener> {
    return hotkey_error(HotkeyErrorKind::Platform, "cannot open the X display");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Platform error: cannot open the X display");
}

}  // namespace
}  // namespace zorla_keys
