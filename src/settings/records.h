#pragma once
// The records nested in the settings: shortcut bindings, language-model providers, rewrite prompts and the
// API-key map. Each has a stored form (JSON value, keys sorted), a command-result form (fields in declaration
// order) and a diagnostic text for the log.
#include "base/result.h"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmar::settings {

struct ShortcutBinding {
  std::string id;
  std::string name;
  std::string description;
  std::string default_binding;
  std::string current_binding;

  bool operator==(const ShortcutBinding&) const = default;
  static base::Result<ShortcutBinding> from_value(const nlohmann::json& value);
};

struct PostProcessProvider {
  std::string id;
  std::string label;
  std::string base_url;
  bool allow_base_url_edit = false;
  std::optional<std::string> models_endpoint;
  bool supports_structured_output = false;

  bool operator==(const PostProcessProvider&) const = default;
  static base::Result<PostProcessProvider> from_value(const nlohmann::json& value);
};

struct LLMPrompt {
  std::string id;
  std::string name;
  std::string prompt;

  bool operator==(const LLMPrompt&) const = default;
  static base::Result<LLMPrompt> from_value(const nlohmann::json& value);
};

using BindingsMap = std::map<std::string, ShortcutBinding>;
using TextMap = std::map<std::string, std::string>;

// API key by provider id. Plain text in memory; redacted in the diagnostic text; protected at rest (the
// settings access layer protects it on the way into the store).
class SecretMap : public std::map<std::string, std::string> {
 public:
  using std::map<std::string, std::string>::map;
};

// Readers (errors as described in json_read.h).
base::Result<BindingsMap> read_bindings_map(const nlohmann::json& value);
base::Result<TextMap> read_text_map(const nlohmann::json& value);
base::Result<std::vector<PostProcessProvider>> read_provider_list(const nlohmann::json& value);
base::Result<std::vector<LLMPrompt>> read_prompt_list(const nlohmann::json& value);

// Stored forms (nlohmann::json keeps object keys in ascending byte order).
nlohmann::json to_value(const ShortcutBinding& binding);
nlohmann::json to_value(const PostProcessProvider& provider);
nlohmann::json to_value(const LLMPrompt& prompt);

// Command-result forms, fields in declaration order.
nlohmann::ordered_json to_command_value(const ShortcutBinding& binding);
nlohmann::ordered_json to_command_value(const PostProcessProvider& provider);
nlohmann::ordered_json to_command_value(const LLMPrompt& prompt);

// Diagnostic texts: `ShortcutBinding { id: "x", ... }`; the key map shows "[REDACTED]" for each key set.
std::string debug_string(const ShortcutBinding& binding);
std::string debug_string(const PostProcessProvider& provider);
std::string debug_string(const LLMPrompt& prompt);
std::string debug_string(const SecretMap& keys);

// Quoting used by every diagnostic text.
std::string debug_quote(const std::string& text);

}  // namespace velmar::settings
