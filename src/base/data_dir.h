#pragma once
// Where the application's files live: the data directory (portable root or the per-user folder), the log
// folder, the web-view profile folder and the packaged resources.
#include "base/result.h"

#include <filesystem>
#include <optional>
#include <string>

namespace velmar {

inline constexpr const char* kAppIdentifier = "app.velmar";

// The shell's path resolver: the facts paths are computed from, injected so tests need no real home.
struct PathEnvironment {
  std::optional<std::filesystem::path> portable_root;  // PORTABLE_DATA_DIR when computed and present
  std::optional<std::string> xdg_data_home;
  std::optional<std::string> home;
  std::filesystem::path executable_dir;

  // The running process: PORTABLE_DATA_DIR as computed, XDG variables, /proc/self/exe.
  static PathEnvironment current();
};

// The per-user application-data folder ($XDG_DATA_HOME or ~/.local/share, joined with the identifier),
// whatever portable mode says. Fails when neither variable gives an absolute folder.
base::Result<std::filesystem::path> user_app_data_dir(const PathEnvironment& env);

base::Result<std::filesystem::path> get_app_data_dir(const PathEnvironment& env);
// The data directory made the user's alone: created 0700 when missing, tightened when it exists and is
// ours; a link or another user's folder is left as it is and reported.
base::Status make_app_data_dir_private(const PathEnvironment& env);
base::Result<std::filesystem::path> resolve_app_data_path(const PathEnvironment& env,
                                                          const std::filesystem::path& relative);
// The portable root's "logs", else the per-user folder's "logs".
base::Result<std::filesystem::path> get_log_dir(const PathEnvironment& env);
// The portable root's "webview"; absent when portable mode is off (the shell's default applies).
std::optional<std::filesystem::path> webview_data_dir(const PathEnvironment& env);
// "<exe dir>/resources".
std::filesystem::path resource_dir(const PathEnvironment& env);
base::Result<std::filesystem::path> resolve_vad_model_path(const PathEnvironment& env);

}  // namespace velmar
