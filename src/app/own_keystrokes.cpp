/*
 * Looks for the record and adds it if absent; two threads doing this at once could each make one.
 */
#include "app/own_keystrokes.h"

namespace velmar {

std::shared_ptr<base::OwnKeystrokes> own_keystrokes(shellkit::AppState& state) {
  if (auto found = state.try_get<base::OwnKeystrokes>()) return found;
  auto made = std::make_shared<base::OwnKeystrokes>();
  state.manage(made);
  return made;
}

}  // namespace velmar
