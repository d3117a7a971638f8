#pragma once
// The library's errors: the base layer's Result and Error, each error with its HotkeyErrorKind and a fixed
// text (some with a detail or an id in it), so applications pass them on unchanged.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zorla_keys {

template <class T>
using Result = base::Result<T>;
using Status = base::Status;
using base::ok_status;

// Names one registration with a HotkeyManager. Ids start at 0 for each manager and are never reused.
struct HotkeyId {
  std::uint32_t value = 0;
  auto operator<=>(const HotkeyId&) const = default;
};

// "HotkeyId(7)"
std::string debug_string(HotkeyId id);

enum class HotkeyErrorKind : std::uint16_t {
  None = 0,  // not an error of this library
  Io,
  AccessibilityDenied,
  EventTapFailed,
  RunLoopSourceFailed,
  HotkeyNotFound,
  AlreadyRegistered,
  EventLoopNotRunning,
  Timeout,
  StartRecordingFailed,
  Platform,
  EmptyHotkey,
  InvalidFormat,
  UnknownKey,
  UnknownModifier,
  MutexPoisoned,
};

// The error of `kind` with its text, e.g. "Unknown key: Foo". `detail` is the payload of the kinds that carry a
// text (Io, EventTapFailed, AlreadyRegistered, Platform, InvalidFormat, UnknownKey, UnknownModifier); the
// others ignore it.
base::Error hotkey_error(HotkeyErrorKind kind, std::string_view detail = {});
// "Hotkey with id HotkeyId(7) not found"
base::Error hotkey_not_found(HotkeyId id);
HotkeyErrorKind hotkey_error_kind(const base::Error& error);

}  // namespace zorla_keys

template <>
struct std::hash<zorla_keys::HotkeyId> {
  std::size_t operator()(zorla_keys::HotkeyId id) const noexcept { return std::hash<std::uint32_t>{}(id.value); }
};
