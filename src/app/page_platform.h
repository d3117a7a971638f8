#pragma once
// The pages' platform as the application sets it up: the context handed to the shell, the page bridge
// to the command dispatcher, the "asset" scope and the automation mode.
#include "app/app_context.h"
#include "base/data_dir.h"
#include "shellkit/shell.h"

#include <optional>
#include <string>

namespace velmar {

// Set to "1" (or "true"): WebKitWebDriver may drive the program (with WEBKIT_INSPECTOR_SERVER set).
inline constexpr const char* kAutomationVariable = "VELMAR_AUTOMATION";
bool automation_requested(const std::optional<std::string>& value);

// Registers the context, the event emitter and the "asset" scope (shellkit::web::AssetScope: the
// recordings folder now, queued files added later) in the shell's state, sets the context's default
// window icon, and installs the bridge. Before the first window.
base::Status install_page_platform(shellkit::Shell& shell, AppContext context, const PathEnvironment& paths);

}  // namespace velmar
