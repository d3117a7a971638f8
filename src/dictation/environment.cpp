/*
 * Supplies the dictation flow with its waits, threads and paste queue, and with helpers for
 * settings, events, failure texts and durations. A registered environment wins; without one, a set
 * built on the runtime is returned. Settings and events can be reached through the application
 * state or through the managers, and both ways end in one helper, so a missing store or bus is
 * treated alike. The runtime is looked up when a job is handed over, not when the environment is
 * built.
 */
#include "dictation/environment.h"

#include "base/event_emitter.h"
#include "base/log.h"
#include "settings/settings_access.h"
#include "settings/settings_store.h"
#include "shellkit/app_state.h"
#include "shellkit/runtime.h"

#include <fmt/format.h>

#include <thread>

namespace velmar::dictation {

std::shared_ptr<const DictationEnvironment> environment(shellkit::AppState& state) {
  if (auto registered = state.try_get<DictationEnvironment>()) return registered;
  // Built anew at each such call and not registered. Two of the lambdas keep a reference to
  // `state`, so the environment must not be used after it is gone. `now` and `unix_seconds` keep
  // the defaults of their declaration.
  auto env = std::make_shared<DictationEnvironment>();
  env->sleep = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
  env->spawn_thread = [&state](std::function<void()> job) { spawn_on_runtime(state, std::move(job)); };
  env->queue_paste = [&state](std::function<void()> job) -> base::Status {
    auto runtime = state.try_get<shellkit::Runtime>();
    // Returned rather than logged, unlike in spawn_on_runtime, so that the caller learns that its
    // paste will not happen.
    if (!runtime) return base::err("no thread to paste on");
    runtime->spawn(std::move(job));
    return base::ok_status();
  };
  return env;
}

void spawn_on_runtime(shellkit::AppState& state, std::function<void()> job) {
  if (auto runtime = state.try_get<shellkit::Runtime>())
    runtime->spawn_waiting(std::move(job));
  else
    base::log::get("velmar_lib::dictation")->error("No runtime to start a thread on: the job is dropped");
}

namespace {

settings::AppSettings settings_of(settings::SettingsStore* store) {
  return store ? settings::get_settings(*store) : settings::AppSettings{};
}

void emit_on(base::EventEmitter* events, const std::string& event, const nlohmann::ordered_json& payload) {
  if (!events) {
    base::log::get("velmar_lib::events")->debug("event {} (no event bus)", event);
    return;
  }
  try {
    events->emit(event, payload);
  } catch (const std::exception& e) {
    base::log::get("velmar_lib::events")->debug("event {} not sent: {}", event, e.what());
  }
}

}  // namespace

settings::AppSettings current_settings(shellkit::AppState& state) {
  // The temporary shared_ptr lives until the whole expression ends, so the store cannot go away
  // while it is read.
  return settings_of(state.try_get<settings::SettingsStore>().get());
}

settings::AppSettings current_settings(const DictationManagers& managers) {
  return settings_of(managers.settings.get());
}

void emit_event(shellkit::AppState& state, const std::string& event, const nlohmann::ordered_json& payload) {
  emit_on(state.try_get<base::EventEmitter>().get(), event, payload);
}

void emit_event(const DictationManagers& managers, const std::string& event, const nlohmann::ordered_json& payload) {
  emit_on(managers.events.get(), event, payload);
}

std::string exception_text(const std::exception_ptr& failure) {
  try {
    // Rethrowing gives the catch clauses the exception's type. `failure` must not be null, as
    // std::rethrow_exception is undefined for an empty pointer.
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

std::string format_duration(MonotonicClock::duration elapsed) {
  double ms = std::chrono::duration<double, std::milli>(elapsed).count();
  // 999.4 ms stays "999.4ms"; 1000 ms is the first value shown in seconds, as "1.00s".
  if (ms < 1000.0) return fmt::format("{:.1f}ms", ms);
  return fmt::format("{:.2f}s", ms / 1000.0);
}

}  // namespace velmar::dictation
