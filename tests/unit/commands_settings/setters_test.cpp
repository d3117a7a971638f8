// Every setting command stores what the page sent in its one field, and refuses bad arguments unchanged.
#include "settings_commands_fixture.h"

namespace velmar::commands::testing {
namespace {

// Sends setting commands with JSON payloads and compares the store, the answer and the recorded
// side effects with what is expected. Two tables carry most cases: kStores pairs a payload with
// the one field it writes, kRefusals pairs a bad payload with its exact error text, and one test
// loops over each table on a single store, so a row runs on what earlier rows left. The remaining
// tests cover the store file, the log level, the tray, dispatchers on a state that lacks the
// effects or the store, and the commands that answer with settings.
struct Stores {
  const char* command;
  const char* payload;
  const char* field;  // JSON pointer into the stored form of the record
  // The stored form, which can differ from the payload: level "DEBUG" is stored as "debug" and
  // level 3 as "info". Volume 0.7 passes through a float, so the record holds that float widened
  // to double, about 0.69999999, and a plain 0.7 would not compare equal.
  json expected;
};

// Each row sets a value that differs from what the record held before it.
const std::vector<Stores> kStores = {
    {"change_ptt_setting", R"({"enabled":false})", "/push_to_talk", false},
    {"change_audio_feedback_setting", R"({"enabled":true})", "/audio_feedback", true},
    {"change_audio_feedback_volume_setting", R"({"volume":0.7})", "/audio_feedback_volume", double(0.7f)},
    {"change_audio_feedback_volume_setting", R"({"volume":1.5})", "/audio_feedback_volume", 1.5},
    {"change_audio_feedback_volume_setting", R"({"volume":-0.25})", "/audio_feedback_volume", -0.25},
    {"change_audio_feedback_volume_setting", R"({"volume":1})", "/audio_feedback_volume", 1.0},
    {"change_translate_to_english_setting", R"({"enabled":true})", "/translate_to_english", true},
    {"change_word_correction_threshold_setting", R"({"threshold":2})", "/word_correction_threshold", 2.0},
    {"change_extra_recording_buffer_setting", R"({"ms":250})", "/extra_recording_buffer_ms", 250},
    {"change_paste_delay_ms_setting", R"({"ms":0})", "/paste_delay_ms", 0},
    {"change_auto_submit_setting", R"({"enabled":true})", "/auto_submit", true},
    {"change_experimental_enabled_setting", R"({"enabled":true})", "/experimental_enabled", true},
    {"change_mute_while_recording_setting", R"({"enabled":true})", "/mute_while_recording", true},
    {"change_append_trailing_space_setting", R"({"enabled":true})", "/append_trailing_space", true},
    {"change_lazy_stream_close_setting", R"({"enabled":true})", "/lazy_stream_close", true},
    {"change_ui_theme_setting", R"({"theme":"dark"})", "/ui_theme", "dark"},
    {"change_show_tray_icon_setting", R"({"enabled":false})", "/show_tray_icon", false},
    {"change_whisper_accelerator_setting", R"({"accelerator":"gpu"})", "/whisper_accelerator", "gpu"},
    {"change_ort_accelerator_setting", R"({"accelerator":"directml"})", "/ort_accelerator", "directml"},
    {"change_whisper_gpu_device", R"({"device":7})", "/whisper_gpu_device", 7},
    {"change_whisper_gpu_device", R"({"device":-1})", "/whisper_gpu_device", -1},
    {"change_ort_gpu_device", R"({"device":2})", "/ort_gpu_device", 2},
    {"set_model_unload_timeout", R"({"timeout":"sec15"})", "/model_unload_timeout", "sec15"},
    {"set_log_level", R"({"level":"DEBUG"})", "/log_level", "debug"},
    {"set_log_level", R"({"level":3})", "/log_level", "info"},
    {"set_log_level", R"({"level":"Warn"})", "/log_level", "warn"},
    {"change_autostart_setting", R"({"enabled":true})", "/autostart_enabled", true},
    {"change_update_checks_setting", R"({"enabled":false})", "/update_checks_enabled", false},
    {"change_debug_mode_setting", R"({"enabled":true})", "/debug_mode", true},
    {"change_start_hidden_setting", R"({"enabled":true})", "/start_hidden", true},
    {"change_sound_theme_setting", R"({"theme":"pop"})", "/sound_theme", "pop"},
    {"change_typing_tool_setting", R"({"tool":"xdotool"})", "/typing_tool", "xdotool"},
    {"change_paste_method_setting", R"({"method":"external_script"})", "/paste_method", "external_script"},
    {"change_auto_submit_key_setting", R"({"key":"cmd_enter"})", "/auto_submit_key", "cmd_enter"},
    {"change_clipboard_handling_setting", R"({"handling":"copy_to_clipboard"})", "/clipboard_handling",
     "copy_to_clipboard"},
    {"change_overlay_position_setting", R"({"position":"top"})", "/overlay_position", "top"},
    {"change_selected_language_setting", R"({"language":"en"})", "/selected_language", "en"},
    {"change_app_language_setting", R"({"language":"xx"})", "/app_language", "xx"},
    {"change_external_script_path_setting", R"({"path":"/home/u/paste.sh"})", "/external_script_path",
     "/home/u/paste.sh"},
    {"change_external_script_path_setting", R"({"path":""})", "/external_script_path", ""},
    {"update_custom_words", R"({"words":["Velmar","","Velmar"]})", "/custom_words",
     json::array({"Velmar", "", "Velmar"})},
    {"change_post_process_enabled_setting", R"({"enabled":true})", "/post_process_enabled", true},
    {"set_post_process_provider", R"({"providerId":"anthropic"})", "/post_process_provider_id", "anthropic"},
    {"change_post_process_model_setting", R"({"providerId":"groq","model":"llama"})", "/post_process_models/groq",
     "llama"},
    {"change_post_process_api_key_setting", R"({"providerId":"custom","apiKey":"k-1"})",
     "/post_process_api_keys/custom", "k-1"},
    {"change_post_process_base_url_setting", R"({"providerId":"custom","baseUrl":"http://10.0.0.2:8080/v1"})",
     "/post_process_providers/7/base_url", "http://10.0.0.2:8080/v1"},
};

// Several rows pin down that values are kept as sent: volumes 1.5 and -0.25 are not clamped, and
// the word list keeps its empty and repeated entries. The base URL row addresses the custom
// provider by its position, index 7, so inserting a provider ahead of it means changing that
// pointer.
TEST_F(SettingsCommandsTest, EachCommandStoresItsField) {
  for (const auto& row : kStores) {
    SCOPED_TRACE(std::string(row.command) + " " + row.payload);
    // Taken anew for each row, because the rows before it have already changed the store.
    auto before = stored_value();
    auto answer = call(row.command, row.payload);
    EXPECT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, "null");
    auto after = stored_value();
    // The path has to exist before the command as well as after it, since at() throws on an absent
    // one. A field left out of the stored form while it holds its default would therefore fail
    // here.
    const json::json_pointer field(row.field);
    EXPECT_EQ(after.at(field), row.expected);
    // Nothing else of the record changed.
    after[field] = before.at(field);
    // The old value has been put back into the new record, so the two are equal exactly when the
    // row touched no other field.
    EXPECT_EQ(after, before);
  }
}

TEST_F(SettingsCommandsTest, ChangesReachTheStoreFile) {
  ASSERT_TRUE(call("change_paste_delay_ms_setting", R"({"ms":120})").ok);
  ASSERT_TRUE(call("change_post_process_api_key_setting", R"({"providerId":"openai","apiKey":"sk-very-secret"})").ok);
  // Writes the pending changes out, so that what follows reads them from disk.
  ASSERT_TRUE(store->flush());
  // A second store on the same directory shares no memory with the first, so its values come from
  // the file. It is given the key file too, as the API key has to come back readable.
  settings::SettingsStore reopened({data_dir, dir.path() / "keys" / "settings.key", std::chrono::hours(1)});
  auto read = settings::get_settings(reopened);
  EXPECT_EQ(read.paste_delay_ms, 120u);
  EXPECT_EQ(read.post_process_api_keys.at("openai"), "sk-very-secret");
  // Reads the raw file, because going through a store would return the key in readable form
  // whatever the file holds. The message below is printed when the key is found in it.
  std::ifstream file(data_dir / settings::kStoreFileName);
  std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content.find("sk-very-secret"), std::string::npos) << "the API key is stored in the clear";
}

