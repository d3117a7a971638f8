/*
 * Pins the three text forms of the settings record: the stored form from to_value, the command
 * form from to_command_text and the diagnostic form from debug_string. The tests build an
 * AppSettings, change a few fields where needed and look for exact fragments in the result, so a
 * change in key order, number format or default breaks an expectation. The stored form sorts its
 * keys and widens 32-bit floats, while the command form keeps declaration order and short floats.
 * The tests share no state and may run in any order.
 */
#include "settings/app_settings.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velmar::settings {
namespace {

using nlohmann::json;

std::vector<std::string> keys_of(const json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

// Checks defaults on the struct and again in its stored JSON. An optional key absent from a stored
// record takes its default on reading, so changing one here also changes what existing records
// mean.
TEST(AppSettingsForms, DefaultRecord) {
  const AppSettings s = get_default_settings();
  ASSERT_EQ(s.bindings.size(), 3u);
  for (const auto& [id, b] : s.bindings) {
    EXPECT_EQ(b.id, id);
    EXPECT_EQ(b.current_binding, b.default_binding);
  }
  EXPECT_EQ(s.bindings.at("transcribe").default_binding, "ctrl+space");
  EXPECT_EQ(s.bindings.at("transcribe_with_post_process").default_binding, "ctrl+shift+space");
  EXPECT_EQ(s.bindings.at("cancel").default_binding, "escape");
  EXPECT_EQ(s.whisper_gpu_device, -1);
  EXPECT_EQ(s.ort_gpu_device, -1);

  const json stored = to_value(s);
  ASSERT_EQ(stored.size(), 51u);
  // Only these three booleans are on by default.
  std::vector<std::string> true_flags;
  // nlohmann::json iterates an object by sorted key, so the expected list is alphabetical, not in
  // declaration order.
  for (auto it = stored.begin(); it != stored.end(); ++it) {
    if (it.value().is_boolean() && it.value().get<bool>()) true_flags.push_back(it.key());
  }
  EXPECT_EQ(true_flags, (std::vector<std::string>{"push_to_talk", "show_tray_icon", "update_checks_enabled"}));
  const std::vector<std::pair<const char*, const char*>> enum_defaults = {
      {"sound_theme", "marimba"},
      {"overlay_position", "bottom"},
      {"log_level", "debug"},
      {"model_unload_timeout", "min5"},
      {"recording_retention_period", "preserve_limit"},
      {"paste_method", "ctrl_v"},
      {"clipboard_handling", "dont_modify"},
      {"auto_submit_key", "enter"},
      {"ui_theme", "system"},
      {"keyboard_implementation", "native_keys"},
      {"whisper_accelerator", "auto"},
      {"ort_accelerator", "auto"},
      {"typing_tool", "auto"},
  };
  for (const auto& [key, text] : enum_defaults) EXPECT_EQ(stored.at(key), json(text)) << key;
  // An unset optional is written as an explicit null rather than left out; at() on a const object
  // throws when the key is absent.
  for (const char* key : {"selected_microphone", "clamshell_microphone", "selected_output_device",
                          "post_process_selected_prompt_id", "external_script_path", "custom_filler_words"}) {
    EXPECT_TRUE(stored.at(key).is_null()) << key;
  }
  EXPECT_EQ(stored.at("selected_language"), "ru");
  EXPECT_EQ(stored.at("app_language"), "ru");
  EXPECT_EQ(stored.at("post_process_provider_id"), "openai");
  EXPECT_EQ(stored.at("history_limit"), 5);
  EXPECT_EQ(stored.at("paste_delay_ms"), 60);
}

TEST(AppSettingsForms, StoredFormSortsKeysAtEveryLevel) {
  const std::string text = to_value(AppSettings{}).dump();
  // Parsing into nlohmann::json sorts the members again, so the order within the written text has
  // to be checked on the string itself, as the find calls further down do.
  const json stored = json::parse(text);
  const auto keys = keys_of(stored);
  EXPECT_EQ(keys.front(), "always_on_microphone");
  EXPECT_EQ(keys[1], "app_language");
  EXPECT_EQ(keys[2], "append_trailing_space");
  EXPECT_EQ(keys[keys.size() - 2], "whisper_gpu_device");
  EXPECT_EQ(keys.back(), "word_correction_threshold");
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  // The text itself lists bindings and their fields in byte order.
  EXPECT_NE(text.find(R"("bindings":{"cancel":{"current_binding":"escape","default_binding":"escape",)"
                      R"("description":"Cancels the current recording.","id":"cancel","name":"Cancel"},"transcribe":)"),
            std::string::npos);
  // The closing quote and colon in the pattern keep it from matching the longer key
  // transcribe_with_post_process.
  EXPECT_NE(text.find(R"("transcribe":{"current_binding":"ctrl+space")"), std::string::npos);
  EXPECT_LT(text.find(R"("transcribe":{)"), text.find(R"("transcribe_with_post_process":{)"));
  EXPECT_NE(text.find(R"({"allow_base_url_edit":false,"base_url":"https://api.openai.com/v1","id":"openai",)"
                      R"("label":"OpenAI","models_endpoint":"/models","supports_structured_output":true})"),
            std::string::npos);
}

TEST(AppSettingsForms, CommandFormKeepsDeclarationOrderAndShortFloats) {
  AppSettings s;
  s.audio_feedback_volume = 0.7f;
  const std::string text = to_command_text(s);
  // With a start position of 0, rfind can match only at the very beginning, so a result of 0 means
  // "starts with".
  EXPECT_EQ(text.rfind(R"({"bindings":{"cancel":{"id":"cancel","name":"Cancel","description":)", 0), 0u);
  EXPECT_NE(text.find(R"("push_to_talk":true,"audio_feedback":false,"audio_feedback_volume":0.7,)"
                      R"("sound_theme":"marimba","start_hidden":false,)"),
            std::string::npos);
  EXPECT_NE(text.find(R"("word_correction_threshold":0.18,"history_limit":5,)"), std::string::npos);
  EXPECT_NE(text.find(R"({"id":"custom","label":"Custom","base_url":"http://localhost:11434/v1",)"
                      R"("allow_base_url_edit":true,"models_endpoint":"/models","supports_structured_output":false})"),
            std::string::npos);
  EXPECT_NE(text.find(R"("post_process_selected_prompt_id":null,)"), std::string::npos);
  EXPECT_NE(text.find(R"("whisper_gpu_device":-1,"ort_gpu_device":-1,"extra_recording_buffer_ms":0})"),
            std::string::npos);
  // Descriptions earlier in the text contain spaces of their own, so the check for compact output
  // starts at the last key.
  EXPECT_EQ(text.find(' ', text.find("extra_recording_buffer_ms")), std::string::npos);

  // The same volume is stored as the 64-bit value of the 32-bit number.
  EXPECT_NE(to_value(s).dump().find(R"("audio_feedback_volume":0.699999988079071,)"), std::string::npos);
  // 0.5 is exact in binary, so widening it from 32 to 64 bits adds no digits and both forms agree,
  // unlike 0.7.
  s.audio_feedback_volume = 0.5f;
  EXPECT_NE(to_command_text(s).find(R"("audio_feedback_volume":0.5,)"), std::string::npos);
  EXPECT_NE(to_value(s).dump().find(R"("audio_feedback_volume":0.5,)"), std::string::npos);
  // A whole number keeps its ".0", so the field still reads as a floating-point value.
  s.audio_feedback_volume = 1.0f;
  EXPECT_NE(to_command_text(s).find(R"("audio_feedback_volume":1.0,)"), std::string::npos);
}

// The JSON library dumps NaN and infinity as null, and the reader refuses null for a float, so
// such a record could not be read back. Both writers therefore put the field's default in place of
// the bad number: 1.0 for the volume, 0.18 for the threshold.
TEST(AppSettingsForms, NonFiniteNumbersNeverBecomeNull) {
  AppSettings s;
  s.audio_feedback_volume = std::nanf("");
  s.word_correction_threshold = INFINITY;
  EXPECT_FALSE(validate(s));
  // Both fields are bad at this point and validate reports the volume first; the threshold's
  // message appears only once the volume is finite again.
  EXPECT_EQ(validate(s).error(), "audio_feedback_volume must be a finite number");
  for (const std::string& text : {to_value(s).dump(), to_command_text(s)}) {
    EXPECT_NE(text.find(R"("audio_feedback_volume":1.0,)"), std::string::npos) << text;
    // No comma follows 0.18 in the pattern because this key comes last in the sorted form, where a
    // brace follows, but not in the command form.
    EXPECT_NE(text.find(R"("word_correction_threshold":0.18)"), std::string::npos);
  }
  s.audio_feedback_volume = 1.0f;
  EXPECT_EQ(validate(s).error(), "word_correction_threshold must be a finite number");
}

// The diagnostic text follows the style of Rust's Debug output, with Some(...), None and CamelCase
// enum names. API key values are replaced while the provider name stays, so the text still shows
// which providers have an entry.
TEST(AppSettingsForms, DiagnosticTextRedactsKeys) {
  AppSettings s;
  s.post_process_api_keys["openai"] = "sk-live-123";
  // The quotes inside the name check that strings are escaped in the output.
  s.selected_microphone = "Mic \"A\"";
  const std::string text = debug_string(s);
  EXPECT_EQ(text.find("sk-live-123"), std::string::npos);
  EXPECT_EQ(text.rfind(R"(AppSettings { bindings: {"cancel": ShortcutBinding { id: "cancel", name: "Cancel", )", 0),
            0u);
  EXPECT_NE(text.find(R"("openai": "[REDACTED]")"), std::string::npos);
  EXPECT_NE(text.find(R"(audio_feedback_volume: 1.0, sound_theme: Marimba,)"), std::string::npos);
  EXPECT_NE(text.find(R"(selected_microphone: Some("Mic \"A\""), clamshell_microphone: None,)"), std::string::npos);
  EXPECT_NE(text.find(R"(recording_retention_period: PreserveLimit, paste_method: CtrlV,)"), std::string::npos);
  EXPECT_NE(text.find("models_endpoint: Some(\"/models\")"), std::string::npos);
  EXPECT_NE(text.find("custom_words: [], "), std::string::npos);
  EXPECT_TRUE(text.ends_with(", extra_recording_buffer_ms: 0 }")) << text;
}

}  // namespace
}  // namespace velmar::settings
