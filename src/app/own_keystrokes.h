#pragma once
// The one record of the keys this program sends itself, shared by the paste's keystroke synthesiser and the
// native shortcut listener, so that the listener never takes a paste's keys for the user's.
#include "base/own_keystrokes.h"
#include "shellkit/app_state.h"

#include <memory>

namespace velmar {

// Made on first use and kept as state. Main thread.
std::shared_ptr<base::OwnKeystrokes> own_keystrokes(shellkit::AppState& state);

}  // namespace velmar
