#pragma once
// AppSettings: the one record of every user setting. A plain value: readers get their own copy from the
// store, writers hand the whole record back (settings_access.h). Default-constructed, it is the default record.
#include "settings/enums.h"
#include "settings/post_process_defaults.h"
#include "settings/records.h"
#include "base/result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmar::settings {

// "transcribe", "transcribe_with_post_process" and "cancel", each with current == default binding.
BindingsMap default_bindings();

struct AppSettings {
  BindingsMap bindings = default_bindings();
  bool push_to_talk = true;
  bool audio_feedback = false;
  float audio_feedback_volume = 1.0f;
  SoundTheme sound_theme = SoundTheme::Marimba;
  bool start_hidden = false;
  bool autostart_enabled = false;
  bool update_checks_enabled = true;
  std::string selected_model;
  bool always_on_microphone = false;
  std::optional<std::string> selected_microphone;
  std::optional<std::string> clamshell_microphone;
  std::optional<std::string> selected_output_device;
  bool translate_to_english = false;
  std::string selected_language = "ru";
  OverlayPosition overlay_position = OverlayPosition::Bottom;
  bool debug_mode = false;
  LogLevel log_level = LogLevel::Debug;
  std::vector<std::string> custom_words;
  ModelUnloadTimeout model_unload_timeout = ModelUnloadTimeout::Min5;
  double word_correction_threshold = 0.18;
  std::uint64_t history_limit = 5;
  RecordingRetentionPeriod recording_retention_period = RecordingRetentionPeriod::PreserveLimit;
  PasteMethod paste_method = PasteMethod::CtrlV;
  ClipboardHandling clipboard_handling = ClipboardHandling::DontModify;
  bool auto_submit = false;
  AutoSubmitKey auto_submit_key = AutoSubmitKey::Enter;
  bool post_process_enabled = false;
  std::string post_process_provider_id = "openai";
  std::vector<PostProcessProvider> post_process_providers = default_post_process_providers();
  SecretMap post_process_api_keys = default_post_process_api_keys();
  TextMap post_process_models = default_post_process_models();
  std::vector<LLMPrompt> post_process_prompts = default_post_process_prompts();
  std::optional<std::string> post_process_selected_prompt_id;
  bool mute_while_recording = false;
  bool append_trailing_space = false;
  std::string app_language = "ru";
  UiTheme ui_theme = UiTheme::System;
  bool experimental_enabled = false;
  bool lazy_stream_close = false;
  KeyboardImplementation keyboard_implementation = KeyboardImplementation::NativeKeys;
  bool show_tray_icon = true;
  std::uint64_t paste_delay_ms = 60;
  TypingTool typing_tool = TypingTool::Auto;
  std::optional<std::string> external_script_path;
  std::optional<std::vector<std::string>> custom_filler_words;
  WhisperAcceleratorSetting whisper_accelerator = WhisperAcceleratorSetting::Auto;
  OrtAcceleratorSetting ort_accelerator = OrtAcceleratorSetting::Auto;
  std::int32_t whisper_gpu_device = -1;
  std::int32_t ort_gpu_device = -1;
  std::uint64_t extra_recording_buffer_ms = 0;

  bool operator==(const AppSettings&) const = default;

  // Reads the stored form (object by key, or array by position). Fails with one error text; never partial.
  // API keys are taken as stored: unprotecting them is the store's business.
  static base::Result<AppSettings> from_value(const nlohmann::json& value);
};

AppSettings get_default_settings();

// The stored form: every field, object keys in ascending byte order at every level, the 32-bit volume as the
// 64-bit value of the same number. API keys are written as held; the store protects them.
nlohmann::json to_value(const AppSettings& settings);

// The command-result form: fields in declaration order, the 32-bit volume as its shortest text (0.7).
nlohmann::ordered_json to_command_value(const AppSettings& settings);
std::string to_command_text(const AppSettings& settings);

// `AppSettings { bindings: {...}, push_to_talk: true, ... }` with the API keys redacted.
std::string debug_string(const AppSettings& settings);

// Refuses a record whose floats are not finite: such a number has no JSON form and must not reach the store.
base::Status validate(const AppSettings& settings);

}  // namespace velmar::settings
