#include "app/backend.h"

#include "shellkit/runtime.h"

namespace velmar {

std::map<std::string, bridge::StateCheck> manager_state_checks() { return {}; }

bridge::EnumDecoders owner_enum_decoders() { return {}; }

Backend make_backend(const PathEnvironment& paths) {
  Backend backend;
  backend.state = std::make_shared<shellkit::AppState>();
  backend.state->manage(std::make_shared<shellkit::Runtime>(2, 2));
  backend.state->manage(std::make_shared<PathEnvironment>(paths));
  backend.dispatcher =
      std::make_unique<bridge::Dispatcher>(backend.state, manager_state_checks(), owner_enum_decoders());
  return backend;
}

}  // namespace velmar
