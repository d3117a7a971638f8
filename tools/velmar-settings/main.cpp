// velmar-settings: look at and change the settings store of a data folder the way the application does.
//   velmar-settings --data-dir DIR get [--show-secrets]  the current settings (command-result form)
//   velmar-settings --data-dir DIR defaults              the default settings (command-result form)
//   velmar-settings --data-dir DIR set-api-key ID KEY    store an API key (protected at rest)
// --key-file overrides the per-user key file (default: $XDG_CONFIG_HOME/app.velmar/settings.key).
// The settings print as indented JSON; every API key that is set shows as "[REDACTED]" unless asked for.
#include "base/log_line.h"
#include "settings/settings_access.h"

#include <CLI/CLI.hpp>

#include <iostream>

namespace {

using velmar::settings::AppSettings;

// Output meant for a terminal or a bug report: keys would leak through a screen or a pasted transcript.
AppSettings with_keys_masked(AppSettings settings) {
  for (auto& [provider, key] : settings.post_process_api_keys)
    if (!key.empty()) key = "[REDACTED]";
  return settings;
}

void print(const AppSettings& settings) {
  std::cout << velmar::settings::to_command_value(settings).dump(2, ' ', false,
                                                                 nlohmann::ordered_json::error_handler_t::replace)
            << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velmar::settings;
  base::log::log_to_stderr(spdlog::level::info);
  CLI::App app{"Reads and changes the Velmar settings store"};
  std::string data_dir;
  std::string key_file;
  app.add_option("--data-dir", data_dir, "Folder that holds settings_store.json")->required();
  app.add_option("--key-file", key_file, "Per-user key file that protects the API keys");
  app.require_subcommand(1);
  auto* get = app.add_subcommand("get", "Print the current settings");
  bool show_secrets = false;
  get->add_flag("--show-secrets", show_secrets, "Print the API keys instead of [REDACTED]");
  auto* defaults = app.add_subcommand("defaults", "Print the default settings");
  auto* set_key = app.add_subcommand("set-api-key", "Store the API key of a language-model provider");
  std::string provider;
  std::string key;
  set_key->add_option("ID", provider, "Provider id, e.g. openai")->required();
  set_key->add_option("KEY", key, "The API key")->required();
  CLI11_PARSE(app, argc, argv);

  if (defaults->parsed()) {
    print(get_default_settings());
    return 0;
  }
  auto options = SettingsStore::options_for(data_dir);
  if (!key_file.empty()) options.key_file = key_file;
  SettingsStore store(options);
  int code = 0;
  if (get->parsed()) {
    auto settings = get_settings(store);
    print(show_secrets ? settings : with_keys_masked(settings));
  } else if (set_key->parsed()) {
    auto stored = update_settings(store, [&](AppSettings& s) { s.post_process_api_keys[provider] = key; });
    if (!stored) {
      std::cerr << stored.error() << "\n";
      code = 1;
    }
  }
  if (auto saved = store.flush(); !saved) {
    std::cerr << "Failed to save: " << saved.error() << "\n";
    code = 1;
  }
  return code;
}
