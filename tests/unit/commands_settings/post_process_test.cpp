// Providers and prompts of post-processing: known ids only, the custom base URL, and the prompt list.
#include "settings_commands_fixture.h"

#include <regex>

namespace velmar::commands::testing {
namespace {

// Checks the post-processing commands by sending a JSON payload through call() and reading the
// store back, whole with stored_value() or as a typed record with stored(). A table covers the
// refusals; later tests follow the prompt list through adding, selecting, updating and deleting.
// Their counts and positions rest on the starting record, which has one built-in prompt,
// default_improve_transcriptions, and no selection. The last test replaces a hook in the app state
// to watch the shortcut being registered and removed.
struct Refusal {
  const char* command;
  const char* payload;
  const char* error;
};

TEST_F(SettingsCommandsTest, ProviderAndPromptRefusalsChangeNothing) {
  // Ids match exactly: openai is known, while OpenAI, its display name, is not. An unknown id is
  // echoed as sent, but the base URL refusal names the provider by its display name.
  const std::vector<Refusal> refusals = {
      {"set_post_process_provider", R"({"providerId":"nope"})", "Provider 'nope' not found"},
      {"set_post_process_provider", R"({"providerId":"OpenAI"})", "Provider 'OpenAI' not found"},
      {"change_post_process_model_setting", R"({"providerId":"nope","model":"m"})", "Provider 'nope' not found"},
      {"change_post_process_api_key_setting", R"({"providerId":"nope","apiKey":"k"})", "Provider 'nope' not found"},
      {"change_post_process_base_url_setting", R"({"providerId":"nope","baseUrl":"http://x"})",
       "Provider 'nope' not found"},
      {"change_post_process_base_url_setting", R"({"providerId":"openai","baseUrl":"http://x"})",
       "Provider 'OpenAI' does not allow editing the base URL"},
      {"change_post_process_base_url_setting", R"({"providerId":"bedrock_mantle","baseUrl":"http://x"})",
       "Provider 'AWS Bedrock (Mantle)' does not allow editing the base URL"},
      {"update_post_process_prompt", R"({"id":"nope","name":"n","prompt":"p"})", "Prompt with id 'nope' not found"},
      {"set_post_process_selected_prompt", R"({"id":"nope"})", "Prompt with id 'nope' not found"},
      // A single prompt is never deleted, whatever the id.
      {"delete_post_process_prompt", R"({"id":"nope"})", "Cannot delete the last prompt"},
      {"delete_post_process_prompt", R"({"id":"default_improve_transcriptions"})", "Cannot delete the last prompt"},
  };
  // Taken once before the loop, so each row is measured against the untouched record and a change
  // made by one row keeps failing in those after it.
  auto before = stored_value();
  for (const auto& row : refusals) {
    SCOPED_TRACE(std::string(row.command) + " " + row.payload);
    auto answer = call(row.command, row.payload);
    EXPECT_FALSE(answer.ok);
    // The answer is a JSON string, so the expected text is wrapped in json and compared whole.
    EXPECT_EQ(answer.value(), json(row.error));
    EXPECT_EQ(stored_value(), before);
  }
}

TEST_F(SettingsCommandsTest, ProviderEntriesTakeEmptyTextsToo) {
  ASSERT_TRUE(call("change_post_process_model_setting", R"({"providerId":"openai","model":"gpt"})").ok);
  // The model was set to gpt first, so the empty text must have replaced it.
  ASSERT_TRUE(call("change_post_process_model_setting", R"({"providerId":"openai","model":""})").ok);
  ASSERT_TRUE(call("change_post_process_api_key_setting", R"({"providerId":"zai","apiKey":""})").ok);
  auto s = stored();
  EXPECT_EQ(s.post_process_models.at("openai"), "");
  // at() throws on an absent key, so this also shows that an empty text keeps the entry instead of
  // erasing it.
  EXPECT_EQ(s.post_process_api_keys.at("zai"), "");
}

TEST_F(SettingsCommandsTest, AddedPromptIsLastAndNotSelected) {
  // A fresh record selects nothing. Selecting one first shows that adding leaves an existing
  // choice alone.
  ASSERT_TRUE(call("set_post_process_selected_prompt", R"({"id":"default_improve_transcriptions"})").ok);
  // Both payloads are identical, so the ids cannot differ because of name or text.
  auto first = call("add_post_process_prompt", R"({"name":"Short","prompt":"Shorten: ${output}"})");
  auto second = call("add_post_process_prompt", R"({"name":"Short","prompt":"Shorten: ${output}"})");
  ASSERT_TRUE(first.ok && second.ok);
  const std::regex id_form("prompt_[0-9]+");
  const std::string id = first.value()["id"];
  // regex_match needs the whole string to fit: prompt_17 passes, prompt_ and prompt_17a do not.
  EXPECT_TRUE(std::regex_match(id, id_form)) << first.text;
  EXPECT_EQ(first.text, R"({"id":")" + id + R"(","name":"Short","prompt":"Shorten: ${output}"})");
  // Two prompts added at once still have ids of their own, so one can be deleted alone.
  EXPECT_NE(second.value()["id"], id);
  auto s = stored();
  // Must hold before the indexing below. Index 0 is the built-in prompt, and the added ones follow
  // in the order of the calls.
  ASSERT_EQ(s.post_process_prompts.size(), 3u);
  EXPECT_EQ(s.post_process_prompts[1].id, id);
  EXPECT_EQ(s.post_process_prompts[2].id, second.value()["id"]);
  EXPECT_EQ(s.post_process_selected_prompt_id, "default_improve_transcriptions");
}

TEST_F(SettingsCommandsTest, DeletingTheSelectedPromptSelectsTheFirstLeft) {
  const std::string a = call("add_post_process_prompt", R"({"name":"A","prompt":"a"})").value()["id"];
  const std::string b = call("add_post_process_prompt", R"({"name":"B","prompt":"b"})").value()["id"];
  // The list is now default, A, B with B selected. Removing A leaves the selection alone; removing
  // B leaves the default alone in the list, and the selection falls back to it.
  ASSERT_TRUE(call("set_post_process_selected_prompt", json{{"id", b}}.dump()).ok);

  ASSERT_TRUE(call("delete_post_process_prompt", json{{"id", a}}.dump()).ok);  // not the selected one
  EXPECT_EQ(stored().post_process_selected_prompt_id, b);

  ASSERT_TRUE(call("delete_post_process_prompt", json{{"id", b}}.dump()).ok);
  auto s = stored();
  ASSERT_EQ(s.post_process_prompts.size(), 1u);
  EXPECT_EQ(s.post_process_selected_prompt_id, "default_improve_transcriptions");

  auto last = call("delete_post_process_prompt", R"({"id":"default_improve_transcriptions"})");
  EXPECT_EQ(last.value(), "Cannot delete the last prompt");
}

TEST_F(SettingsCommandsTest, DeletingAnUnknownPromptAmongSeveral) {
  ASSERT_TRUE(call("add_post_process_prompt", R"({"name":"A","prompt":"a"})").ok);
  // With two prompts in the list the id is looked up and reported. With a single one, the same
  // unknown id gets the last-prompt refusal instead, so the count is checked first.
  auto answer = call("delete_post_process_prompt", R"({"id":"nope"})");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value(), "Prompt with id 'nope' not found");
  EXPECT_EQ(stored().post_process_prompts.size(), 2u);
}

TEST_F(SettingsCommandsTest, UpdatedPromptKeepsItsIdPlaceAndSelection) {
  const std::string id = call("add_post_process_prompt", R"({"name":"A","prompt":"a"})").value()["id"];
  ASSERT_TRUE(call("update_post_process_prompt", json{{"id", id}, {"name", "A2"}, {"prompt", "a2"}}.dump()).ok);
  auto s = stored();
  ASSERT_EQ(s.post_process_prompts.size(), 2u);
  // The prompt is still at index 1 under its old id, with name and text replaced.
  EXPECT_EQ(s.post_process_prompts[1], (settings::LLMPrompt{id, "A2", "a2"}));
  EXPECT_EQ(s.post_process_prompts[0].name, "Improve Transcriptions");
  EXPECT_EQ(s.post_process_selected_prompt_id, std::nullopt);
}

TEST_F(SettingsCommandsTest, EnablingPostProcessingRegistersItsShortcutAndAFailureIsSwallowed) {
  std::vector<std::pair<std::string, bool>> registrations;  // binding id and shortcut, registered or removed
  // The hook keeps a reference to the local list, so it must not be called after this test ends.
  // Registering fails here while removing succeeds.
  state->try_get<SettingEffects>()->set_binding_registered = [&](const settings::ShortcutBinding& b, bool on) {
    registrations.emplace_back(b.id + " " + b.current_binding, on);
    return on ? base::Status(base::err("the shortcut is taken")) : base::ok_status();
  };
  auto enabled = call("change_post_process_enabled_setting", R"({"enabled":true})");
  EXPECT_TRUE(enabled.ok) << "a registration failure is not the command's";
  EXPECT_TRUE(stored().post_process_enabled);
  ASSERT_TRUE(call("change_post_process_enabled_setting", R"({"enabled":false})").ok);
  EXPECT_FALSE(stored().post_process_enabled);
  // One call for each change of the flag. The removal is asked for even though the registration
  // before it failed.
  const std::vector<std::pair<std::string, bool>> expected = {{"transcribe_with_post_process ctrl+shift+space", true},
                                                              {"transcribe_with_post_process ctrl+shift+space", false}};
  EXPECT_EQ(registrations, expected);

  // Without a stored post-processing binding only the flag changes.
  registrations.clear();
  // The binding is erased in the store directly. The flag is false at this point, so the next call
  // does change it, and the cleared list shows that the hook was not called.
  ASSERT_TRUE(settings::update_settings(
      *store, [](settings::AppSettings& s) { s.bindings.erase("transcribe_with_post_process"); }));
  ASSERT_TRUE(call("change_post_process_enabled_setting", R"({"enabled":true})").ok);
  EXPECT_TRUE(stored().post_process_enabled);
  EXPECT_TRUE(registrations.empty());
}

}  // namespace
}  // namespace velmar::commands::testing
