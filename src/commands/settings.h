#pragma once
// The setting commands: each reads the settings record, changes one part of it and writes it back whole
// through the settings lock; the two getters hand a whole record to the pages. Effects on parts above the
// command layer (file log level, tray) go through the SettingEffects the application registers.
#include "commands/command_context.h"

namespace velmar::commands {

// Plain setters: one argument, one field.
Answer change_ptt_setting(CommandContext&, const Args&);
Answer change_audio_feedback_setting(CommandContext&, const Args&);
Answer change_audio_feedback_volume_setting(CommandContext&, const Args&);
Answer change_translate_to_english_setting(CommandContext&, const Args&);
Answer change_word_correction_threshold_setting(CommandContext&, const Args&);
Answer change_extra_recording_buffer_setting(CommandContext&, const Args&);
Answer change_paste_delay_ms_setting(CommandContext&, const Args&);
Answer change_auto_submit_setting(CommandContext&, const Args&);
Answer change_experimental_enabled_setting(CommandContext&, const Args&);
Answer change_mute_while_recording_setting(CommandContext&, const Args&);
Answer change_append_trailing_space_setting(CommandContext&, const Args&);
Answer change_lazy_stream_close_setting(CommandContext&, const Args&);
Answer change_ui_theme_setting(CommandContext&, const Args&);
Answer set_model_unload_timeout(CommandContext&, const Args&);

// Setters with an effect beyond the store.
Answer change_show_tray_icon_setting(CommandContext&, const Args&);
Answer change_whisper_accelerator_setting(CommandContext&, const Args&);
Answer change_ort_accelerator_setting(CommandContext&, const Args&);
Answer change_whisper_gpu_device(CommandContext&, const Args&);
Answer change_ort_gpu_device(CommandContext&, const Args&);
Answer set_log_level(CommandContext&, const Args&);

// The stored record (completed and stored back by the read) and the defaults (no store involved).
Answer get_app_settings(CommandContext&, const Args&);
Answer get_default_settings(CommandContext&, const Args&);

// Flags announced with "settings-changed" {"setting", "value"} to every window.
Answer change_autostart_setting(CommandContext&, const Args&);
Answer change_update_checks_setting(CommandContext&, const Args&);
Answer change_debug_mode_setting(CommandContext&, const Args&);
Answer change_start_hidden_setting(CommandContext&, const Args&);

// Choices given as text: an unknown text stores the choice's default after a warning.
Answer change_sound_theme_setting(CommandContext&, const Args&);
Answer change_typing_tool_setting(CommandContext&, const Args&);
Answer change_paste_method_setting(CommandContext&, const Args&);
Answer change_auto_submit_key_setting(CommandContext&, const Args&);
Answer change_clipboard_handling_setting(CommandContext&, const Args&);
Answer change_overlay_position_setting(CommandContext&, const Args&);

// Texts and lists stored as given.
Answer change_selected_language_setting(CommandContext&, const Args&);
Answer change_app_language_setting(CommandContext&, const Args&);
Answer change_external_script_path_setting(CommandContext&, const Args&);
Answer update_custom_words(CommandContext&, const Args&);

// Post-processing: on/off, provider, per-provider model, API key and base URL, the prompts.
Answer change_post_process_enabled_setting(CommandContext&, const Args&);
Answer set_post_process_provider(CommandContext&, const Args&);
Answer change_post_process_model_setting(CommandContext&, const Args&);
Answer change_post_process_api_key_setting(CommandContext&, const Args&);
Answer change_post_process_base_url_setting(CommandContext&, const Args&);
Answer add_post_process_prompt(CommandContext&, const Args&);
Answer update_post_process_prompt(CommandContext&, const Args&);
Answer delete_post_process_prompt(CommandContext&, const Args&);
Answer set_post_process_selected_prompt(CommandContext&, const Args&);

}  // namespace velmar::commands
