#include "commands/audio.h"

#include "base/data_dir.h"
#include "commands/app_control.h"
#include "commands/settings_change.h"
#include "platform/consent_source.h"
#include "settings/settings_access.h"
#include "settings/settings_store.h"

#include <filesystem>

namespace velmar::commands {
namespace {

using base::err;
using Json = nlohmann::ordered_json;

constexpr const char* kDefaultDevice = "default";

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
  std::error_code ec;
  auto status = std::filesystem::symlink_status(file.value(), ec);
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
  // The recording manager switches its stream here once it exists; until then the setting is all there is.
  bool always_on = args.boolean("always_on");
  return settings_change::change(ctx, [&](settings::AppSettings& s) { s.always_on_microphone = always_on; });
}

Answer set_selected_microphone(CommandContext& ctx, const Args& args) {
  // An open microphone stream would be reopened on the new device; none exists without the recorder.
  auto name = device_setting(args.string("device_name"));
  return settings_change::change(ctx, [&](settings::AppSettings& s) { s.selected_microphone = name; });
}

Answer get_selected_microphone(CommandContext& ctx, const Args&) {
  return stored_device(ctx, &settings::AppSettings::selected_microphone);
}

Answer set_selected_output_device(CommandContext& ctx, const Args& args) {
  // The feedback output follows the choice once it exists; the setting is what is kept meanwhile.
  auto name = device_setting(args.string("device_name"));
  return settings_change::change(ctx, [&](settings::AppSettings& s) { s.selected_output_device = name; });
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

}  // namespace velmar::commands
