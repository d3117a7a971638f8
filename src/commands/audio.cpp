/*
 * Serves the page's calls about microphones, output devices, custom sounds and recording. The
 * setters follow one order: translate the argument, store it through settings_change::change, and
 * then, where a manager or effect takes part, tell it about the change. The getters read the store
 * afresh on each call and turn an unset device back into "default". Services arrive as pointers
 * that may be null, and each command decides whether that is an error or a plain answer.
 */
#include "commands/audio.h"

#include "audio_toolkit/input_devices.h"
#include "base/data_dir.h"
#include "commands/app_control.h"
#include "commands/settings_change.h"
#include "managers/audio/audio_recording_manager.h"
#include "platform/audio_host.h"
#include "platform/consent_source.h"
#include "platform/privacy_page.h"
#include "settings/settings_access.h"
#include "settings/settings_store.h"

#include <filesystem>

namespace velmar::commands {
namespace {

using base::err;
using Json = nlohmann::ordered_json;

// Used in both directions: device_setting turns it into unset, and stored_device puts it back. The
// two must agree, or a page would not recognise its own choice.
constexpr const char* kDefaultDevice = "default";
constexpr const char* kNoRecordingManager = "The recording manager is not available";

// "default" stands for the system's device and is stored as unset.
std::optional<std::string> device_setting(const std::string& name) {
  if (name == kDefaultDevice) return std::nullopt;
  return name;
}

// The member pointer selects which device setting to read, so the three device getters share the
// null check and the "default" fallback.
Answer stored_device(const OptionalStore& store, std::optional<std::string> settings::AppSettings::*field) {
  if (!store) return err(settings_change::kNoStore);
  auto value = settings::get_settings(*store).*field;
  return Json(value.value_or(kDefaultDevice));
}

bool custom_sound_exists(const std::shared_ptr<PathEnvironment>& paths, const std::string& kind) {
  // Without registered paths the answer is false; there is no fallback to the environment's own
  // paths here.
  if (!paths) return false;
  auto file = resolve_app_data_path(*paths, "custom_" + kind + ".wav");
  if (!file) return false;
  // Links are followed: a link whose target is gone is no sound to play.
  std::error_code ec;
  // The error_code form keeps a failed lookup from throwing; a file that cannot be examined counts
  // as absent.
  auto status = std::filesystem::status(file.value(), ec);
  return !ec && std::filesystem::exists(status);
}

}  // namespace

Answer get_available_typing_tools(CommandContext&, const Args&) { return Json::array({"auto"}); }

Answer sync_window_chrome_command(CommandContext&, const Args& args, std::shared_ptr<AppControl> control) {
  if (!control || !control->sync_window_chrome) return err("Main window not found");
  auto synced = control->sync_window_chrome(args.string("surface"));
  if (!synced) return err(synced.error());
  return ok_null();
}

Answer get_microphone_mode(CommandContext&, const Args&, OptionalStore store) {
  if (!store) return err(settings_change::kNoStore);
  return Json(settings::get_settings(*store).always_on_microphone);
}

Answer get_windows_microphone_permission_status(CommandContext&, const Args&,
                                                std::shared_ptr<platform::ConsentSource> source) {
  // One slot for each consent location. The answer below reads slots 0, 1 and 2 by position, so
  // kLocations must be at least 3 and the source's order must match those names.
  platform::PermissionAccess access[platform::ConsentSource::kLocations];
  bool any_denied = false, any_unknown = false;
  for (int i = 0; i < platform::ConsentSource::kLocations; ++i) {
    // With no source, each location is judged from an absent value instead of failing the command.
    access[i] = platform::read_microphone_consent(source ? source->read(i) : std::nullopt);
    any_denied |= access[i] == platform::PermissionAccess::denied;
    any_unknown |= access[i] == platform::PermissionAccess::unknown;
  }
  // Denied outranks unknown, and unknown outranks allowed: allowed, unknown, denied gives denied,
  // while allowed, unknown, allowed gives unknown. Access is reported as allowed only when every
  // location says so.
  auto overall = any_denied    ? platform::PermissionAccess::denied
                 : any_unknown ? platform::PermissionAccess::unknown
                               : platform::PermissionAccess::allowed;
  Json status;
  status["supported"] = true;
  status["overall_access"] = platform::to_text(overall);
  status["device_access"] = platform::to_text(access[0]);
  status["app_access"] = platform::to_text(access[1]);
  status["desktop_app_access"] = platform::to_text(access[2]);
  return status;
}

Answer update_microphone_mode(CommandContext&, const Args& args, OptionalStore store,
                              std::shared_ptr<audio::AudioRecordingManager> manager) {
  bool always_on = args.boolean("always_on");
  auto stored = settings_change::change(store, [&](settings::AppSettings& s) { s.always_on_microphone = always_on; });
  // A failed store returns before the manager is touched, so the microphone does not switch to a
  // mode that was never saved.
  if (!stored) return stored;
  // The setting stays stored when the switch fails: it applies at the next start.
  if (manager) {
    // The argument is the setting inverted: always_on true calls update_mode(false).
    if (auto switched = manager->update_mode(!always_on); !switched)
      return err("Failed to update microphone mode: " + switched.error());
  }
  return ok_null();
}

Answer set_selected_microphone(CommandContext&, const Args& args, OptionalStore store,
                               std::shared_ptr<audio::AudioRecordingManager> manager) {
  auto name = device_setting(args.string("device_name"));
  // An empty optional here means the system's device, so choosing "default" clears the setting
  // rather than saving the word.
  auto stored = settings_change::change(store, [&](settings::AppSettings& s) { s.selected_microphone = name; });
  if (!stored) return stored;
  if (manager) {
    // The call carries no device name and comes only after the store has accepted the choice. As
    // with the mode, a failed switch is reported but the stored choice is not rolled back.
    if (auto switched = manager->update_selected_device(); !switched)
      return err("Failed to update selected device: " + switched.error());
  }
  return ok_null();
}

Answer get_selected_microphone(CommandContext&, const Args&, OptionalStore store) {
  return stored_device(store, &settings::AppSettings::selected_microphone);
}

Answer set_selected_output_device(CommandContext&, const Args& args, OptionalStore store, OptionalEffects registered) {
  auto name = device_setting(args.string("device_name"));
  auto stored = settings_change::change(store, [&](settings::AppSettings& s) { s.selected_output_device = name; });
  if (!stored) return stored;
  // The device opens now rather than at the next sound; a failure shows only in the log.
  if (const auto& effects = settings_change::effects(registered); effects.prewarm_feedback_output)
    effects.prewarm_feedback_output(name);
  return stored;
}

Answer get_selected_output_device(CommandContext&, const Args&, OptionalStore store) {
  return stored_device(store, &settings::AppSettings::selected_output_device);
}

Answer check_custom_sounds(CommandContext&, const Args&, std::shared_ptr<PathEnvironment> paths) {
  Json sounds;
  sounds["start"] = custom_sound_exists(paths, "start");
  sounds["stop"] = custom_sound_exists(paths, "stop");
  return sounds;
}

Answer set_clamshell_microphone(CommandContext&, const Args& args, OptionalStore store) {
  auto name = device_setting(args.string("device_name"));
  // This choice is only stored; neither the recording manager nor an effect is told.
  return settings_change::change(store, [&](settings::AppSettings& s) { s.clamshell_microphone = name; });
}

Answer get_clamshell_microphone(CommandContext&, const Args&, OptionalStore store) {
  return stored_device(store, &settings::AppSettings::clamshell_microphone);
}

Answer open_microphone_privacy_settings(CommandContext&, const Args&) {
  if (auto opened = platform::open_microphone_privacy_page(); !opened)
    return err("Failed to open the microphone privacy settings: " + opened.error());
  return ok_null();
}

Answer get_available_microphones(CommandContext&, const Args&, std::shared_ptr<platform::AudioHost> host) {
  // A missing sound system is an error, not an empty list, so the page can tell it from a machine
  // with no microphones.
  if (!host) return err("Failed to list audio devices: no sound system");
  auto entries = audio_toolkit::list_input_devices(*host);
  if (!entries) return err("Failed to list audio devices: " + entries.error());
  Json list = Json::array();
  // The system default comes first and is added whatever was found: with no devices the list still
  // has one entry. It carries the same word that device_setting stores as unset.
  list.push_back(audio_toolkit::to_json({kDefaultDevice, "Default", true}));
  for (const auto& entry : entries.value())
    list.push_back(audio_toolkit::to_json(audio_toolkit::audio_device_from_record(entry)));
  return list;
}

// The application registers the manager before any page call; these three still answer without it.
Answer is_recording(CommandContext&, const Args&, std::shared_ptr<audio::AudioRecordingManager> manager) {
  // The null test comes first, so without a manager the answer is false.
  return Json(manager && manager->is_recording());
}

Answer start_mic_level_monitor(CommandContext&, const Args&, std::shared_ptr<audio::AudioRecordingManager> manager) {
  // Starting needs the manager and says so when it is absent; stopping without one answers null,
  // since there is no monitor to stop.
  if (!manager) return err(kNoRecordingManager);
  if (auto started = manager->start_mic_level_monitor(); !started) return err(started.error());
  return ok_null();
}

Answer stop_mic_level_monitor(CommandContext&, const Args&, std::shared_ptr<audio::AudioRecordingManager> manager) {
  if (manager) manager->stop_mic_level_monitor();
  return ok_null();
}

}  // namespace velmar::commands
