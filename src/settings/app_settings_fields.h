/*
 * Feeds an AppSettings record, one field at a time, to a callable supplied by the caller. Each
 * call passes the field's stored key and the member itself, so one walk can serve code that reads
 * the members or, for a non-const record, changes them. Names and order match the reader's table
 * kFields, whose positions are the indexes of the array form, so the two lists have to change
 * together.
 */
#pragma once
// The one list of AppSettings fields in declaration order, for the writers and the diagnostic text.
#include "settings/app_settings.h"

namespace velmar::settings::detail {

// S deduces as const or non-const AppSettings, and the members handed on take the same constness.
// The field types differ, so v has to be callable with every one of them, for example a generic
// lambda taking (const char*, auto&). It is called 51 times as the same object and not forwarded,
// so state it gathers carries over from one field to the next.
template <typename S, typename V>
void visit_fields(S& s, V&& v) {
  v("bindings", s.bindings);
  v("push_to_talk", s.push_to_talk);
  v("audio_feedback", s.audio_feedback);
  v("audio_feedback_volume", s.audio_feedback_volume);
  v("sound_theme", s.sound_theme);
  v("start_hidden", s.start_hidden);
  v("autostart_enabled", s.autostart_enabled);
  v("update_checks_enabled", s.update_checks_enabled);
  v("selected_model", s.selected_model);
  v("always_on_microphone", s.always_on_microphone);
  v("selected_microphone", s.selected_microphone);
  v("clamshell_microphone", s.clamshell_microphone);
  v("selected_output_device", s.selected_output_device);
  v("translate_to_english", s.translate_to_english);
  v("selected_language", s.selected_language);
  v("overlay_position", s.overlay_position);
  v("debug_mode", s.debug_mode);
  v("log_level", s.log_level);
  v("custom_words", s.custom_words);
  v("model_unload_timeout", s.model_unload_timeout);
  v("word_correction_threshold", s.word_correction_threshold);
  v("history_limit", s.history_limit);
  v("recording_retention_period", s.recording_retention_period);
  v("paste_method", s.paste_method);
  v("clipboard_handling", s.clipboard_handling);
  v("auto_submit", s.auto_submit);
  v("auto_submit_key", s.auto_submit_key);
  v("post_process_enabled", s.post_process_enabled);
  v("post_process_provider_id", s.post_process_provider_id);
  v("post_process_providers", s.post_process_providers);
  v("post_process_api_keys", s.post_process_api_keys);
  v("post_process_models", s.post_process_models);
  v("post_process_prompts", s.post_process_prompts);
  v("post_process_selected_prompt_id", s.post_process_selected_prompt_id);
  v("mute_while_recording", s.mute_while_recording);
  v("append_trailing_space", s.append_trailing_space);
  v("app_language", s.app_language);
  v("ui_theme", s.ui_theme);
  v("experimental_enabled", s.experimental_enabled);
  v("lazy_stream_close", s.lazy_stream_close);
  v("keyboard_implementation", s.keyboard_implementation);
  v("show_tray_icon", s.show_tray_icon);
  v("paste_delay_ms", s.paste_delay_ms);
  v("typing_tool", s.typing_tool);
  v("external_script_path", s.external_script_path);
  v("custom_filler_words", s.custom_filler_words);
  v("whisper_accelerator", s.whisper_accelerator);
  v("ort_accelerator", s.ort_accelerator);
  v("whisper_gpu_device", s.whisper_gpu_device);
  v("ort_gpu_device", s.ort_gpu_device);
  v("extra_recording_buffer_ms", s.extra_recording_buffer_ms);
}

}  // namespace velmar::settings::detail
