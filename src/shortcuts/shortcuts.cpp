/*
 * Registers, removes and rebuilds the stored bindings on one of two keyboard implementations,
 * picked from the settings or named by the caller. Start-up and refresh build their list of
 * bindings the same way and then hand it to the native state or, one by one, to the shell backend.
 * The cancel binding follows the recording instead, through tasks queued on a strand. The native
 * state is shared under its own lock, and callers work on a copy of the pointer. Once the stop
 * flag is set, registrations through this class are refused.
 */
#include "shortcuts/shortcuts.h"

#include "base/log.h"
#include "settings/settings_access.h"

#include <asio/post.hpp>

namespace velmar::shortcut {
namespace {

std::shared_ptr<spdlog::logger> log() { return base::log::get("velmar_lib::shortcut"); }

constexpr const char* kCancel = "cancel";
constexpr const char* kPostProcess = "transcribe_with_post_process";

}  // namespace

const char* debug_name(KeyboardImplementation implementation) {
  return implementation == KeyboardImplementation::NativeKeys ? "NativeKeys" : "Shellkit";
}

// The strand and the key capture are built from options_, so options_ has to stay declared before
// them in the class.
Shortcuts::Shortcuts(ShortcutsOptions options)
    : options_(std::move(options)),
      cancel_strand_(asio::make_strand(options_.executor)),
      capture_(options_.capture, options_.events) {}

Shortcuts::~Shortcuts() = default;

// Hands out a shared copy, so the caller can use the state without the lock and it stays alive
// even if shutdown takes it out of native_ meanwhile.
std::shared_ptr<NativeKeysState> Shortcuts::native_state() const {
  std::lock_guard lock(native_lock_);
  return native_;
}

void Shortcuts::on_main_window_hidden() {
  if (!capture_.active()) return;
  base::log::get("velmar_lib::shortcut::native_keys")->info("Key capture ended: the main window was hidden");
  capture_.stop();
}

void Shortcuts::emit(const std::string& event, const nlohmann::ordered_json& payload) {
  if (options_.events) options_.events->emit(event, payload);
}

// Walks the default bindings, not the stored ones: a stored id without a default is left out, and
// a default missing from the settings still gets its fallback.
std::vector<ShortcutBinding> Shortcuts::startup_set(const settings::AppSettings& stored, bool with_cancel) const {
  std::vector<ShortcutBinding> set;
  for (const auto& [id, fallback] : settings::default_bindings()) {
    if (id == kCancel && !with_cancel) continue;
    if (id == kPostProcess && !stored.post_process_enabled) continue;
    auto found = stored.bindings.find(id);
    set.push_back(found != stored.bindings.end() ? found->second : fallback);
  }
  return set;
}

void Shortcuts::init_shortcuts() {
  auto stored = settings::load_or_create_app_settings(store());
  if (stored.keyboard_implementation == KeyboardImplementation::Shellkit) {
    init_shell_shortcuts();
    return;
  }
  init_native_shortcuts();
}

void Shortcuts::shutdown() {
  // Set before native_lock_ is taken. A native start that already holds the lock finishes and
  // leaves its state in native_ to be ended below; one that gets the lock later sees the flag and
  // starts nothing.
  stopped_.store(true);
  if (options_.gate) options_.gate->close();
  capture_.stop();
  std::shared_ptr<NativeKeysState> native;
  {
    std::lock_guard lock(native_lock_);
    native = std::move(native_);
  }
  // Runs on the moved-out pointer with the lock released, so native_state() does not block while
  // the native threads end.
  if (native) native->shutdown();
  if (options_.shell) options_.shell->shutdown();
}

void Shortcuts::init_native_shortcuts() {
  std::lock_guard lock(native_lock_);
  if (stopped_.load() || native_ || !options_.start_native) return;
  auto state = options_.start_native();
  // A failed start leaves native_ empty, so a later call can try again.
  if (!state) return;
  auto stored = settings::load_or_create_app_settings(store());
  for (const auto& binding : startup_set(stored, false)) {
    // Goes to the new state directly: register_with would look in native_, which is not set yet,
    // and would lock native_lock_ a second time on this thread. A binding that fails is logged and
    // the others still get their turn.
    if (auto registered = state->send_native_register(binding); !registered)
      base::log::get("velmar_lib::shortcut::native_keys")
          ->error("Failed to register native-keys shortcut {} during init: {}", binding.id, registered.error());
  }
  native_ = std::move(state);
  base::log::get("velmar_lib::shortcut::native_keys")->info("native-keys shortcuts initialized");
}

void Shortcuts::init_shell_shortcuts() {
  auto stored = settings::load_or_create_app_settings(store());
  for (const auto& binding : startup_set(stored, false)) {
    if (auto registered = register_with(KeyboardImplementation::Shellkit, binding); !registered)
      base::log::get("velmar_lib::shortcut::shellkit_impl")
          ->error("Failed to register shortcut {} during init: {}", binding.id, registered.error());
  }
}

base::Status Shortcuts::register_with(KeyboardImplementation implementation, const ShortcutBinding& binding) {
  if (stopped_.load()) return base::err(kShortcutsShutDown);
  if (implementation == KeyboardImplementation::NativeKeys) {
    auto native = native_state();
    if (!native) return base::err(kNativeKeysNotInitialized);
    return native->register_shortcut(binding);
  }
  if (!options_.shell) return base::err("The shell's global shortcuts are not available");
  return options_.shell->register_shortcut(binding);
}

// Unlike registration, this does not look at the stop flag. After shutdown a native removal
// reports that native keys are not initialized, and a shell removal is left to the backend to
// answer.
base::Status Shortcuts::unregister_with(KeyboardImplementation implementation, const ShortcutBinding& binding) {
  if (implementation == KeyboardImplementation::NativeKeys) {
    auto native = native_state();
    if (!native) return base::err(kNativeKeysNotInitialized);
    return native->unregister_shortcut(binding);
  }
  if (!options_.shell) return base::err("The shell's global shortcuts are not available");
  return options_.shell->unregister_shortcut(binding);
}

base::Status Shortcuts::register_binding(const ShortcutBinding& binding) {
  return register_with(settings::get_settings(store()).keyboard_implementation, binding);
}

base::Status Shortcuts::unregister_binding(const ShortcutBinding& binding) {
  return unregister_with(settings::get_settings(store()).keyboard_implementation, binding);
}

// The queued task uses this object, which must therefore outlive it.
void Shortcuts::register_cancel_shortcut() {
  asio::post(cancel_strand_, [this] { cancel_task(true); });
}

void Shortcuts::unregister_cancel_shortcut() {
  asio::post(cancel_strand_, [this] { cancel_task(false); });
}

// `done` runs on the strand itself, so cancel tasks queued after it wait until it returns.
void Shortcuts::after_cancel_tasks(std::function<void()> done) { asio::post(cancel_strand_, std::move(done)); }

void Shortcuts::cancel_task(bool register_it) {
  const auto stored = settings::get_settings(store());
  auto found = stored.bindings.find(kCancel);
  if (found == stored.bindings.end()) return;
  const auto implementation = stored.keyboard_implementation;
  // With native keys chosen but not started there is nothing to register on, and returning here
  // avoids logging an error for each recording.
  if (implementation == KeyboardImplementation::NativeKeys && !native_state()) return;
  if (!register_it) {
    (void)unregister_with(implementation, found->second);
    return;
  }
  // The recording may have stopped while this task waited: then its removal has run already, and a grab
  // made now would keep Escape from every application until the next recording.
  if (!options_.is_recording || !options_.is_recording()) return;
  if (auto registered = register_with(implementation, found->second); !registered)
    log()->error("Failed to register cancel shortcut: {}", registered.error());
}

void Shortcuts::unregister_all_bindings(KeyboardImplementation implementation) {
  for (const auto& [id, binding] : settings::get_bindings(store())) {
    // The cancel binding belongs to the cancel tasks and is registered only for a recording, so it
    // is left alone here.
    if (id == kCancel) continue;
    if (auto removed = unregister_with(implementation, binding); !removed)
      log()->warn("Failed to unregister shortcut '{}' during switch: {}", id, removed.error());
  }
}

void Shortcuts::refresh_shortcuts() {
  if (!initialized() || stopped_.load()) return;
  // A second caller does not wait for the lock; its request is dropped, not queued.
  std::unique_lock lock(refresh_lock_, std::try_to_lock);
  if (!lock.owns_lock()) {
    log()->debug("Shortcut refresh already in progress, skipping");
    return;
  }
  const auto first = settings::get_settings(store());
  // Read once, so that removing the cancel binding and putting it back below rest on the same
  // answer.
  const bool recording = options_.is_recording && options_.is_recording();
  log()->info("Refreshing keyboard shortcuts ({})", debug_name(first.keyboard_implementation));
  // Reads the settings again when called, so the shell path, which calls it after the removals,
  // registers the bindings as stored at that moment.
  auto choose = [&] { return startup_set(settings::get_settings(store()), recording); };
  if (first.keyboard_implementation == KeyboardImplementation::NativeKeys) {
    ShortcutPairs pairs;
    for (const auto& binding : choose()) pairs.emplace_back(binding.id, binding.current_binding);
    auto native = native_state();
    // The native side gets the whole list of id and shortcut pairs in one request, whereas the
    // shell path below removes and registers binding by binding.
    auto refreshed = native ? native->send_native_refresh(std::move(pairs)) : base::err(kNativeKeysNotInitialized);
    if (!refreshed) log()->error("Failed to refresh native-keys shortcuts: {}", refreshed.error());
    return;
  }
  // Covers every stored binding except cancel, while the rebuild uses only the start-up set: with
  // post-processing off, "transcribe_with_post_process" is removed here and not registered again.
  unregister_all_bindings(KeyboardImplementation::Shellkit);
  // The removal above skipped cancel, and during a recording the rebuilt set includes it, so its
  // old registration is taken off here first.
  if (recording) {
    if (auto cancel = first.bindings.find(kCancel); cancel != first.bindings.end())
      (void)unregister_binding(cancel->second);
  }
  std::string failures;
  for (const auto& binding : choose()) {
    // A failure does not end the loop; the messages are joined into one log line, such as "a: in
    // use; b: in use".
    if (auto registered = register_binding(binding); !registered) {
      if (!failures.empty()) failures += "; ";
      failures += binding.id + ": " + registered.error();
    }
  }
  if (!failures.empty()) log()->error("Failed to refresh Shellkit shortcuts: {}", failures);
}

}  // namespace velmar::shortcut
