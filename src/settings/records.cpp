/*
 * Converts the settings records between JSON, C++ structs and log text. Reading is driven by one
 * field table per record, which read_record walks by key for objects and by position for arrays;
 * the list and map readers stop at the first bad element and return its error. Writing goes
 * through one build template per record, instantiated for sorted and for ordered JSON. A new field
 * has to be added to the table, the build function and the debug text alike, since nothing ties
 * the three together.
 */
#include "settings/records.h"

#include "base/json_text.h"

#include "settings/record_reader.h"

#include <array>

namespace velmar::settings {
namespace {

using nlohmann::json;
using Error = std::optional<std::string>;

// The row order is the position order for records stored as arrays, so inserting or moving a row
// changes how those are read. All five are required: an array of four strings fails with an
// invalid length of 4. The lambdas capture nothing, which lets them convert to the plain function
// pointers a constexpr table can hold.
constexpr std::array<FieldReader<ShortcutBinding>, 5> kBindingFields{{
    {"id", true, true, [](const json& v, ShortcutBinding& r) -> Error { return read::text(v, r.id); }},
    {"name", true, true, [](const json& v, ShortcutBinding& r) -> Error { return read::text(v, r.name); }},
    {"description", true, true,
     [](const json& v, ShortcutBinding& r) -> Error { return read::text(v, r.description); }},
    {"default_binding", true, true,
     [](const json& v, ShortcutBinding& r) -> Error { return read::text(v, r.default_binding); }},
    {"current_binding", true, true,
     [](const json& v, ShortcutBinding& r) -> Error { return read::text(v, r.current_binding); }},
}};

// The last three rows may be absent, so the array ["a", "b", "c"] is a full provider with both
// flags false and no endpoint, while ["a", "b"] fails at position 2. Fields that may be left out
// stay at the end, because an array can stop early only there. An explicit null is accepted for
// models_endpoint but is an error for the two booleans.
constexpr std::array<FieldReader<PostProcessProvider>, 6> kProviderFields{{
    {"id", true, true, [](const json& v, PostProcessProvider& r) -> Error { return read::text(v, r.id); }},
    {"label", true, true, [](const json& v, PostProcessProvider& r) -> Error { return read::text(v, r.label); }},
    {"base_url", true, true, [](const json& v, PostProcessProvider& r) -> Error { return read::text(v, r.base_url); }},
    {"allow_base_url_edit", false, false,
     [](const json& v, PostProcessProvider& r) -> Error { return read::boolean(v, r.allow_base_url_edit); }},
    {"models_endpoint", false, false,
     [](const json& v, PostProcessProvider& r) -> Error { return read::optional_text(v, r.models_endpoint); }},
    {"supports_structured_output", false, false,
     [](const json& v, PostProcessProvider& r) -> Error { return read::boolean(v, r.supports_structured_output); }},
}};

constexpr std::array<FieldReader<LLMPrompt>, 3> kPromptFields{{
    {"id", true, true, [](const json& v, LLMPrompt& r) -> Error { return read::text(v, r.id); }},
    {"name", true, true, [](const json& v, LLMPrompt& r) -> Error { return read::text(v, r.name); }},
    {"prompt", true, true, [](const json& v, LLMPrompt& r) -> Error { return read::text(v, r.prompt); }},
}};

// All or nothing: one unreadable element fails the whole list, and the elements before it are
// dropped. Order and duplicate ids are kept as they come. R needs a static from_value that returns
// a base::Result<R>.
template <typename R>
base::Result<std::vector<R>> read_list(const json& value) {
  if (!value.is_array()) return base::err(json_read::invalid_type(value, "a sequence"));
  std::vector<R> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    auto item = R::from_value(element);
    if (!item) return base::err(item.error());
    out.push_back(std::move(item).value());
  }
  return out;
}

// Keeps an absent value apart from an empty one: no value gives None, while "/models" gives
// Some("/models").
std::string debug_optional(const std::optional<std::string>& value) {
  return value ? "Some(" + debug_quote(*value) + ")" : "None";
}

const char* debug_bool(bool value) { return value ? "true" : "false"; }

}  // namespace

// The record type is spelled out because it can't be deduced from a std::array passed as a span.
// The trailing {} is the record with its default member values, which fields missing from the
// input keep.
base::Result<ShortcutBinding> ShortcutBinding::from_value(const json& value) {
  return read_record<ShortcutBinding>(value, kBindingFields, "struct ShortcutBinding", {});
}

base::Result<PostProcessProvider> PostProcessProvider::from_value(const json& value) {
  return read_record<PostProcessProvider>(value, kProviderFields, "struct PostProcessProvider", {});
}

base::Result<LLMPrompt> LLMPrompt::from_value(const json& value) {
  return read_record<LLMPrompt>(value, kPromptFields, "struct LLMPrompt", {});
}

