/*
 * Runs the update check command against a real settings store and a recorder in place of the event
 * bus. The command finds both through the AppState in its context, so each test chooses what to
 * manage there before calling. One test switches the setting off between two calls, the other
 * leaves the event bus out.
 */
#include "commands/update_check.h"

#include "commands/command_body.h"

#include "settings/settings_access.h"
#include "settings/settings_store.h"
#include "base/event_emitter.h"

#include <gtest/gtest.h>

#include <vector>

#include "test_support/temp_dir.h"

namespace velmar::commands {
namespace {

// The two methods write different shapes, "event payload" against "label:event", so an exact
// comparison also tells a broadcast from an event sent to one window.
struct RecordedEvents final : base::EventEmitter {
  std::vector<std::string> seen;
  void emit(const std::string& event, const nlohmann::ordered_json& payload) override {
    seen.push_back(event + " " + payload.dump());
  }
  void emit_to(const std::string& label, const std::string& event, const nlohmann::ordered_json&) override {
    seen.push_back(label + ":" + event);
  }
};

// Runs the command as the command table binds it.
Answer trigger_update_check(CommandContext& ctx, const Args&) {
  // The qualified name means the command from the header and not this wrapper, since qualified
  // lookup takes a namespace's own members before those of its unnamed namespace.
  return body<&commands::trigger_update_check>(ctx, [] { return base::Result<Args>(Args()); });
}

TEST(UpdateCheck, AnnouncesToEveryWindowOnlyWhileChecksAreOn) {
  test_support::TempDir dir;
  auto options = settings::SettingsStore::options_for(dir.path());
  options.key_file = dir.path() / "key";
  auto store = std::make_shared<settings::SettingsStore>(options);
  auto events = std::make_shared<RecordedEvents>();
  shellkit::AppState state;
  state.manage(store);
  // The recorder is handed over as the interface type, while events keeps sharing the same object
  // so that the test can read seen.
  state.manage(std::static_pointer_cast<base::EventEmitter>(events));
  CommandContext ctx{state, "main"};

  auto answer = trigger_update_check(ctx, Args());
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_TRUE(answer.value().is_null());
  EXPECT_EQ(events->seen, (std::vector<std::string>{"check-for-updates null"}));

  ASSERT_TRUE(
      settings::update_settings(*store, [](settings::AppSettings& s) { s.update_checks_enabled = false; }).ok());
  answer = trigger_update_check(ctx, Args());
  ASSERT_TRUE(answer.ok()) << answer.error();
  // The recorder is not cleared between the calls, so the one entry is the first call's.
  EXPECT_EQ(events->seen.size(), 1u) << "nothing is announced while checks are off";
}

TEST(UpdateCheck, WithoutAnEventBusTheFailureIsTheAnswer) {
  test_support::TempDir dir;
  auto options = settings::SettingsStore::options_for(dir.path());
  options.key_file = dir.path() / "key";
  shellkit::AppState state;
  state.manage(std::make_shared<settings::SettingsStore>(options));
  CommandContext ctx{state, "main"};
  auto answer = trigger_update_check(ctx, Args());
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "no event bus to announce the update check on");
}

}  // namespace
}  // namespace velmar::commands
