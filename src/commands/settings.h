#pragma once
// The setting commands: each reads the settings record, changes one part of it and writes it back whole
// through the settings lock; the two getters hand a whole record to the pages. Effects on parts above the
// command layer (file log level, tray) go through the SettingEffects the application registers. A setter
// without a store answers "The settings store is not available"; an absent effect or event bus is skipped.
#include "base/event_emitter.h"
#include "commands/command_context.h"
#include "commands/setting_services.h"
#include "managers/transcription/transcription_manager.h"
#include "shellkit/autostart.h"

#include <memory>

namespace velmar::commands {

// Plain setters: one argument, one field.
Answer change_ptt_setting(CommandContext&, const Args&, OptionalStore);
Answer change_audio_feedback_setting(CommandContext&, const Args&, OptionalStore);
Answer change_audio_feedback_volume_setting(CommandContext&, const Args&, OptionalStore);
Answer change_translate_to_english_setting(CommandContext&, const Args&, OptionalStore);
Answer change_word_correction_threshold_setting(CommandContext&, const Args&, OptionalStore);
Answer change_extra_recording_buffer_setting(CommandContext&, const Args&, OptionalStore);
Answer change_paste_delay_ms_setting(CommandContext&, const Args&, OptionalStore);
Answer change_auto_submit_setting(CommandContext&, const Args&, OptionalStore);
Answer change_experimental_enabled_setting(CommandContext&, const Args&, OptionalStore);
Answer change_mute_while_recording_setting(CommandContext&, const Args&, OptionalStore);
Answer change_append_trailing_space_setting(CommandContext&, const Args&, OptionalStore);
Answer change_lazy_stream_close_setting(CommandContext&, const Args&, OptionalStore);
Answer change_ui_theme_setting(CommandContext&, const Args&, OptionalStore);
Answer set_model_unload_timeout(CommandContext&, const Args&, OptionalStore);

// Setters with an effect beyond the store.
Answer change_show_tray_icon_setting(CommandContext&, const Args&, OptionalStore, OptionalEffects);
Answer change_whisper_accelerator_setting(CommandContext&, const Args&, OptionalStore,
                                          std::shared_ptr<transcription::TranscriptionManager>);
Answer change_ort_accelerator_setting(CommandContext&, const Args&, OptionalStore,
                                      std::shared_ptr<transcription::TranscriptionManager>);
Answer change_whisper_gpu_device(CommandContext&, const Args&, OptionalStore,
                                 std::shared_ptr<transcription::TranscriptionManager>);
Answer change_ort_gpu_device(CommandContext&, const Args&, OptionalStore,
                             std::shared_ptr<transcription::TranscriptionManager>);
Answer set_log_level(CommandContext&, const Args&, OptionalStore, OptionalEffects);

// The stored record (completed and stored back by the read) and the defaults (no store involved).
Answer get_app_settings(CommandContext&, const Args&, OptionalStore);
Answer get_default_settings(CommandContext&, const Args&);

// Flags announced with "settings-changed" {"setting", "value"} to every window.
Answer change_autostart_setting(CommandContext&, const Args&, OptionalStore, std::shared_ptr<base::EventEmitter>,
                                std::shared_ptr<shellkit::AutoLaunch>);
Answer change_update_checks_setting(CommandContext&, const Args&, OptionalStore, std::shared_ptr<base::EventEmitter>);
Answer change_debug_mode_setting(CommandContext&, const Args&, OptionalStore, std::shared_ptr<base::EventEmitter>);
Answer change_start_hidden_setting(CommandContext&, const Args&, OptionalStore, std::shared_ptr<base::EventEmitter>);

// Choices given as text: an unknown text stores the choice's default after a warning.
Answer change_sound_theme_setting(CommandContext&, const Args&, OptionalStore);
Answer change_typing_tool_setting(CommandContext&, const Args&, OptionalStore);
Answer change_paste_method_setting(CommandContext&, const Args&, OptionalStore);
Answer change_auto_submit_key_setting(CommandContext&, const Args&, OptionalStore);
Answer change_clipboard_handling_setting(CommandContext&, const Args&, OptionalStore);
Answer change_overlay_position_setting(CommandContext&, const Args&, OptionalStore, OptionalEffects);

// Texts and lists stored as given.
Answer change_selected_language_setting(CommandContext&, const Args&, OptionalStore);
Answer change_app_language_setting(CommandContext&, const Args&, OptionalStore, OptionalEffects);
Answer change_external_script_path_setting(CommandContext&, const Args&, OptionalStore);
Answer update_custom_words(CommandContext&, const Args&, OptionalStore);

// Post-processing: on/off, provider, per-provider model, API key and base URL, the prompts.
Answer change_post_process_enabled_setting(CommandContext&, const Args&, OptionalStore, OptionalEffects);
Answer set_post_process_provider(CommandContext&, const Args&, OptionalStore);
Answer change_post_process_model_setting(CommandContext&, const Args&, OptionalStore);
Answer change_post_process_api_key_setting(CommandContext&, const Args&, OptionalStore);
Answer change_post_process_base_url_setting(CommandContext&, const Args&, OptionalStore);
Answer add_post_process_prompt(CommandContext&, const Args&, OptionalStore);
Answer update_post_process_prompt(CommandContext&, const Args&, OptionalStore);
Answer delete_post_process_prompt(CommandContext&, const Args&, OptionalStore);
Answer set_post_process_selected_prompt(CommandContext&, const Args&, OptionalStore);

}  // namespace velmar::commands
