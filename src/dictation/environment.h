#pragma once
// What the dictation flow takes from its surroundings rather than from globals: the monotonic and wall
// clocks, the sleeps of its fixed waits, the threads it starts, where paste jobs run, the settings and the event bus.
// The application registers one DictationEnvironment; tests register their own.
#include "base/result.h"
#include "dictation/managers.h"
#include "settings/app_settings.h"
#include "shellkit/app_state.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace velmar::dictation {

using MonotonicClock = std::chrono::steady_clock;
using TimePoint = MonotonicClock::time_point;

// The longest a paste waits for another client's keyboard grab (a shortcut the user holds) to end.
inline constexpr std::chrono::milliseconds kKeyboardGrabWait{std::chrono::seconds(60)};

struct DictationEnvironment {
  std::function<TimePoint()> now = [] { return MonotonicClock::now(); };
  // Whole Unix seconds (UTC); a recording is named after them.
  std::function<std::int64_t()> unix_seconds = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  std::function<void(std::chrono::milliseconds)> sleep;
  // Starts `job` on a thread of its own that is joined at shutdown.
  std::function<void(std::function<void()>)> spawn_thread;
  // Hands a paste job to the thread that pastes, without waiting for it; an error text when it cannot.
  std::function<base::Status(std::function<void()>)> queue_paste;
  // The longest the user's paste program may run before it is ended.
  std::chrono::milliseconds script_timeout{30000};
  std::chrono::milliseconds keyboard_grab_wait = kKeyboardGrabWait;
};

// The registered environment, or the system's (real clock, real sleeps, threads and pastes on the runtime).
std::shared_ptr<const DictationEnvironment> environment(shellkit::AppState& state);

// Runs `job` on a thread of its own from the state's runtime, which joins it at its shutdown (and drops
// jobs handed to it after). Without a runtime the job is dropped and the failure logged.
void spawn_on_runtime(shellkit::AppState& state, std::function<void()> job);

// The settings as stored now (the defaults when no store is registered or handed over).
settings::AppSettings current_settings(shellkit::AppState& state);
settings::AppSettings current_settings(const DictationManagers& managers);

// To every window; without an event bus the event is only logged. A failure to emit is ignored.
void emit_event(shellkit::AppState& state, const std::string& event, const nlohmann::ordered_json& payload);
void emit_event(const DictationManagers& managers, const std::string& event, const nlohmann::ordered_json& payload);

// The text of a caught failure (what() of a standard exception, a fixed text otherwise).
std::string exception_text(const std::exception_ptr& failure);

// "12.3ms", "1.20s": a decimal number and its unit.
std::string format_duration(MonotonicClock::duration elapsed);

}  // namespace velmar::dictation
