// The end of the shortcuts: the event door, and the module's shutdown with either implementation.
#include "shortcuts/event_gate.h"
#include "shortcut_fixture.h"

#include <future>
#include <thread>

namespace velmar::shortcut::testing {
namespace {

// A delivery under way on another thread holds the closing up until it has ended; none passes afterwards.
TEST(EventGate, CloseWaitsForTheDeliveryUnderWayAndKeepsLaterOnesOut) {
  EventGate gate;
  std::promise<void> entered, release;
  std::atomic<bool> finished{false};
  auto delivery = std::async(std::launch::async, [&] {
    return gate.pass([&] {
      entered.set_value();
      release.get_future().wait();
      finished.store(true);
    });
  });
  entered.get_future().wait();
  auto closing = std::async(std::launch::async, [&] { gate.close(); });
  while (!gate.closed()) std::this_thread::yield();
  EXPECT_FALSE(finished.load());
  release.set_value();
  closing.get();
  EXPECT_TRUE(finished.load());
  EXPECT_TRUE(delivery.get());

  bool ran = false;
  EXPECT_FALSE(gate.pass([&] { ran = true; }));
  EXPECT_FALSE(ran);
}

// Closed from inside a delivery (a handler that ends the program), the gate does not wait for itself.
TEST(EventGate, ClosedFromInsideADeliveryItDoesNotWaitForItself) {
  EventGate gate;
  EXPECT_TRUE(gate.pass([&] { gate.close(); }));
  EXPECT_FALSE(gate.pass([] {}));
}

class ShortcutShutdownTest : public ShortcutTest {
 protected:
  // The module as the application wires it: both implementations hand their events through one gate.
  void make_gated_shortcuts() {
    ShortcutsOptions options;
    options.store = store;
    options.shell = shell;
    options.gate = gate;
    options.start_native = [this] {
      NativeKeysState::Options native;
      native.make_manager = managers.factory();
      native.on_event = [this](const std::string& id, const std::string& text, bool pressed) {
        gate->pass([&] { handler.handle(id, text, pressed); });
      };
      return std::make_shared<NativeKeysState>(std::move(native));
    };
    options.is_recording = [this] { return recording.load(); };
    options.executor = runtime.executor();
    options.events = events;
    shortcuts = std::make_unique<Shortcuts>(std::move(options));
  }
  std::shared_ptr<EventGate> gate = std::make_shared<EventGate>();
};

TEST_F(ShortcutShutdownTest, NativeKeysEndWithTheirThreadAndNoEventComesAfter) {
  make_gated_shortcuts();
  shortcuts->init_shortcuts();
  managers.tap("ctrl+space");
  ASSERT_EQ(handler.wait_for(2).size(), 2u);
  shortcuts->shutdown();
  EXPECT_TRUE(shortcuts->shut_down());
  EXPECT_EQ(shortcuts->native_state(), nullptr);
  EXPECT_TRUE(gate->closed());
  // The manager and its listener are gone: keys fed now reach no one.
  managers.tap("ctrl+space");
  EXPECT_EQ(handler.events().size(), 2u);

  const ShortcutBinding binding{"transcribe", "", "", "ctrl+space", "ctrl+space"};
  for (auto implementation : {KeyboardImplementation::NativeKeys, KeyboardImplementation::Shellkit}) {
    auto registered = shortcuts->register_with(implementation, binding);
    ASSERT_FALSE(registered);
    EXPECT_EQ(registered.error(), kShortcutsShutDown);
  }
  // Neither a later start nor a refresh brings them back.
  shortcuts->init_native_shortcuts();
  shortcuts->mark_initialized();
  shortcuts->refresh_shortcuts();
  EXPECT_EQ(shortcuts->native_state(), nullptr);
  shortcuts->shutdown();  // idempotent
}

TEST_F(ShortcutShutdownTest, TheShellImplementationLetsGoOfItsShortcuts) {
  use(KeyboardImplementation::Shellkit);
  make_gated_shortcuts();
  shortcuts->init_shortcuts();
  ASSERT_FALSE(shell->snapshot().empty());
  shortcuts->shutdown();
  EXPECT_TRUE(shell->snapshot().empty());
  EXPECT_EQ(shell->calls.back(), "shutdown");
  EXPECT_TRUE(gate->closed());
}

}  // namespace
}  // namespace velmar::shortcut::testing
