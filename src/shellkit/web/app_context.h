#pragma once
// The application context: built-in configuration, identity, default window icon, the embedded pages
// and the per-window permissions. Built once at start-up from constant data and read-only afterwards.
#include "shellkit/web/asset_table.h"
#include "shellkit/web/page_assets.h"
#include "shellkit/web/permissions.h"

#include "velmar_version.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace shellkit::web {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  bool operator==(const SemanticVersion&) const = default;
};

// Parses "MAJOR.MINOR.PATCH"; throws std::runtime_error with the parse error otherwise.
SemanticVersion parse_semantic_version(std::string_view text);

struct AppIdentity {
  std::string product_name;
  SemanticVersion version;
  std::string description;
  std::string package_name;
};

struct AppConfiguration {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::optional<std::string> main_binary_name;
  // Our pages get a policy that allows only our own scripts: "{script-hashes}" is filled per page.
  std::string content_security_policy;
  bool freeze_prototype = false;
  // "asset" scheme scope: the recordings folder below the data directory and the queued files (added
  // at run time), never the whole disk.
  std::vector<std::string> asset_protocol_scope;
  std::string dev_url;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  std::string licence;
  nlohmann::json plugins;  // {"updater": {...}}: the update feed and key, never used to download
};

struct WindowIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> rgba;
};

struct WindowSpec {
  std::string label;
  std::string page;  // the address the window loads
};

struct AppContext {
  AppConfiguration config;
  AppIdentity identity;
  WindowIcon default_window_icon;
  std::unique_ptr<AssetTable> assets;
  PermissionTable permissions;
  std::vector<WindowSpec> windows;  // created in code; listed for the labels and pages they use
};

inline constexpr std::string_view kProductName = "Velmar";
inline constexpr std::string_view kVersion = VELMAR_VERSION;
inline constexpr std::string_view kIdentifier = "app.velmar";
inline constexpr std::string_view kRecordingsFolder = "recordings";

// Builds the context from `assets` (moved into a heap allocation the context owns) and constant data.
// Throws std::runtime_error when a built-in text fails to parse; with the texts as they are it completes.
AppContext build_app_context(PageAssetSet assets);

}  // namespace shellkit::web