TEST_F(SettingsCommandsTest, AbsentOrNullScriptPathClearsIt) {
  // Null and a missing key mean the same here. An empty string does not: a row of kStores shows it
  // stored as "".
  for (const char* payload : {R"({"path":null})", "{}"}) {
    // Set again in each round, so the second payload also has a path to clear.
    ASSERT_TRUE(call("change_external_script_path_setting", R"({"path":"/x.sh"})").ok);
    auto answer = call("change_external_script_path_setting", payload);
    EXPECT_TRUE(answer.ok) << payload;
    EXPECT_EQ(stored().external_script_path, std::nullopt) << payload;
  }
  ASSERT_TRUE(call("update_custom_words", R"({"words":["a"]})").ok);
  // The list held one word before, so an empty result shows that the command replaces the list and
  // does not append to it.
  ASSERT_TRUE(call("update_custom_words", R"({"words":[]})").ok);
  EXPECT_TRUE(stored().custom_words.empty());
}

// Another test file here has a struct of the same name in the same outer namespace; the unnamed
// namespace keeps the two types apart.
struct Refusal {
  const char* command;
  const char* payload;
  const char* error;
};

// The texts are compared whole, so the order in which the variants are listed counts too. Enum
// names are matched by exact spelling ("Dark", "Min5" and "min_2" are refused), while log level
// names ignore case. For the unsigned fields -5 is a bad value but 12.5 and "60" are bad types:
// nothing is rounded or parsed from a string.
const std::vector<Refusal> kRefusals = {
    {"change_ptt_setting", "{}",
     "invalid args `enabled` for command `change_ptt_setting`: command change_ptt_setting missing required key "
     "enabled"},
    {"change_ptt_setting", R"({"enabled":"false"})",
     "invalid args `enabled` for command `change_ptt_setting`: invalid type: string \"false\", expected a boolean"},
    {"change_extra_recording_buffer_setting", R"({"ms":-5})",
     "invalid args `ms` for command `change_extra_recording_buffer_setting`: invalid value: integer `-5`, expected "
     "u64"},
    {"change_paste_delay_ms_setting", R"({"ms":12.5})",
     "invalid args `ms` for command `change_paste_delay_ms_setting`: invalid type: floating point `12.5`, expected "
     "u64"},
    {"change_paste_delay_ms_setting", R"({"ms":"60"})",
     "invalid args `ms` for command `change_paste_delay_ms_setting`: invalid type: string \"60\", expected u64"},
    {"change_whisper_gpu_device", R"({"device":1.5})",
     "invalid args `device` for command `change_whisper_gpu_device`: invalid type: floating point `1.5`, expected i32"},
    {"change_ui_theme_setting", R"({"theme":"Dark"})",
     "invalid args `theme` for command `change_ui_theme_setting`: unknown variant `Dark`, expected one of `system`, "
     "`light`, `dark`"},
    {"set_model_unload_timeout", R"({"timeout":"Min5"})",
     "invalid args `timeout` for command `set_model_unload_timeout`: unknown variant `Min5`, expected one of `never`, "
     "`immediately`, `min2`, `min5`, `min10`, `min15`, `hour1`, `sec15`"},
    {"set_model_unload_timeout", R"({"timeout":"min_2"})",
     "invalid args `timeout` for command `set_model_unload_timeout`: unknown variant `min_2`, expected one of "
     "`never`, `immediately`, `min2`, `min5`, `min10`, `min15`, `hour1`, `sec15`"},
    {"set_model_unload_timeout", R"({"timeout":""})",
     "invalid args `timeout` for command `set_model_unload_timeout`: unknown variant ``, expected one of `never`, "
     "`immediately`, `min2`, `min5`, `min10`, `min15`, `hour1`, `sec15`"},
    {"change_whisper_accelerator_setting", R"({"accelerator":"cuda"})",
     "invalid args `accelerator` for command `change_whisper_accelerator_setting`: unknown variant `cuda`, expected "
     "one of `auto`, `cpu`, `gpu`"},
    {"change_ort_accelerator_setting", R"({"accelerator":"DirectML"})",
     "invalid args `accelerator` for command `change_ort_accelerator_setting`: unknown variant `DirectML`, expected "
     "one of `auto`, `cpu`, `cuda`, `directml`, `rocm`"},
    {"set_log_level", R"({"level":"verbose"})",
     "invalid args `level` for command `set_log_level`: unknown variant `verbose`, expected one of `trace`, `debug`, "
     "`info`, `warn`, `error`"},
    {"set_log_level", R"({"level":6})",
     "invalid args `level` for command `set_log_level`: invalid value: integer `6`, expected 1-5"},
    {"update_custom_words", R"({"words":"a"})",
     "invalid args `words` for command `update_custom_words`: invalid type: string \"a\", expected a sequence"},
    {"change_sound_theme_setting", R"({"theme":3})",
     "invalid args `theme` for command `change_sound_theme_setting`: invalid type: integer `3`, expected a string"},
    {"change_post_process_api_key_setting", R"({"providerId":"openai"})",
     "invalid args `apiKey` for command `change_post_process_api_key_setting`: command "
     "change_post_process_api_key_setting missing required key apiKey"},
};

