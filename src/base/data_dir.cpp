/*
 * Computes the application's folders from a PathEnvironment, which current() fills from the
 * running process. A portable root, when present, takes the place of the per-user folder for data
 * and logs, and user_app_data_dir is the fallback. Apart from current() and
 * make_app_data_dir_private, the functions only build paths and do not check that anything exists
 * there.
 */
#include "base/data_dir.h"

#include "base/portable.h"
#include "base/private_path.h"

#include <cstdlib>

namespace velmar {

PathEnvironment PathEnvironment::current() {
  PathEnvironment env;
  env.portable_root = portable_data_dir();
  // A variable that is set but empty is stored as an empty string, which the absolute-path test in
  // user_app_data_dir later turns down.
  if (const char* v = std::getenv("XDG_DATA_HOME")) env.xdg_data_home = v;
  if (const char* v = std::getenv("HOME")) env.home = v;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Falls back to the working folder when the link cannot be read; if that fails too, the path
  // stays empty, which resolve_vad_model_path reports.
  env.executable_dir = ec ? std::filesystem::current_path(ec) : exe.parent_path();
  return env;
}

base::Result<std::filesystem::path> user_app_data_dir(const PathEnvironment& env) {
  // An XDG variable holding a relative path is invalid and ignored.
  if (env.xdg_data_home && std::filesystem::path(*env.xdg_data_home).is_absolute())
    return std::filesystem::path(*env.xdg_data_home) / kAppIdentifier;
  if (env.home && std::filesystem::path(*env.home).is_absolute())
    return std::filesystem::path(*env.home) / ".local" / "share" / kAppIdentifier;
  return base::err("unknown path: neither XDG_DATA_HOME nor HOME names an absolute folder");
}

base::Result<std::filesystem::path> get_app_data_dir(const PathEnvironment& env) {
  // The portable root is returned as given, without the absolute-path test the variables go
  // through.
  if (env.portable_root) return *env.portable_root;
  return user_app_data_dir(env);
}

base::Status make_app_data_dir_private(const PathEnvironment& env) {
  auto dir = get_app_data_dir(env);
  if (!dir) return base::err(dir.error());
  return base::ensure_private_dir(dir.value());
}

base::Result<std::filesystem::path> resolve_app_data_path(const PathEnvironment& env,
                                                          const std::filesystem::path& relative) {
  auto dir = get_app_data_dir(env);
  if (!dir) return dir;
  // Expects a relative path: joining an absolute one would discard the data folder and yield that
  // path alone.
  return dir.value() / relative;
}

base::Result<std::filesystem::path> get_log_dir(const PathEnvironment& env) {
  if (env.portable_root) return *env.portable_root / "logs";
  auto dir = user_app_data_dir(env);
  if (!dir) return dir;
  return dir.value() / "logs";
}

std::optional<std::filesystem::path> webview_data_dir(const PathEnvironment& env) {
  if (env.portable_root) return *env.portable_root / "webview";
  return std::nullopt;
}

std::filesystem::path resource_dir(const PathEnvironment& env) { return env.executable_dir / "resources"; }

base::Result<std::filesystem::path> resolve_vad_model_path(const PathEnvironment& env) {
  if (env.executable_dir.empty())
    return base::err("Failed to resolve Silero VAD model path: unknown path: no executable folder");
  return resource_dir(env) / "models" / "silero_vad_v4.onnx";
}

}  // namespace velmar
