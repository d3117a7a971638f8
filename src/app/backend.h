#pragma once
// The backend without windows: the settings store, the managers and the command dispatcher, installed into
// the application state. The desktop start-up does it inside the shell; tools and tests do it alone.
#include "app/bridge/dispatcher.h"
#include "base/data_dir.h"
#include "shellkit/app_state.h"
#include "base/event_emitter.h"
#include "base/result.h"

#include <functional>
#include <memory>

namespace platform {
class AudioHost;
}

namespace velmar {

// Enumerations decoded by their owners rather than by variant text alone.
bridge::EnumDecoders owner_enum_decoders();

// Registers the settings store for the data directory of `paths` (which also is registered).
base::Status install_settings_store(shellkit::AppState& state, const PathEnvironment& paths);

// The long-lived managers in start-up order; each step's failure text names the manager.
struct ManagerFactory {
  std::string failure_message;
  std::function<base::Status(shellkit::AppState&)> create;
};
std::vector<ManagerFactory> manager_factories(std::shared_ptr<base::EventEmitter> events);

// A whole backend without a shell, for tools and tests: its own state with the runtime, paths, settings,
// managers (events only logged) and a dispatcher over it. The recording manager uses `audio_host` when
// given, else the sound server.
struct HeadlessBackend {
  std::shared_ptr<shellkit::AppState> state;
  std::unique_ptr<bridge::Dispatcher> dispatcher;
};
// `events` receives the managers' events; without one they are only logged. `audio_host` stands in for the sound
// server (tests); without one the PulseAudio host is used. `stand_ins` registers state before the managers are
// made, so that what it registers (a test's engine) is used instead of what they would register.
base::Result<HeadlessBackend> make_headless_backend(const PathEnvironment& paths,
                                                    std::shared_ptr<base::EventEmitter> events = nullptr,
                                                    std::shared_ptr<platform::AudioHost> audio_host = nullptr,
                                                    const std::function<void(shellkit::AppState&)>& stand_ins = {});

}  // namespace velmar
