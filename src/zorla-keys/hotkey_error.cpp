#include "zorla-keys/hotkey_error.h"

namespace zorla_keys {

std::string debug_string(HotkeyId id) { return "HotkeyId(" + std::to_string(id.value) + ")"; }

HotkeyError HotkeyError::not_found(HotkeyId id) {
  HotkeyError error(HotkeyErrorKind::HotkeyNotFound);
  error.id_ = id;
  return error;
}

std::string HotkeyError::text() const {
  switch (kind_) {
    case HotkeyErrorKind::Io:
      return "IO error: " + detail_;
    case HotkeyErrorKind::AccessibilityDenied:
      return "Accessibility permission not granted. Please enable it in System Settings > Privacy & Security > "
             "Accessibility";
    case HotkeyErrorKind::EventTapFailed:
      return "Failed to create event tap: " + detail_;
    case HotkeyErrorKind::RunLoopSourceFailed:
      return "Failed to create run loop source";
    case HotkeyErrorKind::HotkeyNotFound:
      return "Hotkey with id " + debug_string(id_) + " not found";
    case HotkeyErrorKind::AlreadyRegistered:
      return "Hotkey already registered: " + detail_;
    case HotkeyErrorKind::EventLoopNotRunning:
      return "Event loop not running";
    case HotkeyErrorKind::Timeout:
      return "Operation timed out";
    case HotkeyErrorKind::StartRecordingFailed:
      return "Failed to start recording";
    case HotkeyErrorKind::Platform:
      return "Platform error: " + detail_;
    case HotkeyErrorKind::EmptyHotkey:
      return "Hotkey cannot be empty (must have at least a key or modifiers)";
    case HotkeyErrorKind::InvalidFormat:
      return "Invalid hotkey format: " + detail_;
    case HotkeyErrorKind::UnknownKey:
      return "Unknown key: " + detail_;
    case HotkeyErrorKind::UnknownModifier:
      return "Unknown modifier: " + detail_;
    case HotkeyErrorKind::MutexPoisoned:
      return "Internal error: Mutex poisoned";
  }
  return "Unknown error";
}

}  // namespace zorla_keys
