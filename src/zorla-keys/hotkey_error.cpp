/*
 * Turns an error kind and an optional detail into a base layer Error that carries both a readable
 * text and the kind itself. Callers read the kind back from the Error, so they can branch on it
 * without comparing texts.
 */
#include "zorla-keys/hotkey_error.h"

namespace zorla_keys {

namespace {

// The switch has no default, so a compiler can warn when a new kind lacks a case; the return after
// it serves values outside the enumerators. Kinds with a wholly fixed text drop the detail, while
// None passes it through unchanged.
std::string text_of(HotkeyErrorKind kind, std::string_view detail) {
  const std::string d(detail);
  switch (kind) {
    case HotkeyErrorKind::None:
      return d;
    case HotkeyErrorKind::Io:
      return "IO error: " + d;
    case HotkeyErrorKind::AccessibilityDenied:
      return "Accessibility permission not granted. Please enable it in System Settings > Privacy & Security > "
             "Accessibility";
    case HotkeyErrorKind::EventTapFailed:
      return "Failed to create event tap: " + d;
    case HotkeyErrorKind::RunLoopSourceFailed:
      return "Failed to create run loop source";
    case HotkeyErrorKind::HotkeyNotFound:
      return "Hotkey with id " + d + " not found";
    case HotkeyErrorKind::AlreadyRegistered:
      return "Hotkey already registered: " + d;
    case HotkeyErrorKind::EventLoopNotRunning:
      return "Event loop not running";
    case HotkeyErrorKind::Timeout:
      return "Operation timed out";
    case HotkeyErrorKind::StartRecordingFailed:
      return "Failed to start recording";
    case HotkeyErrorKind::Platform:
      return "Platform error: " + d;
    case HotkeyErrorKind::EmptyHotkey:
      return "Hotkey cannot be empty (must have at least a key or modifiers)";
    case HotkeyErrorKind::InvalidFormat:
      return "Invalid hotkey format: " + d;
    case HotkeyErrorKind::UnknownKey:
      return "Unknown key: " + d;
    case HotkeyErrorKind::UnknownModifier:
      return "Unknown modifier: " + d;
    case HotkeyErrorKind::MutexPoisoned:
      return "Internal error: Mutex poisoned";
  }
  return d;
}

}  // namespace

std::string debug_string(HotkeyId id) { return "HotkeyId(" + std::to_string(id.value) + ")"; }

base::Error hotkey_error(HotkeyErrorKind kind, std::string_view detail) {
  return base::err(text_of(kind, detail), kind);
}

base::Error hotkey_not_found(HotkeyId id) { return hotkey_error(HotkeyErrorKind::HotkeyNotFound, debug_string(id)); }

// An error whose kind is not a HotkeyErrorKind gives None, so errors raised by other code can be
// passed in as well.
HotkeyErrorKind hotkey_error_kind(const base::Error& error) {
  return error.kind.as<HotkeyErrorKind>().value_or(HotkeyErrorKind::None);
}

}  // namespace zorla_keys
