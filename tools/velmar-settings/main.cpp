// velmar-settings: look at and change the settings store of a data folder the way the application does.
//   velmar-settings --data-dir DIR get                 the current settings (command-result form)
//   velmar-settings --data-dir DIR defaults            the default settings (command-result form)
//   velmar-settings --data-dir DIR set-api-key ID KEY  store an API key (protected at rest)
// --key-file overrides the per-user key file (default: $XDG_CONFIG_HOME/app.velmar/settings.key).
#include "base/log_line.h"
#include "settings/settings_access.h"

#include <CLI/CLI.hpp>

#include <iostream>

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
  auto* defaults = app.add_subcommand("defaults", "Print the default settings");
  auto* set_key = app.add_subcommand("set-api-key", "Store the API key of a language-model provider");
  std::string provider;
  std::string key;
  set_key->add_option("ID", provider, "Provider id, e.g. openai")->required();
  set_key->add_option("KEY", key, "The API key")->required();
  CLI11_PARSE(app, argc, argv);

  if (defaults->parsed()) {
    std::cout << to_command_text(get_default_settings()) << "\n";
    return 0;
  }
  auto options = SettingsStore::options_for(data_dir);
  if (!key_file.empty()) options.key_file = key_file;
  SettingsStore store(options);
  int code = 0;
  if (get->parsed()) {
    std::cout << to_command_text(get_settings(store)) << "\n";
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
