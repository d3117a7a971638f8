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

constexpr const char* kDefaultDevice = "default";
constexpr const char* kNoRecordingManager = "The recording manager is not available";

// "default" stands for the system's device and is stored as unset.
std::optional<std::string> device_setting(const std::string& name) {
  if (name == kDefaultDevice) return std::nullopt;
  return name;
}

Answer stored_device(CommandContext& ctx, std::optional<std::string> settings::AppSettings::*field) {
  auto store = ctx.state.try_get<settings::SettingsStore>();
  if (!store) return err(settings_change::kNoStore);
  auto value = settings::get_settings(*store).*field;
  return Json(value.value_or(kDefaultDevice));
}

bool custom_sound_exists(CommandContext& ctx, const std::string& kind) {
  auto paths = ctx.state.try_get<PathEnvironment>();
  if (!paths) return false;
  auto file = resolve_app_data_path(*paths, "custom_" + kind + ".wav");
  if (!file) return false;
  // Links are followed: a link whose target is gone is no sound to play.
  std::error_code ec;
  auto status = std::filesystem::status(file.value(), ec);
  return !ec && std::filesystem::exists(status);
}

}  // namespace

Answer get_available_typing_tools(CommandContext&, const Args&) { return Json::array({"auto"}); }

Answer sync_window_chrome_command(CommandContext& ctx, const Args& args) {
  auto control = ctx.state.try_get<AppControl>();
  if (!control || !control->sync_window_chrome) return err("Main window not found");
  auto synced = control->sync_window_chrome(args.string("surface"));
  if (!synced) return err(synced.error());
  return ok_null();
}

Answer get_microphone_mode(CommandContext& ctx, const Args&) {
  auto store = ctx.state.try_get<settings::SettingsStore>();
  if (!store) return err(settings_change::kNoStore);
  return Json(settings::get_settings(*store).always_on_microphone);
}

Answer get_windows_microphone_permission_status(CommandContext& ctx, const Args&) {
  auto source = ctx.state.try_get<platform::ConsentSource>();
  platform::PermissionAccess access[platform::ConsentSource::kLocations];
  bool any_denied = false, any_unknown = false;
  for (int i = 0; i < platform::ConsentSource::kLocations; ++i) {
    access[i] = platform::read_microphone_consent(source ? source->read(i) : std::nullopt);
    any_denied |= access[i] == platform::PermissionAccess::denied;
    any_unknown |= access[i] == platform::PermissionAccess::unknown;
  }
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

Answer update_microphone_mode(CommandContext& ctx, const Args& args) {
  bool always_on = args.boolean("always_on");
  auto stored = settings_change::change(ctx, [&](settings::AppSettings& s) { s.always_on_microphone = always_on; });
  if (!stored) return stored;
  // The setting stays stored when the switch fails: it applies at the next start.
  if (auto manager = ctx.state.try_get<audio::AudioRecordingManager>()) {
    if (auto switched = manager->update_mode(!always_on); !switched)
      return err("Failed to update microphone mode: " + switched.error());
  }
  return ok_null();
}

Answer set_selected_microphone(CommandContext& ctx, const Args& args) {
  auto name = device_setting(args.string("device_name"));
  auto stored = settings_change::change(ctx, [&](settings::AppSettings& s) { s.selected_microphone = name; });
  if (!stored) return stored;
  if (auto manager = ctx.state.try_get<audio::AudioRecordingManager>()) {
    if (auto switched = manager->update_selected_device(); !switched)
      return err("Failed to update selected device: " + switched.error());
  }
  return ok_null();
}

Answer get_selected_microphone(CommandContext& ctx, const Args&) {
  return stored_device(ctx, &settings::AppSettings::selected_microphone);
}

Answer set_selected_output_device(CommandContext& ctx, const Args& args) {
  auto name = device_setting(args.string("device_name"));
  auto stored = settings_change::change(ctx, [&](settings::AppSettings& s) { s.selected_output_device = name; });
  if (!stored) return stored;
  // The device opens now rather than at the next sound; a failure shows only in the log.
  if (const auto& effects = settings_change::effects(ctx); effects.prewarm_feedback_output)
    effects.prewarm_feedback_output(name);
  return stored;
}

Answer get_selected_output_device(CommandContext& ctx, const Args&) {
  return stored_device(ctx, &settings::AppSettings::selected_output_device);
}

Answer check_custom_sounds(CommandContext& ctx, const Args&) {
  Json sounds;
  sounds["start"] = custom_sound_exists(ctx, "start");
  sounds["stop"] = custom_sound_exists(ctx, "stop");
  return sounds;
}

Answer set_clamshell_microphone(CommandContext& ctx, const Args& args) {
  auto name = device_setting(args.string("device_name"));
  return settings_change::change(ctx, [&](settings::AppSettings& s) { s.clamshell_microphone = name; });
}

Answer get_clamshell_microphone(CommandContext& ctx, const Args&) {
  return stored_device(ctx, &settings::AppSettings::clamshell_microphone);
}

Answer open_microphone_privacy_settings(CommandContext&, const Args&) {
  if (auto opened = platform::open_microphone_privacy_page(); !opened)
    return err("Failed to open the microphone privacy settings: " + opened.error());
  return ok_null();
}

Answer get_available_microphones(CommandContext& ctx, const Args&) {
  auto host = ctx.state.try_get<platform::AudioHost>();
  if (!host) return err("Failed to list audio devices: no sound system");
  auto entries = audio_toolkit::list_input_devices(*host);
  if (!entries) return err("Failed to list audio devices: " + entries.error());
  Json list = Json::array();
  list.push_back(audio_toolkit::to_json({kDefaultDevice, "Default", true}));
  for (const auto& entry : entries.value())
    list.push_back(audio_toolkit::to_json(audio_toolkit::audio_device_from_record(entry)));
  return list;
}

// These three look the manager up through the application, which registers it before any page call.
Answer is_recording(CommandContext& ctx, const Args&) {
  auto manager = ctx.state.try_get<audio::AudioRecordingManager>();
  return Json(manager && manager->is_recording());
}

Answer start_mic_level_monitor(CommandContext& ctx, const Args&) {
  auto manager = ctx.state.try_get<audio::AudioRecordingManager>();
  if (!manager) return err(kNoRecordingManager);
  if (auto started = manager->start_mic_level_monitor(); !started) return err(started.error());
  return ok_null();
}

Answer stop_mic_level_monitor(CommandContext& ctx, const Args&) {
  if (auto manager = ctx.state.try_get<audio::AudioRecordingManager>()) manager->stop_mic_level_monitor();
  return ok_null();
}

}  // namespace velmar::commands
