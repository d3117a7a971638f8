/*
 * Checks how JSON values are turned into settings records, including the exact wording of errors.
 * Small adapters reduce each reader's result to one line of text, so a single table can cover
 * records and maps of different types. Further tests cover whole lists, where order matters and
 * one bad element fails everything, and the diagnostic text of a map of secrets.
 */
#include "settings/records.h"

#include <gtest/gtest.h>

#include <functional>

namespace velmar::settings {
namespace {

using nlohmann::json;

// T has to be named by the caller, because it cannot be deduced from a lambda passed as
// std::function. The prefix keeps a success from matching an expected error.
template <typename T>
std::string outcome(const base::Result<T>& result, std::function<std::string(const T&)> show) {
  return result ? "ok " + show(result.value()) : "err " + result.error();
}

std::string binding(const json& v) {
  return outcome<ShortcutBinding>(ShortcutBinding::from_value(v), [](const auto& b) { return debug_string(b); });
}
std::string provider(const json& v) {
  return outcome<PostProcessProvider>(PostProcessProvider::from_value(v),
                                      [](const auto& p) { return debug_string(p); });
}
std::string prompt(const json& v) {
  return outcome<LLMPrompt>(LLMPrompt::from_value(v), [](const auto& p) { return debug_string(p); });
}
// The size is enough here, since the cases ask whether the map is accepted and not what each
// record holds.
std::string bindings_map(const json& v) {
  return outcome<BindingsMap>(read_bindings_map(v), [](const auto& m) { return std::to_string(m.size()); });
}
std::string text_map(const json& v) {
  return outcome<TextMap>(read_text_map(v), [](const auto& m) { return std::to_string(m.size()); });
}

// One row of the table: `read` picks the adapter, `input` is JSON text parsed when the row runs,
// and `what` names the row if it fails.
struct Case {
  const char* what;
  std::function<std::string(const json&)> read;
  const char* input;
  std::string expected;
};

TEST(SettingsRecordReaders, CaseTable) {
  // Shared by the object and the array form of a binding, which must give the same record.
  const std::string ab = R"(ShortcutBinding { id: "a", name: "b", description: "c", default_binding: "d", )"
                         R"(current_binding: "e" })";
  // Shows what the optional provider fields become when they are left out: both flags false and no
  // models endpoint.
  const std::string minimal_provider =
      R"(PostProcessProvider { id: "x", label: "X", base_url: "http://h", allow_base_url_edit: false, )"
      R"(models_endpoint: None, supports_structured_output: false })";
  // Several rows fix which error wins when an input has more than one. `{"id":5}` lacks four
  // fields, yet the wrong type is reported; with both name and id absent, the id is named. In
  // `["a",1,"c","d","e","f"]` the number at the second place is reported before the excess length.
  // Arrays are read by position, so a provider may stop after its three required elements but not
  // after two. A map key that differs from the id of its binding is accepted.
  const std::vector<Case> cases = {
      {"binding with an extra member", binding,
       R"({"id":"a","name":"b","description":"c","default_binding":"d","current_binding":"e","x":[1]})", "ok " + ab},
      {"binding without current_binding", binding, R"({"id":"a","name":"b","description":"c","default_binding":"d"})",
       "err missing field `current_binding`"},
      {"binding with Id for id", binding,
       R"({"Id":"a","name":"b","description":"c","default_binding":"d","current_binding":"e"})",
       "err missing field `id`"},
      {"binding without name and id", binding, R"({"description":"c","default_binding":"d","current_binding":"e"})",
       "err missing field `id`"},
      {"kind checked before absence", binding, R"({"id":5})", "err invalid type: integer `5`, expected a string"},
      {"binding array of four", binding, R"(["a","b","c","d"])",
       "err invalid length 4, expected struct ShortcutBinding with 5 elements"},
      {"binding array of six", binding, R"(["a","b","c","d","e","f"])",
       "err invalid length 6, expected fewer elements in array"},
      {"binding array of five", binding, R"(["a","b","c","d","e"])", "ok " + ab},
      {"binding wrong element before excess", binding, R"(["a",1,"c","d","e","f"])",
       "err invalid type: integer `1`, expected a string"},
      {"binding as string", binding, R"("a")", "err invalid type: string \"a\", expected struct ShortcutBinding"},
      {"provider with the three required", provider, R"({"id":"x","label":"X","base_url":"http://h"})",
       "ok " + minimal_provider},
      {"provider array of three", provider, R"(["x","X","http://h"])", "ok " + minimal_provider},
      {"provider array of two", provider, R"(["x","X"])",
       "err invalid length 2, expected struct PostProcessProvider with 6 elements"},
      {"provider models_endpoint null", provider,
       R"({"id":"x","label":"X","base_url":"http://h","models_endpoint":null})", "ok " + minimal_provider},
      {"provider models_endpoint number", provider,
       R"({"id":"x","label":"X","base_url":"http://h","models_endpoint":5})",
       "err invalid type: integer `5`, expected a string"},
      {"provider flag as string", provider,
       R"({"id":"x","label":"X","base_url":"http://h","allow_base_url_edit":"true"})",
       "err invalid type: string \"true\", expected a boolean"},
      {"prompt without prompt", prompt, R"({"id":"p","name":"P"})", "err missing field `prompt`"},
      {"prompt as string", prompt, R"("p")", "err invalid type: string \"p\", expected struct LLMPrompt"},
      {"prompt array of two", prompt, R"(["p","P"])",
       "err invalid length 2, expected struct LLMPrompt with 3 elements"},
      {"bindings as array", bindings_map, R"([])", "err invalid type: sequence, expected a map"},
      {"empty bindings", bindings_map, R"({})", "ok 0"},
      {"binding key differs from id", bindings_map,
       R"({"transcribe":{"id":"other","name":"b","description":"c","default_binding":"d","current_binding":"e"}})",
       "ok 1"},
      {"api key null", text_map, R"({"openai":null})", "err invalid type: null, expected a string"},
      {"text map as string", text_map, R"("x")", "err invalid type: string \"x\", expected a map"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(json::parse(c.input)), c.expected) << c.what;
}

TEST(SettingsRecordReaders, ProviderListsKeepOrderAndFailOnTheFirstBadElement) {
  // The first element uses the array form and the second the object form, so one list may mix
  // them. The ids "b" and "a" would swap if the reader sorted.
  auto list = read_provider_list(json::parse(R"([["b","B","u"],{"id":"a","label":"A","base_url":"v"}])"));
  ASSERT_TRUE(list);
  ASSERT_EQ(list.value().size(), 2u);
  EXPECT_EQ(list.value()[0].id, "b");
  EXPECT_EQ(list.value()[1].id, "a");
  // The valid first element does not rescue the list: the error of the second becomes the result,
  // worded as for a single record and without a position.
  auto bad = read_prompt_list(json::parse(R"([{"id":"a","name":"A","prompt":"p"}, 3])"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid type: integer `3`, expected struct LLMPrompt");
  EXPECT_EQ(read_prompt_list(json::object()).error(), "invalid type: map, expected a sequence");
}

TEST(SettingsRecordReaders, SecretMapDiagnosticNeverShowsAKey) {
  // An empty value stays visible as empty, so a log can still tell a provider without a key from
  // one that has a key.
  SecretMap keys{{"openai", "sk-very-secret"}, {"zai", ""}};
  EXPECT_EQ(debug_string(keys), R"({"openai": "[REDACTED]", "zai": ""})");
  EXPECT_EQ(debug_string(SecretMap{}), "{}");
}

}  // namespace
}  // namespace velmar::settings
