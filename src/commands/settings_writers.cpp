// The settings writers of the pages' plain choices: announced flags, choices given as text, languages,
// the external script and the custom words.
#include "commands/settings.h"

#include "commands/settings_change.h"
#include "shellkit/autostart.h"
#include "base/event_emitter.h"

namespace velmar::commands {
namespace {

using settings::AppSettings;
using settings_change::change;

// Stores the flag, runs `effect` with it, then tells every window.
Answer announced_flag(const OptionalStore& store, const std::shared_ptr<base::EventEmitter>& events, const Args& args,
                      const char* name, bool AppSettings::*field, const std::function<void(bool)>& effect = nullptr) {
  const bool value = args.boolean("enabled");
  auto stored = change(store, [&](AppSettings& s) { s.*field = value; });
  // A failed write returns before the effect and the event, so neither the system nor the windows
  // follow a value that was not stored.
  if (!stored) return stored;
  // An omitted effect is an empty function, which tests false. Otherwise it runs on the calling
  // thread, after the change has returned, and the event waits for it.
  if (effect) effect(value);
  // The event bus may be absent; the flag is still stored and the answer is still a success. For
  // the debug flag switched on, the payload is `{"setting": "debug_mode", "value": true}`.
  if (events) {
    events->emit("settings-changed", nlohmann::ordered_json{{"setting", name}, {"value", value}});
  }
  return stored;
}

// A choice given as text: an exact stored text selects it, any other text the default, after `warning`
// (which names the default) was logged with the text.
template <settings::SettingsEnum E>
Answer text_choice(const OptionalStore& store, const Args& args, const char* key, E AppSettings::*field,
                   const char* warning) {
  const std::string text = args.string(key);
  auto value = settings::variant_from_text<E>(text);
  // The format string arrives as a parameter, so it cannot be checked at compile time and needs
  // `fmt::runtime`. Each warning passed in must have a single `{}` for the text.
  if (!value) settings_change::writer_log()->warn(fmt::runtime(warning), text);
  // An unknown text is not an error for the caller: the theme `foo` logs "Invalid sound theme
  // 'foo', defaulting to marimba" and the default is stored over the earlier choice. The stored
  // value comes from `default_value`, while the warning merely names it, so a new default means
  // changing both.
  const E chosen = value ? value.value() : settings::default_value<E>();
  return change(store, [&](AppSettings& s) { s.*field = chosen; });
}

}  // namespace

Answer change_autostart_setting(CommandContext&, const Args& args, OptionalStore store,
                                std::shared_ptr<base::EventEmitter> events,
                                std::shared_ptr<shellkit::AutoLaunch> autostart) {
  // Capturing `autostart` by reference is sound here because `announced_flag` calls the effect
  // before it returns and does not keep it.
  return announced_flag(store, events, args, "autostart_enabled", &AppSettings::autostart_enabled, [&](bool enabled) {
    // Without an autostart service the choice is still stored and announced; only the login entry
    // is left as it is.
    if (!autostart) return;
    // The page shows the stored choice; a login entry that cannot be switched is not its concern.
    (void)(enabled ? autostart->enable() : autostart->disable());
  });
}
Answer change_update_checks_setting(CommandContext&, const Args& args, OptionalStore store,
                                    std::shared_ptr<base::EventEmitter> events) {
  return announced_flag(store, events, args, "update_checks_enabled", &AppSettings::update_checks_enabled);
}
Answer change_debug_mode_setting(CommandContext&, const Args& args, OptionalStore store,
                                 std::shared_ptr<base::EventEmitter> events) {
  return announced_flag(store, events, args, "debug_mode", &AppSettings::debug_mode);
}
Answer change_start_hidden_setting(CommandContext&, const Args& args, OptionalStore store,
                                   std::shared_ptr<base::EventEmitter> events) {
  return announced_flag(store, events, args, "start_hidden", &AppSettings::start_hidden);
}

Answer change_sound_theme_setting(CommandContext&, const Args& args, OptionalStore store) {
  // The enum type is deduced from the member pointer, so the field alone decides which texts are
  // accepted and which default applies.
  return text_choice(store, args, "theme", &AppSettings::sound_theme,
                     "Invalid sound theme '{}', defaulting to marimba");
}
Answer change_typing_tool_setting(CommandContext&, const Args& args, OptionalStore store) {
  return text_choice(store, args, "tool", &AppSettings::typing_tool, "Invalid typing tool '{}', defaulting to auto");
}
Answer change_paste_method_setting(CommandContext&, const Args& args, OptionalStore store) {
  return text_choice(store, args, "method", &AppSettings::paste_method,
                     "Invalid paste method '{}', defaulting to ctrl_v");
}
Answer change_auto_submit_key_setting(CommandContext&, const Args& args, OptionalStore store) {
  return text_choice(store, args, "key", &AppSettings::auto_submit_key,
                     "Invalid auto submit key '{}', defaulting to enter");
}
Answer change_clipboard_handling_setting(CommandContext&, const Args& args, OptionalStore store) {
  return text_choice(store, args, "handling", &AppSettings::clipboard_handling,
                     "Invalid clipboard handling '{}', defaulting to dont_modify");
}
// The overlay window moves to its new place at once, also while it is shown.
Answer change_overlay_position_setting(CommandContext&, const Args& args, OptionalStore store,
                                       OptionalEffects registered) {
  auto stored = text_choice(store, args, "position", &AppSettings::overlay_position,
                            "Invalid overlay position '{}', defaulting to bottom");
  // The effect takes no position and relies on the stored one, so it must run after a successful
  // write; run earlier, it would place the overlay by the old setting.
  if (!stored) return stored;
  if (const auto& effects = settings_change::effects(registered); effects.update_overlay_position)
    effects.update_overlay_position();
  return stored;
}

Answer change_selected_language_setting(CommandContext&, const Args& args, OptionalStore store) {
  const std::string language = args.string("language");
  // The language is stored as given, with no fallback to a default as in the text choices.
  return change(store, [&](AppSettings& s) { s.selected_language = language; });
}

Answer change_app_language_setting(CommandContext&, const Args& args, OptionalStore store, OptionalEffects registered) {
  const std::string language = args.string("language");
  auto stored = change(store, [&](AppSettings& s) { s.app_language = language; });
  if (!stored) return stored;
  // The labels are rebuilt only after a successful write, so the tray does not switch to a
  // language that the settings do not hold. The effect gets the new language directly and needs no
  // second read of the record.
  if (const auto& effects = settings_change::effects(registered); effects.update_tray_menu)
    effects.update_tray_menu(language);
  return stored;
}

Answer change_external_script_path_setting(CommandContext&, const Args& args, OptionalStore store) {
  // An empty optional is stored like a path, so leaving the path out replaces an earlier one with
  // none.
  const auto path = args.optional<std::string>("path");
  return change(store, [&](AppSettings& s) { s.external_script_path = path; });
}

Answer update_custom_words(CommandContext&, const Args& args, OptionalStore store) {
  // The conversion throws when the value is not an array of strings. It happens before `change`,
  // so such input leaves the stored words untouched. The new list replaces the old one as a whole
  // and is not merged with it.
  const auto words = args.json("words").get<std::vector<std::string>>();
  return change(store, [&](AppSettings& s) { s.custom_words = words; });
}

}  // namespace velmar::commands
