#pragma once
// Which window may call which shell or plug-in command, decided in one place. Application commands
// (bare names) go to the dispatcher; shell commands ("shellkit:<plug-in>.<operation>") need a grant.
// Every call from a page that is not one of ours is refused.
#include "base/result.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shellkit::web {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kOverlayWindow = "recording_overlay";
inline constexpr std::string_view kShellCommandPrefix = "shellkit:";

enum class Origin { Local, Remote };

struct CommandGrant {
  std::vector<std::string> windows;   // window-label patterns (exact labels here)
  std::vector<std::string> webviews;  // web-view label patterns (none here)
  Origin origin = Origin::Local;      // only our own pages
};

struct PluginScope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

class PermissionTable {
 public:
  std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed;
  std::map<std::string, std::vector<CommandGrant>, std::less<>> denied;
  std::map<std::string, PluginScope, std::less<>> plugin_scopes;  // "fs", "opener"
  bool app_permissions_present = false;

  // The grants that let `window_label` (or `webview_label`) at `origin` call `command`, or nothing.
  std::optional<std::vector<CommandGrant>> resolve_access(std::string_view command, std::string_view window_label,
                                                          std::string_view webview_label, Origin origin) const;
};

// The table the program ships: each window gets the shell commands its pages use. Throws
// std::runtime_error when a window-label pattern does not parse.
PermissionTable build_permission_table();

// A window-label pattern: letters, digits, "-", "/", ":" and "_", not empty.
base::Status parse_label_pattern(std::string_view pattern);

// Origin of a page from the web view's current address: local only for our page scheme.
Origin page_origin(std::string_view page_url);

struct PageCallDecision {
  enum class Kind { Dispatch, ShellCommand, Refuse };
  Kind kind = Kind::Refuse;
  std::string refusal;  // the text the page's promise is rejected with
};

// Decides a page call. `window_label` comes from the web view that sent the message, never from the
// message itself.
PageCallDecision decide_page_call(const PermissionTable& table, std::string_view command, std::string_view window_label,
                                  std::string_view page_url);

// "Command <name> not allowed by ACL"
std::string acl_refusal(std::string_view command);

// Scope of the file-reading plug-in: "$RESOURCE" and "$APPDATA" stand for the two directories.
base::Status check_fs_scope(const PermissionTable& table, const std::filesystem::path& path,
                            const std::filesystem::path& resource_dir, const std::filesystem::path& app_data_dir);
// Scope of the URL opener.
base::Status check_opener_scope(const PermissionTable& table, std::string_view url);

// Glob match: "*" matches within one path component, "**" across components; a leading dot needs no
// literal dot. With `separator` 0, "*" matches anything.
bool glob_match(std::string_view pattern, std::string_view text, char separator);

}  // namespace shellkit::web
