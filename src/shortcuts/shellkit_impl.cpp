/*
 * Ties each binding id to one shortcut grabbed from a shared desktop facility and passes its
 * presses and releases on to the event handler. A text is checked and parsed before the lock is
 * taken; the facility and the map of held shortcuts are then changed together under that one lock.
 * Shutdown gives back what the map lists and drops the facility pointer. From then on a
 * registration is refused, while the removal of a readable text simply succeeds.
 */
#include "shortcuts/shellkit_impl.h"

#include "base/ascii_text.h"
#include "base/log.h"
#include "shortcuts/shortcut_text.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace velmar::shortcut {
namespace {

std::shared_ptr<spdlog::logger> log() { return base::log::get("velmar_lib::shortcut::shellkit_impl"); }

// Expects a part already trimmed and lower-cased, since the list is matched letter for letter.
bool is_modifier_word(const std::string& part) {
  static constexpr std::array<std::string_view, 11> words = {"alt",   "cmd",    "win",     "ctrl",    "meta",   "shift",
                                                             "super", "option", "control", "command", "windows"};
  return std::find(words.begin(), words.end(), part) != words.end();
}

}  // namespace

base::Status validate_shortcut_for_shell(const std::string& text) {
  if (is_blank(text)) return base::err("Shortcut cannot be empty");
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t plus = text.find('+', start);
    // Without a further plus sign the count is npos, which takes the rest of the text. "Ctrl +
    // Space" becomes "ctrl" and "space"; "ctrl+" becomes "ctrl" and an empty part, which is no
    // modifier word, so that text passes here and is left to the parser.
    parts.push_back(base::ascii::lower(
        base::ascii::trim(std::string_view(text).substr(start, plus == std::string::npos ? plus : plus - start))));
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  if (std::any_of(parts.begin(), parts.end(), [](const std::string& p) { return p == "fn" || p == "function"; }))
    return base::err("The 'fn' key is not supported by Shellkit global shortcuts");
  // "ctrl+shift" is refused because both parts are in the list; "ctrl+shift+a" passes because "a"
  // is not.
  if (std::all_of(parts.begin(), parts.end(), is_modifier_word))
    return base::err(
        "Shellkit shortcuts must include a main key (letter, number, F-key, etc.) in addition to modifiers");
  return base::ok_status();
}

ShellShortcuts::ShellShortcuts(std::shared_ptr<platform::GlobalShortcuts> facility, EventHandler on_event)
    : facility_(std::move(facility)), on_event_(std::move(on_event)) {}

base::Status ShellShortcuts::register_shortcut(const ShortcutBinding& binding) {
  const std::string& text = binding.current_binding;
  if (auto valid = validate_shortcut_for_shell(text); !valid) {
    log()->warn("register_shellkit_shortcut validation error for binding '{}': {}", text, valid.error());
    return valid;
  }
  auto parsed = platform::parse_global_shortcut(text);
  if (!parsed) {
    std::string error = "Failed to parse shortcut '" + text + "': " + parsed.error();
    log()->error("register_shellkit_shortcut parse error: {}", error);
    return base::err(error);
  }
  std::lock_guard lock(lock_);
  if (stopped_) return base::err(kShortcutsShutDown);
  // The binding's old grab goes before the in-use check: otherwise registering the same shortcut
  // again would find the binding's own grab and be refused. If a later step fails, the binding
  // holds nothing and has no map entry.
  if (auto held = held_.find(binding.id); held != held_.end()) {
    (void)facility_->unregister_shortcut(held->second);
    held_.erase(held);
  }
  if (facility_->is_registered(parsed.value())) {
    std::string error = "Shortcut '" + text + "' is already in use";
    log()->warn("register_shellkit_shortcut duplicate error: {}", error);
    return base::err(error);
  }
  auto on_event = on_event_;
  const platform::GlobalShortcut held = parsed.value();
  // Captures copies of the handler, id and shortcut rather than this object, so a callback needs
  // neither the lock nor the map. An event for a shortcut other than the one registered here is
  // dropped.
  auto callback = [on_event, id = binding.id, held](const platform::GlobalShortcut& fired, bool pressed) {
    if (!(fired == held) || !on_event) return;
    on_event(id, platform::global_shortcut_text(fired), pressed);
  };
  if (auto registered = facility_->register_shortcut(held, callback); !registered) {
    std::string error = "Couldn't register shortcut '" + text + "': " + registered.error();
    log()->error("register_shellkit_shortcut registration error: {}", error);
    return base::err(error);
  }
  // Recorded only once the facility has accepted the shortcut, so a refused one leaves no entry.
  held_[binding.id] = held;
  log()->debug("Registered shell shortcut: {} -> {}", binding.id, text);
  return base::ok_status();
}

base::Status ShellShortcuts::unregister_shortcut(const ShortcutBinding& binding) {
  const std::string& text = binding.current_binding;
  auto parsed = platform::parse_global_shortcut(text);
  if (!parsed) {
    std::string error = "Failed to parse shortcut '" + text + "' for unregistration: " + parsed.error();
    log()->error("unregister_shellkit_shortcut parse error: {}", error);
    return base::err(error);
  }
  std::lock_guard lock(lock_);
  // The grabs went with shutdown and facility_ is null by now, so this check must come before it
  // is used.
  if (stopped_) return base::ok_status();
  // The entry goes only if it matches the given text: a binding that has since moved to another
  // shortcut keeps its entry.
  if (auto held = held_.find(binding.id); held != held_.end() && held->second == parsed.value()) held_.erase(held);
  if (auto removed = facility_->unregister_shortcut(parsed.value()); !removed) {
    std::string error = "Failed to unregister shortcut '" + text + "': " + removed.error();
    log()->error("unregister_shellkit_shortcut error: {}", error);
    return base::err(error);
  }
  log()->debug("Unregistered shell shortcut: {}", binding.id);
  return base::ok_status();
}

void ShellShortcuts::shutdown() {
  std::shared_ptr<platform::GlobalShortcuts> facility;
  {
    std::lock_guard lock(lock_);
    if (stopped_) return;
    stopped_ = true;
    for (const auto& [id, held] : held_) (void)facility_->unregister_shortcut(held);
    held_.clear();
    facility = std::move(facility_);
  }
  // Outside the lock: the facility's last owner joins its thread, which may be in a callback.
  facility.reset();
}

}  // namespace velmar::shortcut