// Entries are filed under the JSON key; the id inside the binding is read as an ordinary field and
// not compared with it. As with the lists, one bad binding fails the whole map.
base::Result<BindingsMap> read_bindings_map(const json& value) {
  if (!value.is_object()) return base::err(json_read::invalid_type(value, "a map"));
  BindingsMap out;
  for (auto it = value.begin(); it != value.end(); ++it) {
    auto binding = ShortcutBinding::from_value(it.value());
    if (!binding) return base::err(binding.error());
    out.emplace(it.key(), std::move(binding).value());
  }
  return out;
}

// Values have to be strings, so a null entry is an error and not an empty text.
base::Result<TextMap> read_text_map(const json& value) {
  if (!value.is_object()) return base::err(json_read::invalid_type(value, "a map"));
  TextMap out;
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (!it.value().is_string()) return base::err(json_read::invalid_type(it.value(), "a string"));
    out.emplace(it.key(), it.value().get<std::string>());
  }
  return out;
}

base::Result<std::vector<PostProcessProvider>> read_provider_list(const json& value) {
  return read_list<PostProcessProvider>(value);
}

base::Result<std::vector<LLMPrompt>> read_prompt_list(const json& value) { return read_list<LLMPrompt>(value); }

namespace {

// One builder per record for both forms: a `json` sorts its keys, an `ordered_json` keeps them in the order
// they are set, which is the declaration order.
template <typename J>
J build(const ShortcutBinding& b) {
  // The order of these assignments is visible in the ordered form, so it follows the struct
  // declaration.
  J out = J::object();
  out["id"] = b.id;
  out["name"] = b.name;
  out["description"] = b.description;
  out["default_binding"] = b.default_binding;
  out["current_binding"] = b.current_binding;
  return out;
}

template <typename J>
J build(const PostProcessProvider& p) {
  J out = J::object();
  out["id"] = p.id;
  out["label"] = p.label;
  out["base_url"] = p.base_url;
  out["allow_base_url_edit"] = p.allow_base_url_edit;
  // An absent endpoint is written as null instead of being left out, and the reader turns null
  // back into no value, so the record survives a round trip. Both branches are wrapped in J to
  // give the conditional a single type.
  out["models_endpoint"] = p.models_endpoint ? J(*p.models_endpoint) : J(nullptr);
  out["supports_structured_output"] = p.supports_structured_output;
  return out;
}

template <typename J>
J build(const LLMPrompt& p) {
  J out = J::object();
  out["id"] = p.id;
  out["name"] = p.name;
  out["prompt"] = p.prompt;
  return out;
}

}  // namespace

// Sorted form: a binding's keys come out as current_binding, default_binding, description, id,
// name.
json to_value(const ShortcutBinding& b) { return build<json>(b); }
json to_value(const PostProcessProvider& p) { return build<json>(p); }
json to_value(const LLMPrompt& p) { return build<json>(p); }
// Same fields through the same builders, but a binding starts with id, name, description as
// declared.
nlohmann::ordered_json to_command_value(const ShortcutBinding& b) { return build<nlohmann::ordered_json>(b); }
nlohmann::ordered_json to_command_value(const PostProcessProvider& p) { return build<nlohmann::ordered_json>(p); }
nlohmann::ordered_json to_command_value(const LLMPrompt& p) { return build<nlohmann::ordered_json>(p); }

// The debug texts take their quoting from here, so a change to it shows in all of them.
std::string debug_quote(const std::string& text) { return base::json_quoted(text); }

std::string debug_string(const ShortcutBinding& b) {
  return "ShortcutBinding { id: " + debug_quote(b.id) + ", name: " + debug_quote(b.name) +
         ", description: " + debug_quote(b.description) + ", default_binding: " + debug_quote(b.default_binding) +
         ", current_binding: " + debug_quote(b.current_binding) + " }";
}

std::string debug_string(const PostProcessProvider& p) {
  return "PostProcessProvider { id: " + debug_quote(p.id) + ", label: " + debug_quote(p.label) +
         ", base_url: " + debug_quote(p.base_url) + ", allow_base_url_edit: " + debug_bool(p.allow_base_url_edit) +
         ", models_endpoint: " + debug_optional(p.models_endpoint) +
         ", supports_structured_output: " + debug_bool(p.supports_structured_output) + " }";
}

std::string debug_string(const LLMPrompt& p) {
  return "LLMPrompt { id: " + debug_quote(p.id) + ", name: " + debug_quote(p.name) +
         ", prompt: " + debug_quote(p.prompt) + " }";
}

// Provider ids are printed, key values are not: an empty key shows as "" and a set one as
// "[REDACTED]", which still tells whether a key exists. Two providers give {"a": "", "b":
// "[REDACTED]"}, and an empty map gives {}.
std::string debug_string(const SecretMap& keys) {
  std::string out = "{";
  bool first = true;
  for (const auto& [id, key] : keys) {
    // The separator goes before each entry but the first, so none trails at the end.
    if (!first) out += ", ";
    first = false;
    out += debug_quote(id) + ": " + (key.empty() ? std::string("\"\"") : std::string("\"[REDACTED]\""));
  }
  return out + "}";
}

}  // namespace velmar::settings