TEST_F(SettingsCommandsTest, BadArgumentsAreRefusedAndChangeNothing) {
  ASSERT_TRUE(call("change_paste_delay_ms_setting", R"({"ms":90})").ok);  // the store holds a record
  for (const auto& row : kRefusals) {
    SCOPED_TRACE(std::string(row.command) + " " + row.payload);
    // Taken in each round, so a row that changes the store fails under its own trace and not under
    // those of later rows.
    auto before = stored_value();
    auto answer = call(row.command, row.payload);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value(), json(row.error));
    EXPECT_EQ(stored_value(), before);
  }
  // Checked once after the loop; it covers both set_log_level rows, the unknown name and the
  // number 6.
  EXPECT_TRUE(file_levels.empty()) << "a refused level must not reach the log file";
}

TEST_F(SettingsCommandsTest, LogLevelReachesTheFileBeforeItIsStored) {
  // The second value is the number handed to the log file, which counts the other way round from
  // the number in the payload: 1 in the payload becomes 5, 3 stays 3, and the name error becomes
  // 1.
  const std::vector<std::pair<const char*, std::uint8_t>> levels = {
      {R"({"level":"DEBUG"})", 4}, {R"({"level":3})", 3}, {R"({"level":1})", 5}, {R"({"level":"error"})", 1}};
  for (const auto& [payload, expected] : levels) {
    // Cleared in each round, so the one-element comparison below means exactly one call with the
    // right level.
    file_levels.clear();
    ASSERT_TRUE(call("set_log_level", payload).ok) << payload;
    EXPECT_EQ(file_levels, std::vector<std::uint8_t>{expected}) << payload;
    // Converting the stored level gives the same number, so the record and the log file agree.
    EXPECT_EQ(settings::file_log_level(stored().log_level), expected) << payload;
  }
}

