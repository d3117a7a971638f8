#pragma once
// The shell's own operations that pages call ("shellkit:<plug-in>.<operation>"), once the permission
// table has granted them to the calling window. Main thread.
#include "shellkit/page_bridge.h"
#include "shellkit/web/bridge.h"

namespace shellkit {

struct ShellCommandContext {
  Shell& shell;
  WebWindow& window;  // the calling window
  const web::AppContext& app;
  const std::filesystem::path& resource_dir;
  const std::filesystem::path& app_data_dir;
};

// Answers exactly once through `reply`; modal dialogs answer once the user has chosen.
void run_shell_command(ShellCommandContext& ctx, const web::BridgeCall& call, BridgeReply reply);

}  // namespace shellkit
