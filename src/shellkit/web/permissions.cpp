/*
 * Decides whether a page's call may go ahead and whether a path or address is within bounds.
 * build_permission_table turns the fixed grant rows into a table of grants and scopes;
 * decide_page_call checks a call against the page's origin and then, for a shell command, against
 * the grants. The scope checks are a separate step: a grant says nothing about a command's
 * argument, so check_fs_scope and check_opener_scope have to be asked as well. Both refuse
 * whatever no entry allows.
 */
#include "shellkit/web/permissions.h"

#include "shellkit/web/page_scheme.h"

#include <algorithm>
#include <stdexcept>

namespace shellkit::web {

namespace {

struct GrantRow {
  std::string_view command;
  std::vector<std::string_view> windows;
};

// The shell commands the pages call. The overlay only listens to events; the main page also reads the
// version, opens web addresses, copies text, shows the file picker and the yes/no dialog, drags its
// window and reads a queued file for the player. Nothing else of the shell is granted: no emitting,
// process, updater, key-value store, window show/hide/close, clipboard reading or file writing.
std::vector<GrantRow> grant_rows() {
  const std::string_view both[] = {kMainWindow, kOverlayWindow};
  return {
      {"shellkit:event.listen", {both[0], both[1]}},
      {"shellkit:event.unlisten", {both[0], both[1]}},
      {"shellkit:app.version", {kMainWindow}},
      {"shellkit:opener.open_url", {kMainWindow}},
      {"shellkit:clipboard.write_text", {kMainWindow}},
      {"shellkit:dialog.open", {kMainWindow}},
      {"shellkit:dialog.message", {kMainWindow}},
      {"shellkit:window.start_dragging", {kMainWindow}},
      {"shellkit:window.toggle_maximize", {kMainWindow}},
      {"shellkit:fs.read_file", {kMainWindow}},
  };
}

bool pattern_matches(const std::string& pattern, std::string_view label) { return pattern == label; }

std::string expand(const std::string& pattern, const std::filesystem::path& resource_dir,
                   const std::filesystem::path& app_data_dir) {
  std::string out = pattern;
  auto replace = [&](std::string_view var, const std::filesystem::path& dir) {
    if (out.rfind(var, 0) == 0) out = dir.lexically_normal().generic_string() + out.substr(var.size());
  };
  replace("$RESOURCE", resource_dir);
  replace("$APPDATA", app_data_dir);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace

std::string acl_refusal(std::string_view command) { return "Command " + std::string(command) + " not allowed by ACL"; }

base::Status parse_label_pattern(std::string_view pattern) {
  if (pattern.empty()) return base::err("empty window label pattern");
  for (char c : pattern) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return base::err("invalid character in window label pattern \"" + std::string(pattern) + "\"");
  }
  return base::ok_status();
}

PermissionTable build_permission_table() {
  PermissionTable table;
  for (const auto& row : grant_rows()) {
    CommandGrant grant;
    for (auto label : row.windows) {
      // A label that does not parse ends the build with an exception, so no partly filled table is
      // returned.
      if (auto parsed = parse_label_pattern(label); !parsed) throw std::runtime_error(parsed.error());
      grant.windows.emplace_back(label);
    }
    table.allowed[std::string(row.command)].push_back(std::move(grant));
  }
  table.plugin_scopes["fs"] = PluginScope{
      {{{"path", "$RESOURCE"}}, {{"path", "$RESOURCE/**"}}, {{"path", "$APPDATA"}}, {{"path", "$APPDATA/**/*"}}}, {}};
  table.plugin_scopes["opener"] =
      PluginScope{{{{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}}, {}};
  return table;
}

std::optional<std::vector<CommandGrant>> PermissionTable::resolve_access(std::string_view command,
                                                                         std::string_view window_label,
                                                                         std::string_view webview_label,
                                                                         Origin origin) const {
  // A grant counts when its origin is equal and at least one of the two labels fits. An empty
  // pattern list matches nothing, so a grant without web views depends on its window labels alone.
  auto grants_match = [&](const std::vector<CommandGrant>& grants) {
    std::vector<CommandGrant> out;
    for (const auto& g : grants) {
      if (g.origin != origin) continue;
      bool window =
          std::any_of(g.windows.begin(), g.windows.end(), [&](auto& p) { return pattern_matches(p, window_label); });
      bool view =
          std::any_of(g.webviews.begin(), g.webviews.end(), [&](auto& p) { return pattern_matches(p, webview_label); });
      if (window || view) out.push_back(g);
    }
    return out;
  };
  // A matching denial wins over any allowance, so it is looked up first. A denial for another
  // window or origin does not block this call.
  if (auto d = denied.find(command); d != denied.end() && !grants_match(d->second).empty()) return std::nullopt;
  auto a = allowed.find(command);
  if (a == allowed.end()) return std::nullopt;
  auto matching = grants_match(a->second);
  // An empty list is turned into nothing, so a returned value holds at least one grant and callers
  // need to test only the optional.
  if (matching.empty()) return std::nullopt;
  return matching;
}

Origin page_origin(std::string_view page_url) {
  const std::string root = std::string(kPageOrigin) + "/";
  return page_url.rfind(root, 0) == 0 || page_url == kPageOrigin ? Origin::Local : Origin::Remote;
}

PageCallDecision decide_page_call(const PermissionTable& table, std::string_view command, std::string_view window_label,
                                  std::string_view page_url) {
  Origin origin = page_origin(page_url);
  // A page that is not ours (navigated away, or a foreign frame) may call nothing at all.
  if (origin != Origin::Local) return {PageCallDecision::Kind::Refuse, acl_refusal(command)};
  // Names without the shell prefix go on without a look at the table, so this has to stay after
  // the origin check, the only test applied to them here.
  if (command.rfind(kShellCommandPrefix, 0) != 0) return {PageCallDecision::Kind::Dispatch, {}};
  if (!table.resolve_access(command, window_label, window_label, origin)) {
    return {PageCallDecision::Kind::Refuse, acl_refusal(command)};
  }
  return {PageCallDecision::Kind::ShellCommand, {}};
}

// The pattern has to cover the whole text. Literal characters are consumed one by one from the
// left; a wildcard tries the shortest run first and hands the remaining pattern and text to a
// recursive call.
bool glob_match(std::string_view pattern, std::string_view text, char separator) {
  if (pattern.empty()) return text.empty();
  if (pattern.substr(0, 2) == "**") {
    std::string_view rest = pattern.substr(2);
    // "**/" also stands for no directory at all.
    if (separator != 0 && !rest.empty() && rest[0] == separator && glob_match(rest.substr(1), text, separator)) {
      return true;
    }
    for (std::size_t i = 0; i <= text.size(); ++i) {
      if (glob_match(rest, text.substr(i), separator)) return true;
    }
    return false;
  }
  if (pattern[0] == '*') {
    std::string_view rest = pattern.substr(1);
    for (std::size_t i = 0; i <= text.size(); ++i) {
      if (glob_match(rest, text.substr(i), separator)) return true;
      if (i < text.size() && separator != 0 && text[i] == separator) return false;
    }
    return false;
  }
  if (text.empty() || pattern[0] != text[0]) return false;
  return glob_match(pattern.substr(1), text.substr(1), separator);
}

base::Status check_fs_scope(const PermissionTable& table, const std::filesystem::path& path,
                            const std::filesystem::path& resource_dir, const std::filesystem::path& app_data_dir) {
  const std::string refusal = "forbidden path: " + path.string();
  if (!path.is_absolute()) return base::err(refusal);
  // ".." is resolved before matching so that no path climbs out of an allowed directory.
  std::string normal = path.lexically_normal().generic_string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  auto scope = table.plugin_scopes.find("fs");
  if (scope == table.plugin_scopes.end()) return base::err(refusal);
  auto matches = [&](const std::vector<nlohmann::json>& list) {
    return std::any_of(list.begin(), list.end(), [&](const nlohmann::json& entry) {
      return entry.contains("path") &&
             glob_match(expand(entry["path"].get<std::string>(), resource_dir, app_data_dir), normal, '/');
    });
  };
  if (matches(scope->second.deny) || !matches(scope->second.allow)) return base::err(refusal);
  return base::ok_status();
}

base::Status check_opener_scope(const PermissionTable& table, std::string_view url) {
  const std::string refusal = "Not allowed to open url " + std::string(url);
  auto scope = table.plugin_scopes.find("opener");
  if (scope == table.plugin_scopes.end()) return base::err(refusal);
  auto matches = [&](const std::vector<nlohmann::json>& list) {
    return std::any_of(list.begin(), list.end(), [&](const nlohmann::json& entry) {
      return entry.contains("url") && glob_match(entry["url"].get<std::string>(), url, 0);
    });
  };
  if (matches(scope->second.deny) || !matches(scope->second.allow)) return base::err(refusal);
  return base::ok_status();
}

}  // namespace shellkit::web