TEST_F(SettingsCommandsTest, TrayFollowsTheSettingAndTheLanguage) {
  ASSERT_TRUE(call("change_show_tray_icon_setting", R"({"enabled":false})").ok);
  ASSERT_TRUE(call("change_show_tray_icon_setting", R"({"enabled":false})").ok);  // the same value again
  ASSERT_TRUE(call("change_show_tray_icon_setting", R"({"enabled":true})").ok);
  // Three commands, three calls: the tray is told again even when the stored value stays the same.
  EXPECT_EQ(tray_visibility, (std::vector<bool>{false, false, true}));
  ASSERT_TRUE(call("change_app_language_setting", R"({"language":"en"})").ok);
  EXPECT_EQ(tray_languages, std::vector<std::string>{"en"});
}

TEST_F(SettingsCommandsTest, CommandsWithoutEffectsRegisteredStillStore) {
  // This state holds the store and no effects. It needs a dispatcher of its own, because the
  // fixture's state does have effects registered. The store is the fixture's, so stored() below
  // sees what these commands write.
  auto bare = std::make_shared<shellkit::AppState>();
  bare->manage(store);
  bridge::Dispatcher plain(*bare, owner_enum_decoders());
  for (const auto& [command, payload] :
       std::vector<std::pair<std::string, std::string>>{{"set_log_level", R"({"level":"trace"})"},
                                                        {"change_show_tray_icon_setting", R"({"enabled":false})"},
                                                        {"change_app_language_setting", R"({"language":"en"})"},
                                                        {"change_autostart_setting", R"({"enabled":true})"}}) {
    // Starts as false, so a call that is never answered fails the check. The callback writes to
    // this local, and the check relies on the answer arriving before invoke_handler returns.
    bool ok = false;
    plain.invoke_handler({command, json::parse(payload), "main", [&](bool success, auto) { ok = success; }});
    EXPECT_TRUE(ok) << command;
  }
  auto s = stored();
  EXPECT_EQ(s.log_level, settings::LogLevel::Trace);
  EXPECT_FALSE(s.show_tray_icon);
  EXPECT_EQ(s.app_language, "en");
  EXPECT_TRUE(s.autostart_enabled);
}

