#pragma once
// The page bridge on WebKitGTK: serves our page scheme and the "asset" local-file scheme, defines the
// bridge objects in every page, takes page calls through the script message handler with reply, keeps
// the web views on our own pages, and answers on the GTK thread. What is allowed is decided in
// shellkit/web; this file only does the WebKit side of it.
#include "shellkit/shell.h"
#include "shellkit/web/app_context.h"
#include "shellkit/web/asset_protocol.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace shellkit {

// Takes the one answer of a call; callable once, from any thread.
using BridgeReply = std::function<void(bool ok, nlohmann::ordered_json value)>;

// An application command (a name without the shell's prefix) as the page made it.
struct AppCommandCall {
  std::string name;
  nlohmann::json args;
  std::string window_label;  // the window whose web view sent it
  BridgeReply reply;
};

// Takes over and answers a call (true), or leaves a name it does not know unanswered (false).
using AppCommandHandler = std::function<bool(AppCommandCall)>;

struct PageBridgeOptions {
  std::shared_ptr<const web::AppContext> context;
  std::shared_ptr<web::AssetScope> asset_scope;
  std::filesystem::path resource_dir;  // "$RESOURCE" of the file-reading scope
  std::filesystem::path app_data_dir;  // "$APPDATA"
  AppCommandHandler app_commands;
};

// Installs the bridge into `shell`; call before the first window is created.
void install_page_bridge(Shell& shell, PageBridgeOptions options);

// "Command <name> not found": the answer to a name nobody serves.
std::string command_not_found(const std::string& name);

}  // namespace shellkit
