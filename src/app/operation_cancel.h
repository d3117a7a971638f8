#pragma once
// The one road back to idle, and the recovery after sleep or unlock. Callable from any thread.
#include "shellkit/shell.h"

namespace velmar {

void cancel_current_operation(shellkit::Shell& shell);
void recover_after_sleep(shellkit::Shell& shell);

}  // namespace velmar
