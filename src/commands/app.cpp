/*
 * Answers page calls about the application's folders, its window and the running operation. The
 * folder commands resolve a path from the registered environment or a default one, then either
 * return it as text or pass it to open_folder. The window and cancel commands forward to hooks in
 * AppControl, any of which may be unset.
 */
#include "commands/app.h"

#include "base/data_dir.h"
#include "base/portable.h"
#include "commands/app_control.h"
#include "shellkit/opener.h"

namespace velmar::commands {
namespace {

using base::err;

const PathEnvironment& paths(const OptionalPaths& env) {
  // Built once and kept for the life of the program, so the reference returned without a
  // registered environment stays valid.
  static const PathEnvironment fallback;
  return env ? *env : fallback;
}

// Takes the path lookup's result unopened, so the commands need no error handling of their own. A
// failed lookup is reported ahead of a missing opener, each under its own prefix.
Answer open_folder(const std::shared_ptr<shellkit::Opener>& opener, base::Result<std::filesystem::path> folder,
                   const std::string& path_error, const std::string& open_error) {
  if (!folder) return err(path_error + folder.error());
  if (!opener) return err(open_error + "no opener is available");
  auto opened = opener->open(folder.value().string());
  if (!opened) return err(open_error + opened.error());
  return ok_null();
}

}  // namespace

Answer is_portable(CommandContext&, const Args&) { return nlohmann::ordered_json(portable_data_dir().has_value()); }
Answer is_laptop(CommandContext&, const Args&) { return nlohmann::ordered_json(false); }
Answer get_macos_code_signing_hash(CommandContext&, const Args&) { return ok_null(); }
Answer check_apple_intelligence_available(CommandContext&, const Args&) { return nlohmann::ordered_json(false); }

Answer get_app_dir_path(CommandContext&, const Args&, OptionalPaths env) {
  auto dir = get_app_data_dir(paths(env));
  if (!dir) return err("Failed to get app data directory: " + dir.error());
  return nlohmann::ordered_json(dir.value().string());
}

Answer get_log_dir_path(CommandContext&, const Args&, OptionalPaths env) {
  auto dir = get_log_dir(paths(env));
  if (!dir) return err("Failed to get log directory: " + dir.error());
  return nlohmann::ordered_json(dir.value().string());
}

Answer open_log_dir(CommandContext&, const Args&, OptionalPaths env, std::shared_ptr<shellkit::Opener> opener) {
  return open_folder(opener, get_log_dir(paths(env)),
                     "Failed to get log directory: ", "Failed to open log directory: ");
}

Answer open_app_data_dir(CommandContext&, const Args&, OptionalPaths env, std::shared_ptr<shellkit::Opener> opener) {
  return open_folder(opener, get_app_data_dir(paths(env)),
                     "Failed to get app data directory: ", "Failed to open app data directory: ");
}

Answer open_recordings_folder(CommandContext&, const Args&, OptionalPaths env,
                              std::shared_ptr<shellkit::Opener> opener) {
  auto dir = get_app_data_dir(paths(env));
  // Only joins the name and does not create the folder. A failed lookup skips this step and
  // reaches open_folder with its error intact.
  if (dir) dir = dir.value() / "recordings";
  return open_folder(opener, std::move(dir),
                     "Failed to get app data directory: ", "Failed to open recordings folder: ");
}

Answer show_main_window_command(CommandContext&, const Args&, std::shared_ptr<AppControl> control) {
  // A missing hook still answers null, so the page sees success; hiding the window, by contrast,
  // reports it.
  if (control && control->show_main_window) control->show_main_window();
  return ok_null();
}

Answer hide_main_window_command(CommandContext&, const Args&, std::shared_ptr<AppControl> control) {
  if (!control || !control->hide_main_window) return err("Main window not found");
  auto hidden = control->hide_main_window();
  if (!hidden) return err(hidden.error());
  return ok_null();
}

Answer cancel_operation(CommandContext&, const Args&, std::shared_ptr<AppControl> control) {
  // Answers null whether or not there was a hook to call, and the hook itself returns nothing, so
  // the page cannot tell from the answer if something was cancelled.
  if (control && control->cancel_current_operation) control->cancel_current_operation();
  return ok_null();
}

}  // namespace velmar::commands
