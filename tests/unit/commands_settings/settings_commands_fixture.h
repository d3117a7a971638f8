#pragma once
// The setting commands as a page reaches them: the real command table and dispatcher (with the backend's
// enumeration readers) over a real settings store in a temporary data folder, with recording stand-ins for
// the application's effects and the event bus.
#include "app/backend.h"
#include "commands/settings_effects.h"
#include "settings/settings_access.h"
#include "shellkit/autostart.h"
#include "shellkit/runtime.h"
#include "base/log.h"
#include "test_support/log_capture.h"
#include "test_support/temp_dir.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <utility>
#include <vector>

namespace velmar::commands::testing {

using json = nlohmann::json;

class RecordedEvents final : public base::EventEmitter {
 public:
  void emit(const std::string& event, const nlohmann::ordered_json& payload) override {
    sent.emplace_back(event, payload.dump());
  }
  void emit_to(const std::string& label, const std::string& event, const nlohmann::ordered_json& payload) override {
    sent.emplace_back(label + ":" + event, payload.dump());
  }
  std::vector<std::pair<std::string, std::string>> sent;  // event name, compact payload
};

using test_support::LogCapture;

struct Answered {
  bool ok = false;
  std::string text;  // the answer as the page receives it, compact
  json value() const { return json::parse(text); }
};

class SettingsCommandsTest : public ::testing::Test {
 protected:
  SettingsCommandsTest() {
    state->manage(store);
    state->manage<base::EventEmitter>(events);
    auto effects = std::make_shared<SettingEffects>();
    effects->set_file_log_level = [this](std::uint8_t level) { file_levels.push_back(level); };
    effects->set_tray_visibility = [this](bool visible) { tray_visibility.push_back(visible); };
    effects->update_tray_menu = [this](const std::string& language) { tray_languages.push_back(language); };
    state->manage(effects);
    state->manage(std::make_shared<shellkit::AutoLaunch>("Velmar", "/opt/velmar/velmar", std::vector<std::string>{},
                                                         config_home));
    state->manage(runtime);
  }
  ~SettingsCommandsTest() override { runtime->shutdown(); }

  // Calls `command` with the page's argument object and waits for its answer (the sound-device commands
  // answer from the blocking pool).
  Answered call(const std::string& command, const std::string& payload = "{}") {
    auto answered = std::make_shared<std::promise<Answered>>();
    bridge::Call c;
    c.name = command;
    c.payload = json::parse(payload);
    c.reply = [answered](bool ok, nlohmann::ordered_json value) { answered->set_value({ok, value.dump()}); };
    EXPECT_TRUE(dispatcher.invoke_handler(std::move(c))) << command;
    auto answer = answered->get_future();
    if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << command << " did not answer";
      return {};
    }
    return answer.get();
  }

  settings::AppSettings stored() { return settings::get_settings(*store); }
  json stored_value() { return settings::to_value(stored()); }

  test_support::TempDir dir;
  std::filesystem::path data_dir = dir.path() / "data";
  std::filesystem::path config_home = dir.path() / "config";
  std::shared_ptr<settings::SettingsStore> store = std::make_shared<settings::SettingsStore>(
      settings::SettingsStore::Options{data_dir, dir.path() / "keys" / "settings.key", std::chrono::hours(1)});
  std::shared_ptr<RecordedEvents> events = std::make_shared<RecordedEvents>();
  std::shared_ptr<shellkit::AppState> state = std::make_shared<shellkit::AppState>();
  std::shared_ptr<shellkit::Runtime> runtime = std::make_shared<shellkit::Runtime>(1, 2);
  bridge::Dispatcher dispatcher{*state, owner_enum_decoders()};
  std::vector<std::uint8_t> file_levels;
  std::vector<bool> tray_visibility;
  std::vector<std::string> tray_languages;
};

}  // namespace velmar::commands::testing
