#pragma once
// The backend without windows: application state with the runtime, paths and managers, and the command
// dispatcher over it. The desktop start-up adds the shell around it; tools and tests use it alone.
#include "app/bridge/dispatcher.h"
#include "app/data_dir.h"
#include "shellkit/app_state.h"
#include "shellkit/events.h"
#include "shellkit/result.h"

#include <memory>

namespace velmar {

struct Backend {
  std::shared_ptr<shellkit::AppState> state;
  std::unique_ptr<bridge::Dispatcher> dispatcher;
};

// Which registered state answers a command's shell-filled parameter ("history_manager", ...).
std::map<std::string, bridge::StateCheck> manager_state_checks();
// Enumerations decoded by their owners rather than by variant text alone.
bridge::EnumDecoders owner_enum_decoders();

// State with the asynchronous runtime, `paths`, the settings store and the managers, and a dispatcher over
// it. Events go to `events` (logged only when null). Fails with the text of the first part that cannot start.
shellkit::Result<Backend> make_backend(const PathEnvironment& paths,
                                       std::shared_ptr<shellkit::EventEmitter> events = nullptr);

}  // namespace velmar
