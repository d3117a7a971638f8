#include "app/operation_cancel.h"

#include "app/tray.h"
#include "base/log.h"
#include "commands/shortcut/shortcuts.h"

namespace velmar {

void cancel_current_operation(shellkit::Shell& shell) {
  auto log = base::log::get("velmar_lib::utils");
  log->info("Initiating operation cancellation...");
  // In this order, each as soon as its part exists: unregister the cancel shortcut, stop and discard the
  // recording (noting whether one ran), the idle tray icon, hide the overlay, unload the model when the
  // unload setting says "immediately", tell the coordinator.
  change_tray_icon(shell, TrayIconState::Idle);
  log->info("Operation cancellation completed - returned to idle state");
}

void recover_after_sleep(shellkit::Shell& shell) {
  base::log::get("velmar_lib::utils")->info("Recovering dictation after sleep/unlock");
  cancel_current_operation(shell);
  // Then the microphone is reopened as its mode asks, and the shortcuts are refreshed.
  if (auto shortcuts = shell.state().try_get<shortcut::Shortcuts>()) shortcuts->refresh_shortcuts();
}

}  // namespace velmar