TEST_F(SettingsCommandsTest, WithoutAStoreTheCommandsSayWhy) {
  shellkit::AppState empty;
  bridge::Dispatcher storeless(empty, owner_enum_decoders());
  // One setter and one reader, both expected to give the same error.
  for (const char* command : {"change_ptt_setting", "get_app_settings"}) {
    json answer;
    // Starts as true, the opposite of the expected result, so a callback that never runs is
    // noticed.
    bool ok = true;
    // The argument is valid for change_ptt_setting, so the missing store is what makes it fail and
    // not a bad payload. The answer is turned into text and parsed again to get a plain json value
    // for the comparison.
    storeless.invoke_handler({command, json{{"enabled", true}}, "main", [&](bool success, auto value) {
                                ok = success;
                                answer = json::parse(value.dump());
                              }});
    EXPECT_FALSE(ok) << command;
    EXPECT_EQ(answer, "The settings store is not available") << command;
  }
}

TEST_F(SettingsCommandsTest, GetAppSettingsOnAFreshStoreAnswersAndStoresTheDefaults) {
  // The test depends on a store without a record; otherwise the defaults found later could have
  // been there before the call.
  ASSERT_FALSE(store->kv().get(settings::kSettingsKey));
  auto answer = call("get_app_settings");
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.text, settings::to_command_text(settings::get_default_settings()));
  // Reading the settings has a side effect: on a store without a record it writes the defaults,
  // which are compared here in their stored form.
  auto kept = store->kv().get(settings::kSettingsKey);
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, settings::to_value(settings::get_default_settings()));
}

TEST_F(SettingsCommandsTest, GetAppSettingsAnswersInDeclarationOrderWithShortFloats) {
  ASSERT_TRUE(call("change_audio_feedback_volume_setting", R"({"volume":0.7})").ok);
  ASSERT_TRUE(call("change_ptt_setting", R"({"enabled":false})").ok);
  auto answer = call("get_app_settings");
  ASSERT_TRUE(answer.ok);
  // Three neighbouring fields are searched as one piece of text, which pins their order. The
  // volume must read 0.7 although the float is widened to about 0.69999999 in the stored record.
  EXPECT_NE(answer.text.find(R"("push_to_talk":false,"audio_feedback":false,"audio_feedback_volume":0.7,)"),
            std::string::npos)
      << answer.text;
  EXPECT_TRUE(answer.text.starts_with(R"({"bindings":{)")) << answer.text;
  // Pins the last two fields of the record, as the line above pins the first. A field declared
  // before bindings or after extra_recording_buffer_ms breaks one of these checks.
  EXPECT_TRUE(answer.text.ends_with(R"("ort_gpu_device":-1,"extra_recording_buffer_ms":0})")) << answer.text;
}

TEST_F(SettingsCommandsTest, GetDefaultSettingsIgnoresTheStore) {
  // Both stored values differ from the defaults, 5 against 60 and false against true, so the
  // answers checked below cannot have come from the store.
  ASSERT_TRUE(call("change_paste_delay_ms_setting", R"({"ms":5})").ok);
  ASSERT_TRUE(call("change_ptt_setting", R"({"enabled":false})").ok);
  auto before = store->kv().get(settings::kSettingsKey);
  auto answer = call("get_default_settings");
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.text, settings::to_command_text(settings::get_default_settings()));
  EXPECT_EQ(answer.value()["paste_delay_ms"], 60);
  EXPECT_EQ(answer.value()["push_to_talk"], true);
  // A whole number keeps its fraction in the text: 1.0 and not 1.
  EXPECT_NE(answer.text.find(R"("audio_feedback_volume":1.0,)"), std::string::npos) << answer.text;
  // Compares the record itself to show that this command writes nothing, unlike get_app_settings
  // on a fresh store.
  EXPECT_EQ(store->kv().get(settings::kSettingsKey), before);
}

TEST_F(SettingsCommandsTest, SetModelUnloadTimeoutAnswersNothing) {
  auto answer = call("set_model_unload_timeout", R"({"timeout":"never"})");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.text, "null");
  // Read from the typed record, where the kStores row for this command checks the stored text.
  EXPECT_EQ(stored().model_unload_timeout, settings::ModelUnloadTimeout::Never);
}

}  // namespace
}  // namespace velmar::commands::testing
