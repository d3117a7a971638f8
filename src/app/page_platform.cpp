/*
 * Sets up what the pages rely on, then installs the bridge that carries their commands to the
 * dispatcher. The context and the asset scope are each one object shared by the state and the
 * bridge, so a path allowed later through the state applies to the bridge too.
 */
#include "app/page_platform.h"

#include "app/bridge/dispatcher.h"
#include "app/main_window.h"
#include "base/log.h"
#include "shellkit/automation.h"
#include "shellkit/page_bridge.h"

namespace velmar {

bool automation_requested(const std::optional<std::string>& value) { return value == "1" || value == "true"; }

base::Status install_page_platform(shellkit::Shell& shell, AppContext context, const PathEnvironment& paths) {
  auto data_dir = get_app_data_dir(paths);
  // Checked before the shell is touched, so a failure here leaves nothing half registered.
  if (!data_dir) return base::err("Failed to get app data directory: " + data_dir.error());

  auto app = std::make_shared<AppContext>(std::move(context));
  shell.state().manage(app);
  const auto& icon = app->default_window_icon;
  if (auto set = shell.set_default_window_icon(icon.width, icon.height, icon.rgba); !set)
    base::log::get("velmar_lib")->warn("No default window icon: {}", set.error());
  auto scope = std::make_shared<shellkit::web::AssetScope>();
  // Opens the recordings folder alone, not the whole data folder around it.
  scope->allow_directory(data_dir.value() / shellkit::web::kRecordingsFolder);
  shell.state().manage(scope);

  shellkit::PageBridgeOptions options;
  options.context = app;
  options.asset_scope = scope;
  options.resource_dir = resource_dir(paths);
  options.app_data_dir = data_dir.value();
  options.app_commands = [&state = shell.state()](shellkit::AppCommandCall call) {
    // Looked up at each call, so the dispatcher may be registered after the bridge; until then the
    // call returns false.
    auto dispatcher = state.try_get<bridge::Dispatcher>();
    if (!dispatcher) return false;
    return dispatcher->invoke_handler(
        bridge::Call{std::move(call.name), std::move(call.args), std::move(call.window_label), std::move(call.reply)});
  };
  shellkit::install_page_bridge(shell, std::move(options));
  shellkit::enable_automation(shell, kMainWindowLabel, app->config.product_name, app->config.version);
  return base::ok_status();
}

}  // namespace velmar
