/*
 * Pins the built-in post-processing providers, keys, models and prompts, then checks how stored
 * settings are brought up to date with them. The second test damages a default record in several
 * ways, repairs it once and compares the result entry by entry. A second repair must then find
 * nothing to do, which lets a caller use the returned flag to decide whether to save.
 */
#include "settings/app_settings.h"
#include "settings/post_process_defaults.h"
#include "settings_test_support.h"

#include <gtest/gtest.h>

namespace velmar::settings {
namespace {

// Keeps order and duplicates, so comparing the result also checks positions and repeated ids.
std::vector<std::string> ids(const std::vector<PostProcessProvider>& providers) {
  std::vector<std::string> out;
  for (const auto& p : providers) out.push_back(p.id);
  return out;
}

TEST(PostProcessDefaults, BuiltInValues) {
  const auto providers = default_post_process_providers();
  EXPECT_EQ(ids(providers), (std::vector<std::string>{"openai", "zai", "openrouter", "anthropic", "groq", "cerebras",
                                                      "bedrock_mantle", "custom"}));
  for (const auto& p : providers) {
    EXPECT_EQ(p.models_endpoint, "/models");
    EXPECT_EQ(p.allow_base_url_edit, p.id == "custom");
    EXPECT_FALSE(p.base_url.ends_with("/"));
  }
  EXPECT_EQ(providers.back().base_url, "http://localhost:11434/v1");
  EXPECT_EQ(default_post_process_api_keys().size(), 8u);
  EXPECT_EQ(default_post_process_models().size(), 8u);
  // An empty key is printed as an empty string and a filled one as the marker, so its absence
  // shows that the defaults carry no key.
  EXPECT_EQ(debug_string(default_post_process_api_keys()).find("[REDACTED]"), std::string::npos);

  const auto prompts = default_post_process_prompts();
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0].id, "default_improve_transcriptions");
  EXPECT_EQ(prompts[0].prompt.size(), 548u);
  EXPECT_TRUE(prompts[0].prompt.ends_with("Transcript:\n${output}"));
}

TEST(PostProcessDefaults, BringsStoredProvidersUpToDateWithoutRemovingAnything) {
  AppSettings s;
  // Stored by an older version: no "cerebras" or "bedrock_mantle", their key and model entries missing, a
  // wrong structured-output flag, the user's own address and label, a provider of the user's own, and a
  // duplicate of a built-in id.
  s.post_process_providers.erase(s.post_process_providers.begin() + 5, s.post_process_providers.begin() + 7);
  // Erasing positions 5 and 6 moved "custom" from 7 to 5, while "anthropic" stays at 3. The two
  // providers appended below land at 6 and 7, which are the indexes the checks use.
  for (const char* id : {"cerebras", "bedrock_mantle"}) s.post_process_models.erase(id);
  s.post_process_api_keys.erase("cerebras");
  s.post_process_api_keys["openai"] = "";
  s.post_process_providers[3].supports_structured_output = true;  // anthropic
  s.post_process_providers[0].label = "My OpenAI";
  s.post_process_providers.back().base_url = "http://10.0.0.2:8080/v1";  // custom
  s.post_process_providers.push_back({"mine", "Mine", "http://mine", true, std::nullopt, false});
  s.post_process_providers.push_back({"groq", "Groq 2", "http://g2", false, std::nullopt, true});
  s.post_process_api_keys["mine"] = "k";
  // An empty prompt list counts as a valid state: the repair must not put the default prompt back.
  s.post_process_prompts.clear();

  testing::LogCapture log;
  EXPECT_TRUE(ensure_post_process_defaults(s));
  // Missing built-ins go to the end in their built-in order, behind the user's own entries, so
  // existing positions do not shift.
  EXPECT_EQ(ids(s.post_process_providers),
            (std::vector<std::string>{"openai", "zai", "openrouter", "anthropic", "groq", "custom", "mine", "groq",
                                      "cerebras", "bedrock_mantle"}));
  EXPECT_FALSE(s.post_process_providers[3].supports_structured_output);
  EXPECT_EQ(s.post_process_providers[0].label, "My OpenAI");
  EXPECT_EQ(s.post_process_providers[5].base_url, "http://10.0.0.2:8080/v1");
  EXPECT_TRUE(s.post_process_providers[7].supports_structured_output);  // only the first "groq" is looked at
  EXPECT_EQ(s.post_process_api_keys.at("cerebras"), "");
  EXPECT_EQ(s.post_process_api_keys.at("mine"), "k");
  EXPECT_EQ(s.post_process_models.at("bedrock_mantle"), "");
  EXPECT_TRUE(s.post_process_prompts.empty());
  EXPECT_NE(log.text().find("debug Updating supports_structured_output for provider 'anthropic' from true to false"),
            std::string::npos);

  // The copy is taken after the first repair, so this covers the content as well as the returned
  // flag.
  const AppSettings once = s;
  EXPECT_FALSE(ensure_post_process_defaults(s));
  EXPECT_EQ(s, once);
}

}  // namespace
}  // namespace velmar::settings
