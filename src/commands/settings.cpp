// The setters of single settings, the accelerator choices, the log level and the two record getters.
#include "commands/settings.h"

#include "managers/transcription/accelerators.h"
#include "managers/transcription/transcription_manager.h"

#include "commands/settings_change.h"
#include "settings/settings_access.h"
#include "base/log.h"

namespace velmar::commands {
namespace {

using settings::AppSettings;
using settings_change::change;

// A setter of one field from one argument, read with `read` (an Args accessor).
template <typename Field, typename Read>
Answer set_field(const OptionalStore& store, Field AppSettings::*field, Read read) {
  // The argument is read only when `change` runs this callback. The cast brings the accessor's
  // type to the field's, so one helper serves flags, numbers and enumerations.
  return change(store, [&](AppSettings& s) { s.*field = static_cast<Field>(read()); });
}

// The flag commands all name their argument "enabled", so the member pointer alone decides which
// setting changes.
Answer set_flag(const OptionalStore& store, const Args& args, bool AppSettings::*field) {
  return set_field(store, field, [&] { return args.boolean("enabled"); });
}

// The dispatcher has decoded the argument to the enumeration's stored text.
template <settings::SettingsEnum E>
Answer set_choice(const OptionalStore& store, const Args& args, const char* key, E AppSettings::*field) {
  // Parsed before `change` is entered: an unknown text answers with the parser's error and nothing
  // is written. The callback below then only copies a value known to exist.
  auto value = settings::variant_from_text<E>(args.string(key));
  if (!value) return base::err(value.error());
  return set_field(store, field, [&] { return value.value(); });
}

}  // namespace

// The commands in this group differ only in the member pointer. It must point to a bool, so naming
// a field of another type does not compile. This one writes `push_to_talk`; the others write the
// field they are named after.
Answer change_ptt_setting(CommandContext&, const Args& args, OptionalStore store) {
  return set_flag(store, args, &AppSettings::push_to_talk);
}
Answer change_audio_feedback_setting(CommandContext&, const Args& args, OptionalStore store) {
  return set_flag(store, args, &AppSettings::audio_feedback);
}
Answer change_translate_to_english_setting(CommandContext&, const Args& args, OptionalStore store) {
  return set_flag(store, args, &AppSettings::translate_to_english);
}
Answer change_auto_submit_setting(CommandContext&, const Args& args, OptionalStore store) {
  return set_flag(store, args, &AppSettings::auto_submit);
}
Answer change_experimental_enabled_setting(CommandContext&, const Args& args, OptionalStore store) {
  return set_flag(store, args, &AppSettings::experimental_enabled);
}
Answer change_mute_while_recording_setting(CommandContext&, const Args& args, OptionalStore store) {
  return set_flag(store, args, &AppSettings::mute_while_recording);
}
Answer change_append_trailing_space_setting(CommandContext&, const Args& args, OptionalStore store) {
  return set_flag(store, args, &AppSettings::append_trailing_space);
}
Answer change_lazy_stream_close_setting(CommandContext&, const Args& args, OptionalStore store) {
  return set_flag(store, args, &AppSettings::lazy_stream_close);
}

// The numeric settings call set_field directly, because their argument names and accessors differ
// from one to the next.
Answer change_audio_feedback_volume_setting(CommandContext&, const Args& args, OptionalStore store) {
  return set_field(store, &AppSettings::audio_feedback_volume, [&] { return args.number("volume"); });
}
Answer change_word_correction_threshold_setting(CommandContext&, const Args& args, OptionalStore store) {
  return set_field(store, &AppSettings::word_correction_threshold, [&] { return args.number("threshold"); });
}
// This setting and the paste delay both read an argument called "ms" and store it without scaling:
// 150 from the page becomes 150 in `extra_recording_buffer_ms`.
Answer change_extra_recording_buffer_setting(CommandContext&, const Args& args, OptionalStore store) {
  return set_field(store, &AppSettings::extra_recording_buffer_ms, [&] { return args.uint64("ms"); });
}
Answer change_paste_delay_ms_setting(CommandContext&, const Args& args, OptionalStore store) {
  return set_field(store, &AppSettings::paste_delay_ms, [&] { return args.uint64("ms"); });
}

// The enumeration is deduced from the member pointer, so the field's own type decides which texts
// are accepted and no list of themes is needed here.
Answer change_ui_theme_setting(CommandContext&, const Args& args, OptionalStore store) {
  return set_choice(store, args, "theme", &AppSettings::ui_theme);
}

// The stored value matters again in set_active_model, which skips loading the chosen model when it
// is Immediately.
Answer set_model_unload_timeout(CommandContext&, const Args& args, OptionalStore store) {
  return set_choice(store, args, "timeout", &AppSettings::model_unload_timeout);
}

Answer change_show_tray_icon_setting(CommandContext&, const Args& args, OptionalStore store,
                                     OptionalEffects registered) {
  // Read once up front, because both the store and the tray need the same value.
  const bool visible = args.boolean("enabled");
  auto stored = set_field(store, &AppSettings::show_tray_icon, [&] { return visible; });
  // A failed write ends the command here, so the icon does not change to a state that was never
  // stored.
  if (!stored) return stored;
  // The icon follows even when the same value was stored again.
  if (const auto& effects = settings_change::effects(registered); effects.set_tray_visibility)
    effects.set_tray_visibility(visible);
  return stored;
}

namespace {

// The speech library takes the stored choice at its next model load, so a loaded model (of either engine)
// is unloaded and the next use loads it with the new choice.
Answer apply_accelerators(const OptionalStore& store,
                          const std::shared_ptr<transcription::TranscriptionManager>& manager, Answer stored) {
  // `stored` is the setter's answer. It was evaluated as an argument before this function began,
  // so the new choice is already in the store. After a failed setter the old choice still holds,
  // and a loaded model is left alone.
  if (!stored) return stored;
  // Hands over the whole record, read afresh, so the same call serves both accelerator choices and
  // both device numbers. It comes before the unload so that a load following at once finds the new
  // choice.
  if (store) transcription::apply_accelerator_settings(settings::get_settings(*store));
  // The manager may be absent, or have nothing loaded; then there is nothing to unload and the
  // setter's answer stands.
  if (manager && manager->is_model_loaded()) {
    // A failed unload is only logged: the setting has been stored, so the command still reports
    // success.
    if (auto unloaded = manager->unload_model(); !unloaded)
      base::log::get("velmar_lib::commands::settings")
          ->warn("Failed to unload model after accelerator change: {}", unloaded.error());
  }
  return stored;
}

}  // namespace

Answer change_whisper_accelerator_setting(CommandContext&, const Args& args, OptionalStore store,
                                          std::shared_ptr<transcription::TranscriptionManager> manager) {
  // An accelerator text that does not parse comes back from set_choice as an error, and
  // apply_accelerators returns it without touching the loaded model.
  return apply_accelerators(store, manager, set_choice(store, args, "accelerator", &AppSettings::whisper_accelerator));
}
Answer change_ort_accelerator_setting(CommandContext&, const Args& args, OptionalStore store,
                                      std::shared_ptr<transcription::TranscriptionManager> manager) {
  return apply_accelerators(store, manager, set_choice(store, args, "accelerator", &AppSettings::ort_accelerator));
}
// The device is a plain signed number rather than a choice, so it goes through set_field. The
// unload that follows is the same as for a changed accelerator.
Answer change_whisper_gpu_device(CommandContext&, const Args& args, OptionalStore store,
                                 std::shared_ptr<transcription::TranscriptionManager> manager) {
  return apply_accelerators(store, manager,
                            set_field(store, &AppSettings::whisper_gpu_device, [&] { return args.int64("device"); }));
}
Answer change_ort_gpu_device(CommandContext&, const Args& args, OptionalStore store,
                             std::shared_ptr<transcription::TranscriptionManager> manager) {
  return apply_accelerators(store, manager,
                            set_field(store, &AppSettings::ort_gpu_device, [&] { return args.int64("device"); }));
}

Answer set_log_level(CommandContext&, const Args& args, OptionalStore store, OptionalEffects registered) {
  auto level = settings::variant_from_text<settings::LogLevel>(args.string("level"));
  // An unknown level returns before the log file or the store is touched.
  if (!level) return base::err(level.error());
  // The file takes the new level before the setting is stored.
  if (const auto& effects = settings_change::effects(registered); effects.set_file_log_level)
    effects.set_file_log_level(static_cast<std::uint8_t>(settings::file_log_level(level.value())));
  // Uses set_field and not set_choice because the text has already been parsed for the log file.
  return set_field(store, &AppSettings::log_level, [&] { return level.value(); });
}

Answer get_app_settings(CommandContext&, const Args&, OptionalStore store) {
  if (!store) return base::err(settings_change::kNoStore);
  // Both getters use the same conversion, so the stored record and the defaults reach the pages in
  // the same form.
  return settings::to_command_value(settings::get_settings(*store));
}

Answer get_default_settings(CommandContext&, const Args&) {
  return settings::to_command_value(settings::get_default_settings());
}

}  // namespace velmar::commands
