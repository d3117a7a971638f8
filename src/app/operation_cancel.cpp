/*
 * Passes both requests to the dictation code, which works on the shell's state instead of the
 * shell.
 */
#include "app/operation_cancel.h"

#include "dictation/operation_cancel.h"

namespace velmar {

void cancel_current_operation(shellkit::Shell& shell) { dictation::cancel_current_operation(shell.state()); }

void recover_after_sleep(shellkit::Shell& shell) { dictation::recover_after_sleep(shell.state()); }

}  // namespace velmar
